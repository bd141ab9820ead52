// heap_obj<T>: a counted handle to a heap value. Copies are deep; share_to is the only sharing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "block_pool.h"

namespace zq::encoding {

// The number of values in the process that more than one handle refers to (those that
// share_to made shared). While it is 0 no handle shares its value with another, and the list
// operations that must treat shared elements apart skip their scan for them. Values of one
// tree are used by one thread at a time, so a relaxed read after the tree reached this thread
// sees every sharing of its values.
inline std::atomic<int64_t> values_shared{0};

// Tag for the copies made inside a list's item type: lists there get a NONE item type.
struct prototype_copy_t {};

// A value and the counter its handles share live in one block, the counter first. Once the
// last handle is gone the counter's place links blocks that the value model still takes apart.
template <class T> struct heap_block {
    union {
        int32_t count;
        heap_block* next_dead;
    };
    T value;

    // Where the value lies in its block, and the block of a value that lies in one.
    static constexpr size_t value_offset = alignof(T) > sizeof(void*) ? alignof(T) : sizeof(void*);
    static heap_block* of(T* v) {
        return reinterpret_cast<heap_block*>(reinterpret_cast<char*>(v) - value_offset);
    }
};

template <class T> class heap_obj {
public:
    using block = heap_block<T>;

    // The value this handle refers to, or null; its counter lies just before it, in the
    // same block. The handle is this one pointer.
    T* value;

    // A new NONE value with a counter of 1.
    heap_obj() : value(&create()->value) {}
    // A handle that refers to nothing yet (the value model fills such slots as it copies).
    explicit heap_obj(std::nullptr_t) noexcept : value(nullptr) {}
    // A new value, assigned from v (a deep copy).
    heap_obj(const T& v) : heap_obj() { value->assign(v); }
    // A new value, a deep copy of the other handle's value.
    heap_obj(const heap_obj& other) : heap_obj() {
        if (other.value) value->assign(*other.value);
    }
    // Relocation: the handle itself moves; the value and its counter are untouched, and the
    // moved-from handle refers to nothing.
    heap_obj(heap_obj&& other) noexcept : value(other.value) { other.value = nullptr; }
    // Deep copy of the other's value into this handle's own value.
    heap_obj& operator=(const heap_obj& other) {
        if (!value) value = &create()->value;
        if (other.value) value->assign(*other.value);
        return *this;
    }
    // Assignment from a temporary: as the copy, except that two unshared values may simply
    // change places, which nobody can tell apart.
    heap_obj& operator=(heap_obj&& other) {
        if (use_count() <= 1 && other.use_count() <= 1) {
            std::swap(value, other.value);
            if (!value) value = &create()->value;
            return *this;
        }
        return *this = static_cast<const heap_obj&>(other);
    }
    ~heap_obj() { release(); }

    // Makes target refer to this handle's value; the counter grows by 1.
    void share_to(heap_obj& target) const {
        if (&target == this) return;
        if (value && ++block::of(value)->count == 2)
            values_shared.fetch_add(1, std::memory_order_relaxed);
        target.release();
        target.value = value;
    }

    // Drops this handle's reference; the last one destroys the value. Empty handles do nothing.
    void release() noexcept {
        if (!value) return;
        block* b = block::of(value);
        value = nullptr;
        if (--b->count == 0)
            destroy(b);
        else
            unshared(b);
    }

    // After a block's counter fell (and is not 0): keeps values_shared up to date.
    static void unshared(block* b) noexcept {
        if (b->count == 1) values_shared.fetch_sub(1, std::memory_order_relaxed);
    }

    T& operator*() const { return *value; }
    T* operator->() const { return value; }
    T* get() const { return value; }
    explicit operator bool() const { return value != nullptr; }
    // The number of handles sharing the value (0 for an empty handle).
    int32_t use_count() const { return value ? block::of(value)->count : 0; }
    void swap(heap_obj& other) noexcept { std::swap(value, other.value); }

    // Block management, public for the value model's non-recursive destruction: the block
    // this handle refers to, handed over with its reference (the handle refers to nothing).
    block* detach() noexcept {
        block* b = value ? block::of(value) : nullptr;
        value = nullptr;
        return b;
    }
    static block* create() { return create_with(); }
    // A block with a counter of 1 whose value is constructed from args.
    template <class... Args> static block* create_with(Args&&... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
        static_assert(offsetof(block, value) == block::value_offset, "value_offset is wrong");
#pragma GCC diagnostic pop
        void* raw = block_pool<sizeof(block)>::allocate();
        auto* b = static_cast<block*>(raw);
        b->count = 1;
        try {
            ::new (static_cast<void*>(&b->value)) T(std::forward<Args>(args)...);
        } catch (...) {
            block_pool<sizeof(block)>::deallocate(raw);
            throw;
        }
        return b;
    }
    static void destroy(block* b) noexcept {
        b->value.~T();
        block_pool<sizeof(block)>::deallocate(b);
    }
};

} // namespace zq::encoding
