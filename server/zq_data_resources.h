// Resources compiled into the module: the registry scripts, as text.
#pragma once

#include <cstddef>

#include "platform/platform.h"

struct ZqResource {
    UINT id;
    const char* type;
    const char* data;
    size_t size;
};

// The resource of that id and type ("REGISTRY"), or null.
const ZqResource* ZqFindResource(UINT id, const char* type);
