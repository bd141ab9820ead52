// block_pool<Size>: the allocator of the value model's small fixed-size blocks.
#pragma once

#include <array>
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

// Blocks of one size are cut from slabs in address order, so that a tree built at once lies
// together in memory and walking it touches few cache lines. A thread's first slab of a size
// takes 16 KiB and each next one twice the last, up to 128 KiB: a small program holds little,
// and a large tree lies in long runs of one size (walks of trees cut from 16 KiB slabs, whose
// runs the other sizes' slabs and the strings interrupt, took up to twice as long). Slabs stay
// below the size from which malloc maps a block by itself, so that they lie in its heap and
// hold its top: freeing a tree's malloc'd parts then leaves the heap's pages in place for the
// next tree instead of giving them back to the system. A slab is handed out 32 blocks at a
// time, each piece a run (below), so that blocks freed meanwhile go out before its next ones.
//
// Free blocks are kept as runs of neighbours, each an address range: a freed block that
// follows the last run of its thread's fill stack lengthens it, any other starts a run of its
// own, but for the block handed out last, which goes out again next (so a map's outgrown
// array is taken by the next array of its size). A tree taken apart in the order it lies in
// memory leaves a few long runs, and handing a block out is a step through the current run,
// reading nothing but the run's two ends (the new blocks are written, never read). Runs are
// handed out again from a drain stack from its bottom up, in the order they were freed: the
// next tree takes its blocks in that same order, so that trees built, copied and freed in
// turn keep lying together instead of being scattered further at every round. A used up
// drain stack takes the full fill stack's place, or one from the depot.
//
// Full stacks move between threads through a shared depot, oldest first: a thread that frees
// what another allocates (a map filled on one thread and emptied on another) passes them
// there, and a thread that runs dry takes one, so the memory held stays that of the blocks
// alive plus a few stacks. Slabs are kept for the life of the process.
template <size_t Size, class Kind = void> class block_pool {
public:
    static void* allocate() {
        if constexpr (!blocks_from_slabs) {
            return ::operator new(Size);
        } else {
            cache& c = local;
            if (char* p = c.next; p != c.run_end) {
                c.next = p + block_bytes;
                // The block handed out a few calls from now is asked for already, so that
                // its first store does not wait for memory.
                const uintptr_t ahead = reinterpret_cast<uintptr_t>(p) + prefetch_bytes;
                __builtin_prefetch(reinterpret_cast<const void*>(ahead), 1);
                return p;
            }
            return refill(c);
        }
    }

    static void deallocate(void* p) noexcept {
        if constexpr (!blocks_from_slabs) {
            ::operator delete(p);
        } else {
            cache& c = local;
            char* b = static_cast<char*>(p);
            if (b + block_bytes == c.next) { // it goes out again next
                c.next = b;
                return;
            }
            if (stack* s = c.fill; s && s->count) {
                run& last = s->runs[s->count - 1];
                if (last.end == b) {
                    last.end = b + block_bytes;
                    return;
                }
                if (s->count < stack_runs) {
                    s->runs[s->count++] = run{b, b + block_bytes};
                    return;
                }
            }
            overflow(c, b);
        }
    }

private:
    static constexpr size_t block_bytes = (Size + 7) / 8 * 8;
    static constexpr size_t first_slab_bytes = 16384;
    static constexpr size_t last_slab_bytes = 131072;
    // A slab's request leaves room for the allocator's own header (and the largest stays
    // below glibc's 128 KiB at which it maps a block by itself).
    static constexpr size_t allocator_header = 64;
    static constexpr uintptr_t prefetch_bytes = 8 * block_bytes;
    static constexpr size_t slab_header = 16; // links every slab, so that none looks lost
    // The blocks a slab of bytes holds.
    static constexpr size_t blocks_in(size_t slab) {
        return (slab - allocator_header - slab_header) / block_bytes;
    }
    static_assert(blocks_in(first_slab_bytes) >= 16, "blocks too large for a slab");

    // Free blocks side by side: first up to end.
    struct run {
        char* first;
        char* end;
    };
    static constexpr uint32_t stack_runs = (4096 - 2 * sizeof(void*)) / sizeof(run);
    struct stack {
        stack* next; // in the depot's lists
        uint32_t count;
        run runs[stack_runs]; // a stack takes 4 KiB on 64-bit targets
    };

    // Stacks in the order they came.
    struct queue {
        stack* head = nullptr;
        stack* tail = nullptr;
        void push_back(stack* s) noexcept {
            s->next = nullptr;
            (head ? tail->next : head) = s;
            tail = s;
        }
        void push_front(stack* s) noexcept {
            s->next = head;
            head = s;
            if (!tail) tail = s;
        }
        stack* pop_front() noexcept {
            stack* s = head;
            if (s && !(head = s->next)) tail = nullptr;
            return s;
        }
    };

    // One thread's blocks: plain data, so that it needs no construction on first use.
    struct cache {
        char* next;    // the next block of the current run
        char* run_end; // the end of the current run
        char* cut;     // the rest of the current slab, handed out a piece at a time
        char* cut_end;
        stack* fill;      // frees are added here
        stack* drain;     // runs are taken from here, from the bottom up
        uint32_t taken;   // the drain's runs already taken
        size_t next_slab; // the size of the thread's next slab; 0 before its first
        bool closed;      // the thread is ending: blocks go straight to the depot
    };
    static inline thread_local cache local{};

    struct depot_t {
        std::mutex lock;
        queue full;             // stacks holding blocks
        stack* empty = nullptr; // stacks holding none, for reuse
        void* slabs = nullptr;
    };
    static depot_t& depot() {
        // Never destroyed: blocks may still be freed while the process exits.
        alignas(depot_t) static unsigned char storage[sizeof(depot_t)];
        static depot_t* d = ::new (static_cast<void*>(storage)) depot_t();
        return *d;
    }

    // Hands the thread's stacks, the rest of its current run and of its slab to the depot
    // when it ends.
    struct closer {
        ~closer() {
            cache& c = local;
            depot_t& d = depot();
            if (stack* s = c.drain) { // its runs still to take move to its bottom
                for (uint32_t i = c.taken; i < s->count; ++i) s->runs[i - c.taken] = s->runs[i];
                s->count -= c.taken;
            }
            std::lock_guard<std::mutex> hold(d.lock);
            for (stack* s : {c.fill, c.drain}) {
                if (!s) continue;
                if (s->count)
                    d.full.push_back(s);
                else
                    put_empty(d, s);
            }
            if (c.next != c.run_end) closed_give(d, run{c.next, c.run_end});
            if (c.cut != c.cut_end) closed_give(d, run{c.cut, c.cut_end});
            c = cache{};
            c.closed = true;
        }
    };

    static void watch_exit() noexcept {
        static thread_local closer on_exit;
        (void)on_exit;
    }

    static void put_empty(depot_t& d, stack* s) noexcept {
        s->count = 0;
        s->next = d.empty;
        d.empty = s;
    }

    // An empty stack from the depot's list (held locked) or new; null when memory is out.
    static stack* empty_stack(depot_t& d) noexcept {
        if (stack* s = d.empty) {
            d.empty = s->next;
            return s;
        }
        auto* s = static_cast<stack*>(::operator new(sizeof(stack), std::nothrow));
        if (s) s->count = 0;
        return s;
    }

    // A new slab of bytes, recorded in the depot (held locked); its blocks as a run.
    static run new_slab(depot_t& d, size_t bytes) {
        char* s = static_cast<char*>(::operator new(bytes - allocator_header));
        *reinterpret_cast<void**>(s) = d.slabs;
        d.slabs = s;
        char* first = s + slab_header;
        return run{first, first + blocks_in(bytes) * block_bytes};
    }

    // Makes full the drain; the used up drain becomes the fill stack if there is none.
    // Returns the used up stack if it is left over.
    static stack* start_drain(cache& c, stack* full) noexcept {
        stack* used = c.drain;
        c.drain = full;
        c.taken = 0;
        if (used) used->count = 0;
        if (used && !c.fill) {
            c.fill = used;
            return nullptr;
        }
        return used;
    }

    // Makes r the current run; its first block.
    static char* start_run(cache& c, run r) noexcept {
        c.next = r.first + block_bytes;
        c.run_end = r.end;
        return r.first;
    }

    // The current run is used up. Kept out of line, so that allocate stays small enough to
    // inline.
    [[gnu::noinline]] static void* refill(cache& c) {
        if (stack* s = c.drain; s && c.taken < s->count) return start_run(c, s->runs[c.taken++]);
        if (c.fill && c.fill->count) {
            stack* full = c.fill;
            c.fill = nullptr;
            start_drain(c, full);
            return start_run(c, c.drain->runs[c.taken++]);
        }
        if (c.cut != c.cut_end) return cut_piece(c);
        if (!c.closed) watch_exit();
        depot_t& d = depot();
        std::unique_lock<std::mutex> hold(d.lock);
        if (c.closed) return closed_allocate(d);
        if (stack* full = d.full.pop_front()) {
            if (stack* used = start_drain(c, full)) put_empty(d, used);
            return start_run(c, c.drain->runs[c.taken++]);
        }
        const size_t bytes = c.next_slab ? c.next_slab : first_slab_bytes;
        const run slab = new_slab(d, bytes);
        hold.unlock();
        c.next_slab = bytes < last_slab_bytes ? 2 * bytes : bytes;
        c.cut = slab.first;
        c.cut_end = slab.end;
        return cut_piece(c);
    }

    // The next few blocks of the slab as the current run: blocks freed meanwhile are handed
    // out before the slab's further ones.
    static char* cut_piece(cache& c) noexcept {
        constexpr size_t piece = 32 * block_bytes;
        char* end = size_t(c.cut_end - c.cut) > piece ? c.cut + piece : c.cut_end;
        char* first = c.cut;
        c.cut = end;
        return start_run(c, run{first, end});
    }

    // After the thread's end: a block from the depot, or from a new slab whose other blocks
    // go to the depot.
    static void* closed_allocate(depot_t& d) {
        if (stack* s = d.full.head) {
            run& last = s->runs[s->count - 1];
            char* p = last.first;
            last.first += block_bytes;
            if (last.first == last.end && !--s->count) put_empty(d, d.full.pop_front());
            return p;
        }
        const run slab = new_slab(d, first_slab_bytes);
        closed_give(d, run{slab.first + block_bytes, slab.end});
        return slab.first;
    }

    // Free blocks to the depot's first stack (held locked).
    static void closed_give(depot_t& d, run r) noexcept {
        stack* s = d.full.head;
        if (s && s->count && s->runs[s->count - 1].end == r.first) {
            s->runs[s->count - 1].end = r.end;
            return;
        }
        if (!s || s->count == stack_runs) {
            s = empty_stack(d);
            if (!s) return; // out of memory: the blocks stay unused
            d.full.push_front(s);
        }
        s->runs[s->count++] = r;
    }

    // A free onto a full fill stack, or before the thread has one (out of line, as refill).
    [[gnu::noinline]] static void overflow(cache& c, char* p) noexcept {
        if (c.closed) {
            depot_t& d = depot();
            std::lock_guard<std::mutex> hold(d.lock);
            return closed_give(d, run{p, p + block_bytes});
        }
        stack* full = c.fill;
        c.fill = nullptr;
        if (full && full->count == 0) {
            c.fill = full; // a fill stack of no runs yet takes this one
        } else if (full && (!c.drain || c.taken == c.drain->count)) {
            // The full stack is handed out next, in the order it was filled.
            start_drain(c, full);
            full = nullptr;
        }
        if (!c.fill) {
            depot_t& d = depot();
            std::unique_lock<std::mutex> hold(d.lock);
            if (full) d.full.push_back(full);
            stack* fresh = empty_stack(d);
            if (!fresh) return; // out of memory: the block stays unused
            hold.unlock();
            c.fill = fresh;
            watch_exit();
        }
        c.fill->runs[c.fill->count++] = run{p, p + block_bytes};
    }
};

// Arrays of 1 to MaxCount elements of ElemSize bytes, each count from a block pool of its own
// (pools of one Kind apart from those of another); longer arrays come from operator new.
template <size_t ElemSize, size_t MaxCount, class Kind> class array_pools {
public:
    static void* allocate(size_t count) {
        if (count - 1 < MaxCount) return table[count - 1].allocate();
        return ::operator new(count* ElemSize);
    }
    static void deallocate(void* p, size_t count) noexcept {
        if (!p) return;
        if (count - 1 < MaxCount)
            table[count - 1].deallocate(p);
        else
            ::operator delete(p);
    }

private:
    struct ops {
        void* (*allocate)();
        void (*deallocate)(void*) noexcept;
    };
    template <size_t... I>
    static constexpr std::array<ops, MaxCount> make(std::index_sequence<I...>) {
        return {{{&block_pool<(I + 1) * ElemSize, Kind>::allocate,
                  &block_pool<(I + 1) * ElemSize, Kind>::deallocate}...}};
    }
    static constexpr std::array<ops, MaxCount> table = make(std::make_index_sequence<MaxCount>());
};

} // namespace zq::encoding
