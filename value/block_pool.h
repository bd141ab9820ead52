// block_pool<Size>: the allocator of the value model's small fixed-size blocks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

namespace zq::encoding {

// Blocks of one size are cut from 16 KiB slabs in address order, so that a tree built at
// once lies together in memory and walking it touches few cache lines. A slab is handed
// back when its last block is freed, whichever thread frees it; freed blocks are not reused
// before that. Each thread cuts from a slab of its own. Under AddressSanitizer every block
// comes from operator new, so that use after free is still seen.
template <size_t Size> class block_pool {
public:
    static void* allocate() {
#if defined(__SANITIZE_ADDRESS__) || defined(ZQ_NO_BLOCK_POOL)
        return ::operator new(Size);
#else
        cutter& c = current();
        if (c.next == blocks_per_slab) c.renew();
        ++c.cut;
        return c.current->block(c.next++);
#endif
    }

    static void deallocate(void* p) noexcept {
#if defined(__SANITIZE_ADDRESS__) || defined(ZQ_NO_BLOCK_POOL)
        ::operator delete(p);
#else
        slab* s = reinterpret_cast<slab*>(reinterpret_cast<uintptr_t>(p) & ~(slab_bytes - 1));
        if (s->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) release(s);
#endif
    }

private:
    static constexpr size_t slab_bytes = 16384;
    static constexpr size_t block_bytes = (Size + 15) / 16 * 16;
    static constexpr size_t header_bytes = 64;
    static constexpr uint32_t blocks_per_slab = (slab_bytes - header_bytes) / block_bytes;
    static_assert(blocks_per_slab >= 16, "blocks too large for a slab");

    struct slab;
    static void release(slab* s) noexcept {
        s->~slab();
        ::operator delete(static_cast<void*>(s), std::align_val_t(slab_bytes));
    }

    struct slab {
        // Blocks cut and not yet freed, known once the slab is retired: until then frees
        // take it below zero and the retiring thread adds the number it cut.
        std::atomic<int64_t> pending{0};
        void* block(uint32_t i) {
            return reinterpret_cast<char*>(this) + header_bytes + size_t(i) * block_bytes;
        }
    };

    // The slab this thread cuts from.
    struct cutter {
        slab* current = nullptr;
        uint32_t next = blocks_per_slab; // the next block to cut
        int64_t cut = 0;                 // blocks cut from the current slab so far

        void retire() noexcept {
            if (!current) return;
            if (current->pending.fetch_add(cut, std::memory_order_acq_rel) + cut == 0)
                release(current);
            current = nullptr;
        }
        void renew() {
            void* raw = ::operator new(slab_bytes, std::align_val_t(slab_bytes));
            retire();
            current = ::new (raw) slab();
            next = 0;
            cut = 0;
        }
        ~cutter() { retire(); }
    };

    static cutter& current() {
        static thread_local cutter c;
        return c;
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
