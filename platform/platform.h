// The automation platform: Windows' own headers on Windows, elsewhere our stand-in (base
// types, kernel services, automation types, interfaces).
#pragma once

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <ole2.h>
#include <oleauto.h>
#include <windows.h>
#else
#include "platform/kernel.h"
#include "platform/oleauto.h"
#include "platform/typeinfo.h"
#include "platform/types.h"
#include "platform/unknwn.h"
#endif
