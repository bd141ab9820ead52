// large_pages: asking the system to back memory with 2 MiB pages where it offers them.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zq::encoding {

constexpr size_t large_page = size_t(2) << 20;

// Marks the whole large pages that lie within the size bytes at p for large pages. Only a
// hint: where it is refused, or on other systems, the pages come 4 KiB at a time as before.
inline void advise_large_pages([[maybe_unused]] void* p, [[maybe_unused]] size_t size) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const uintptr_t begin = (uintptr_t(p) + large_page - 1) & ~uintptr_t(large_page - 1);
    const uintptr_t end = (uintptr_t(p) + size) & ~uintptr_t(large_page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

} // namespace zq::encoding
