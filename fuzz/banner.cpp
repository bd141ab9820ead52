// Names the build's block allocator once at start, so that a fuzz run shows whether values
// come from slabs or from operator new (as under AddressSanitizer, which then sees every use
// after free).
#include <cstdio>

#include "value/block_pool.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::fprintf(stderr, "block allocator: %s\n", zq::encoding::block_allocator());
    return 0;
}
