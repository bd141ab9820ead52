// The platform stand-in as a whole: base types, kernel services, automation types, interfaces.
#pragma once

#include "platform/kernel.h"
#include "platform/oleauto.h"
#include "platform/typeinfo.h"
#include "platform/types.h"
#include "platform/unknwn.h"
