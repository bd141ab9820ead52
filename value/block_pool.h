// block_pool<Size>: the allocator of the value model's small fixed-size blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <new>
#include <utility>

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
// its thread's free stack, an array of block addresses (so that handing a block out again
// reads nothing from the block itself), and is handed out again before anything new is cut.
// Full stacks move between threads through a shared depot: a thread that frees what another
// allocates (a map filled on one thread and emptied on another) passes them there, and a
// thread that runs dry takes one, so the memory held stays that of the blocks alive plus a
// few stacks. Slabs are kept for the life of the process.
template <size_t Size, class Kind = void> class block_pool {
public:
    static void* allocate() {
        if constexpr (!blocks_from_slabs) {
            return ::operator new(Size);
        } else {
            cache& c = local;
            if (stack* s = c.current; s && s->count) return s->blocks[--s->count];
            return refill(c);
        }
    }

    static void deallocate(void* p) noexcept {
        if constexpr (!blocks_from_slabs) {
            ::operator delete(p);
        } else {
            cache& c = local;
            if (stack* s = c.current; s && s->count < stack_blocks) {
                s->blocks[s->count++] = p;
                return;
            }
            overflow(c, p);
        }
    }

private:
    static constexpr size_t block_bytes = (Size + 7) / 8 * 8;
    static constexpr size_t slab_bytes = 16384;
    static constexpr size_t slab_header = 16;     // links every slab, so that none looks lost
    static constexpr uint32_t stack_blocks = 254; // a stack takes 2 KiB
    static_assert((slab_bytes - slab_header) / block_bytes >= 16, "blocks too large for a slab");

    struct stack {
        stack* next; // in the depot's lists
        uint32_t count;
        void* blocks[stack_blocks];
    };

    // One thread's blocks: plain data, so that it needs no construction on first use.
    struct cache {
        stack* current; // pushed and popped
        stack* spare;   // a second one, so that frees and allocations around a stack's edge
                        // do not go to the depot each time
        char* cut;      // the next block to cut from the current slab
        char* cut_end;
        bool closed; // the thread is ending: blocks go straight to the depot
    };
    static inline thread_local cache local{};

    struct depot_t {
        std::mutex lock;
        stack* full = nullptr;  // stacks holding blocks
        stack* empty = nullptr; // stacks holding none, for reuse
        void* slabs = nullptr;
    };
    static depot_t& depot() {
        // Never destroyed: blocks may still be freed while the process exits.
        alignas(depot_t) static unsigned char storage[sizeof(depot_t)];
        static depot_t* d = ::new (static_cast<void*>(storage)) depot_t();
        return *d;
    }

    // Hands the thread's stacks to the depot when it ends.
    struct closer {
        ~closer() {
            cache& c = local;
            depot_t& d = depot();
            std::lock_guard<std::mutex> hold(d.lock);
            for (stack* s : {c.current, c.spare})
                if (s) put(s->count ? d.full : d.empty, s);
            c = cache{};
            c.closed = true;
        }
    };

    static void watch_exit() noexcept {
        static thread_local closer on_exit;
        (void)on_exit;
    }

    static void put(stack*& list, stack* s) noexcept {
        s->next = list;
        list = s;
    }

    static stack* take(stack*& list) noexcept {
        stack* s = list;
        if (s) list = s->next;
        return s;
    }

    // An empty stack from the depot's list (held locked) or new; null when memory is out.
    static stack* empty_stack(depot_t& d) noexcept {
        if (stack* s = take(d.empty)) return s;
        auto* s = static_cast<stack*>(::operator new(sizeof(stack), std::nothrow));
        if (s) s->count = 0;
        return s;
    }

    // A new slab, recorded in the depot (held locked).
    static char* new_slab(depot_t& d) {
        char* s = static_cast<char*>(::operator new(slab_bytes));
        *reinterpret_cast<void**>(s) = d.slabs;
        d.slabs = s;
        return s + slab_header;
    }
    static constexpr size_t slab_blocks = (slab_bytes - slab_header) / block_bytes;

    static void* refill(cache& c) {
        if (c.spare && c.spare->count) {
            std::swap(c.current, c.spare);
            return c.current->blocks[--c.current->count];
        }
        if (c.cut != c.cut_end) {
            void* p = c.cut;
            c.cut += block_bytes;
            return p;
        }
        if (!c.closed) watch_exit();
        depot_t& d = depot();
        std::unique_lock<std::mutex> hold(d.lock);
        if (c.closed) return closed_allocate(d);
        if (stack* full = take(d.full)) {
            if (c.current) put(d.empty, c.current);
            c.current = full;
            return full->blocks[--full->count];
        }
        char* first = new_slab(d);
        hold.unlock();
        c.cut = first + block_bytes;
        c.cut_end = first + slab_blocks * block_bytes;
        return first;
    }

    // After the thread's end: a block from the depot, or from a new slab whose other blocks
    // go to the depot.
    static void* closed_allocate(depot_t& d) {
        if (stack* s = d.full) {
            void* p = s->blocks[--s->count];
            if (!s->count) put(d.empty, take(d.full));
            return p;
        }
        char* first = new_slab(d);
        for (size_t i = 1; i < slab_blocks; ++i) closed_free(d, first + i * block_bytes);
        return first;
    }

    static void closed_free(depot_t& d, void* p) noexcept {
        stack* s = d.full;
        if (!s || s->count == stack_blocks) {
            s = empty_stack(d);
            if (!s) return; // out of memory: the block stays unused
            put(d.full, s);
        }
        s->blocks[s->count++] = p;
    }

    // A free onto a full stack, or before the thread has one.
    static void overflow(cache& c, void* p) noexcept {
        if (c.closed) {
            depot_t& d = depot();
            std::lock_guard<std::mutex> hold(d.lock);
            return closed_free(d, p);
        }
        if (c.spare && c.spare->count < stack_blocks) {
            std::swap(c.current, c.spare);
        } else {
            depot_t& d = depot();
            std::unique_lock<std::mutex> hold(d.lock);
            stack* fresh = empty_stack(d);
            if (!fresh) return; // out of memory: the block stays unused
            if (c.current) {
                if (c.spare)
                    put(d.full, c.current);
                else
                    c.spare = c.current;
            }
            hold.unlock();
            c.current = fresh;
            watch_exit();
        }
        c.current->blocks[c.current->count++] = p;
    }
};

} // namespace zq::encoding
