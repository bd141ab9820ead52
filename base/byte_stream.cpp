// The output stream's large buffers: mapped from the system in 2 MiB pages where it has them,
// and the last one a thread freed kept for its next.
#include "byte_stream.h"

#if defined(__linux__)
#include <sys/mman.h>

#include <atomic>
#include <cstdio>

#include "large_pages.h"
#endif

namespace zq::encoding {

#if defined(__linux__)
namespace {

// Whether the system backs memory that asks for it with large pages (transparent huge pages
// in "always" or "madvise" mode). Without them a fresh mapping faults in each 4 KiB page on
// its first write, where malloc's heap may hold pages already faulted in, so the buffers stay
// with malloc.
bool large_pages() {
    static const bool usable = [] {
        std::FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
        if (!f) return false;
        char mode[128];
        const size_t n = std::fread(mode, 1, sizeof mode - 1, f);
        std::fclose(f);
        mode[n] = '\0';
        return n > 0 && std::strstr(mode, "[never]") == nullptr;
    }();
    return usable;
}

// A new mapping of length bytes (a multiple of large_page) that starts on a large page's
// boundary, or null.
void* map_aligned(size_t length) {
    const size_t span = length + large_page;
    void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    const uintptr_t start = (at + large_page - 1) & ~uintptr_t(large_page - 1);
    if (start > at) munmap(p, start - at);
    if (const size_t tail = at + span - (start + length))
        munmap(reinterpret_cast<void*>(start + length), tail);
    return reinterpret_cast<void*>(start);
}

// The mapping of a thread's last large output, kept for its next one: its pages are there
// already, so the next output pays neither their faults nor their zeroing. While it is kept
// the system may take its pages back (MADV_FREE), which costs only those faults again. One
// mapping of up to 64 MiB per thread, as malloc itself keeps about that much at its heap's top.
struct spare_mapping {
    static constexpr size_t max_length = size_t(64) << 20;
    char* buf = nullptr;
    size_t length = 0;
    bool closed = false; // the thread is ending: nothing is kept any more
    ~spare_mapping() {
        if (buf) munmap(buf, length);
        buf = nullptr;
        closed = true;
    }
};
thread_local spare_mapping spare;

// Whether a large buffer went back to malloc. The process's first large buffers come from
// malloc, as all did once: when glibc frees a block it mapped, it raises the size from which
// it maps blocks and the free space it keeps at its heap's top, and the heap it then keeps
// serves the large arrays and the strings of the trees decoded later without fresh page
// faults. Mapping every buffer here would leave those sizes where they start.
std::atomic<bool> malloc_had_large{false};

} // namespace
#endif

bool byte_ostream::grow(size_t n) {
    if (n > max_size - size_) {
        state_ |= stream_bad;
        return false;
    }
    const size_t need = size_ + n;
    size_t next = cap_ < 64 ? 64 : cap_ + cap_ / 2;
    if (next < need) next = need;
    if (next > max_size) next = max_size;
    return next >= mapped_buffer_min ? grow_mapped(next) : grow_heap(next);
}

bool byte_ostream::grow_heap(size_t next) {
    char* fresh = static_cast<char*>(std::realloc(buf_, next));
    if (!fresh) {
        state_ |= stream_bad;
        return false;
    }
    buf_ = fresh;
    cap_ = next;
    return true;
}

// Each growth of a large buffer takes whole large pages. A mapped buffer grows with mremap,
// which moves its pages rather than copying them; a large output then costs one fault per
// 2 MiB instead of 512 (none when the thread's spare mapping serves), whatever malloc's heap
// holds at the time. On other systems, and where mapping fails, the buffer stays with malloc.
bool byte_ostream::grow_mapped(size_t next) {
#if defined(__linux__)
    if (large_pages() && (mapped_ || malloc_had_large.load(std::memory_order_relaxed))) {
        size_t length = (next + large_page - 1) & ~(large_page - 1);
        void* p = MAP_FAILED;
        if (mapped_) {
            p = mremap(buf_, cap_, length, MREMAP_MAYMOVE);
            if (p == MAP_FAILED) {
                state_ |= stream_bad;
                return false;
            }
        } else {
            if (spare.buf) {
                p = spare.buf;
                if (spare.length >= length)
                    length = spare.length;
                else if ((p = mremap(p, spare.length, length, MREMAP_MAYMOVE)) == MAP_FAILED)
                    munmap(spare.buf, spare.length);
                spare.buf = nullptr;
                spare.length = 0;
            }
            if (p == MAP_FAILED) {
                p = map_aligned(length);
                if (!p) return grow_heap(next);
                advise_large_pages(p, length); // before a first write faults a small page in
            }
            if (size_) std::memcpy(p, buf_, size_);
            std::free(buf_);
        }
        buf_ = static_cast<char*>(p);
        cap_ = length;
        mapped_ = true;
        return true;
    }
#endif
    return grow_heap(next);
}

void byte_ostream::freed_large_to_malloc() noexcept {
#if defined(__linux__)
    malloc_had_large.store(true, std::memory_order_relaxed);
#endif
}

void byte_ostream::unmap([[maybe_unused]] char* buf, [[maybe_unused]] size_t length) noexcept {
#if defined(__linux__)
    if (!spare.closed && length <= spare_mapping::max_length && length >= spare.length) {
        if (spare.buf) munmap(spare.buf, spare.length);
        madvise(buf, length, MADV_FREE);
        spare.buf = buf;
        spare.length = length;
        return;
    }
    munmap(buf, length);
#endif
}

} // namespace zq::encoding
