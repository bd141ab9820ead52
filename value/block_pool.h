// block_pool<Size>: the allocator of the value model's small fixed-size blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

// AddressSanitizer, as gcc (__SANITIZE_ADDRESS__) and clang (__has_feature) announce it.
#if defined(__SANITIZE_ADDRESS__)
#define ZQ_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZQ_ADDRESS_SANITIZER 1
#endif
#endif

namespace zq::encoding {

// Whether this build cuts blocks from slabs. Under AddressSanitizer (or with ZQ_NO_BLOCK_POOL)
// every block comes from operator new instead, so that a use after free is still seen.
#if defined(ZQ_ADDRESS_SANITIZER) || defined(ZQ_NO_BLOCK_POOL)
inline constexpr bool blocks_from_slabs = false;
#else
inline constexpr bool blocks_from_slabs = true;
#endif

// The block allocator of this build, for diagnostics: "slabs" or "operator new".
constexpr const char* block_allocator() { return blocks_from_slabs ? "slabs" : "operator new"; }

// Blocks of one size are cut from 16 KiB slabs in address order, so that a tree built at
// once lies together in memory and walking it touches few cache lines. A freed block goes to
// its thread's free list and is handed out again before anything new is cut. Free lists move
// between threads in batches through a shared depot: a thread that frees what another
// allocates (a map filled on one thread and emptied on another) passes full batches there,
// and a thread that runs dry takes one, so the memory held stays that of the blocks alive
// plus a few batches. Slabs are kept for the life of the process.
template <size_t Size> class block_pool {
public:
    static void* allocate() {
        if constexpr (!blocks_from_slabs) {
            return ::operator new(Size);
        } else {
            cache& c = local;
            if (free_block* b = c.head) {
                c.head = b->next;
                --c.count;
                return b;
            }
            return refill(c);
        }
    }

    static void deallocate(void* p) noexcept {
        if constexpr (!blocks_from_slabs) {
            ::operator delete(p);
        } else {
            cache& c = local;
            auto* b = static_cast<free_block*>(p);
            if (!c.head) return first_free(c, b);
            b->next = c.head;
            c.head = b;
            if (++c.count == batch_blocks) pass_on(c);
        }
    }

private:
    static constexpr size_t block_bytes = Size < 24 ? 24 : (Size + 7) / 8 * 8;
    static constexpr size_t slab_bytes = 16384;
    static constexpr size_t slab_header = 16; // links every slab, so that none looks lost
    static constexpr uint32_t batch_blocks = 256;
    static_assert((slab_bytes - slab_header) / block_bytes >= 16, "blocks too large for a slab");

    // A free block; the first block of a batch also carries the batch's link and size.
    struct free_block {
        free_block* next;
        free_block* next_batch;
        size_t count;
    };

    // One thread's blocks: plain data, so that it needs no construction on first use.
    struct cache {
        free_block* head;  // the free list
        uint32_t count;    // blocks on it
        free_block* spare; // a full batch held back, or null
        char* cut;         // the next block to cut from the current slab
        char* cut_end;
        bool closed; // the thread is ending: frees go to the depot
    };
    static inline thread_local cache local{};

    struct depot_t {
        std::mutex lock;
        free_block* batches = nullptr;
        void* slabs = nullptr;
    };
    static depot_t& depot() {
        // Never destroyed: blocks may still be freed while the process exits.
        alignas(depot_t) static unsigned char storage[sizeof(depot_t)];
        static depot_t* d = ::new (static_cast<void*>(storage)) depot_t();
        return *d;
    }

    // Hands the thread's blocks to the depot when it ends.
    struct closer {
        ~closer() {
            cache& c = local;
            if (c.head) give_back(c.head, c.count);
            if (c.spare) give_back(c.spare, batch_blocks);
            c = cache{};
            c.closed = true;
        }
    };

    static void give_back(free_block* first, size_t count) noexcept {
        depot_t& d = depot();
        std::lock_guard<std::mutex> hold(d.lock);
        first->count = count;
        first->next_batch = d.batches;
        d.batches = first;
    }

    // A free onto an empty list: the thread's end is watched from here on.
    static void first_free(cache& c, free_block* b) noexcept {
        if (c.closed) return give_back(b, 1);
        watch_exit();
        b->next = nullptr;
        c.head = b;
        c.count = 1;
    }

    static void watch_exit() noexcept {
        static thread_local closer on_exit;
        (void)on_exit;
    }

    static void pass_on(cache& c) noexcept {
        if (c.spare) give_back(c.spare, batch_blocks);
        c.spare = c.head;
        c.head = nullptr;
        c.count = 0;
    }

    static void* refill(cache& c) {
        if (c.spare) {
            c.head = c.spare;
            c.count = batch_blocks;
            c.spare = nullptr;
        } else if (c.cut != c.cut_end) {
            void* p = c.cut;
            c.cut += block_bytes;
            return p;
        } else {
            depot_t& d = depot();
            std::unique_lock<std::mutex> hold(d.lock);
            if (free_block* b = d.batches) {
                d.batches = b->next_batch;
                hold.unlock();
                if (c.closed) {
                    give_back_rest(b);
                    return b;
                }
                c.head = b;
                c.count = uint32_t(b->count);
            } else {
                char* s = static_cast<char*>(::operator new(slab_bytes));
                *reinterpret_cast<void**>(s) = d.slabs;
                d.slabs = s;
                hold.unlock();
                char* first = s + slab_header;
                char* end = first + (slab_bytes - slab_header) / block_bytes * block_bytes;
                if (c.closed) {
                    // Past the thread's end: the rest of the slab goes to the depot.
                    free_block* rest = nullptr;
                    size_t n = 0;
                    for (char* q = first + block_bytes; q != end; q += block_bytes, ++n) {
                        auto* b = reinterpret_cast<free_block*>(q);
                        b->next = rest;
                        rest = b;
                    }
                    if (rest) give_back(rest, n);
                    return first;
                }
                watch_exit();
                c.cut = first + block_bytes;
                c.cut_end = end;
                return first;
            }
        }
        free_block* b = c.head;
        c.head = b->next;
        --c.count;
        return b;
    }

    // The blocks of batch b after its first go back to the depot.
    static void give_back_rest(free_block* b) noexcept {
        if (b->next) give_back(b->next, b->count - 1);
    }
};

// A standard allocator over block_pool for node-based containers; arrays go to operator new.
template <class T> struct pool_allocator {
    using value_type = T;
    pool_allocator() = default;
    template <class U> pool_allocator(const pool_allocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n == 1) return static_cast<T*>(block_pool<sizeof(T)>::allocate());
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept {
        if (n == 1)
            block_pool<sizeof(T)>::deallocate(p);
        else
            ::operator delete(p);
    }
    template <class U> bool operator==(const pool_allocator<U>&) const noexcept { return true; }
    template <class U> bool operator!=(const pool_allocator<U>&) const noexcept { return false; }
};

} // namespace zq::encoding
