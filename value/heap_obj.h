// heap_obj<T>: a counted handle to a heap value. Copies are deep; share_to is the only sharing.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "block_pool.h"

namespace zq::encoding {

// Tag for the copies made inside a list's item type: lists there get a NONE item type.
struct prototype_copy_t {};

// A value and its shared counter live in one block; the counter comes first.
template <class T> struct heap_block {
    int32_t count;
    T value;
};

template <class T> class heap_obj {
public:
    T* value = nullptr;           // the value this handle refers to
    int32_t* ref_count = nullptr; // the counter shared by every handle of that value

    // A new NONE value with a counter of 1.
    heap_obj() { adopt(create()); }
    // A new value, assigned from v (a deep copy).
    heap_obj(const T& v) : heap_obj() { value->assign(v); }
    // A new value, a deep copy of the other handle's value.
    heap_obj(const heap_obj& other) : heap_obj() {
        if (other.value) value->assign(*other.value);
    }
    // Relocation: the handle itself moves; the value and its counter are untouched, and the
    // moved-from handle refers to nothing.
    heap_obj(heap_obj&& other) noexcept : value(other.value), ref_count(other.ref_count) {
        other.value = nullptr;
        other.ref_count = nullptr;
    }
    // Deep copy of the other's value into this handle's own value.
    heap_obj& operator=(const heap_obj& other) {
        if (!value) adopt(create());
        if (other.value) value->assign(*other.value);
        return *this;
    }
    // Assignment from a temporary: as the copy, except that two unshared values may simply
    // change places, which nobody can tell apart.
    heap_obj& operator=(heap_obj&& other) {
        if (use_count() <= 1 && other.use_count() <= 1) {
            std::swap(value, other.value);
            std::swap(ref_count, other.ref_count);
            if (!value) adopt(create());
            return *this;
        }
        return *this = static_cast<const heap_obj&>(other);
    }
    ~heap_obj() { release(); }

    // Makes target refer to this handle's value; the counter grows by 1.
    void share_to(heap_obj& target) const {
        if (&target == this) return;
        if (ref_count) ++*ref_count;
        target.release();
        target.value = value;
        target.ref_count = ref_count;
    }

    // Drops this handle's reference; the last one destroys the value. Empty handles do nothing.
    void release() {
        if (!ref_count) return;
        int32_t* c = ref_count;
        value = nullptr;
        ref_count = nullptr;
        if (--*c == 0) destroy(reinterpret_cast<heap_block<T>*>(c));
    }

    T& operator*() const { return *value; }
    T* operator->() const { return value; }
    T* get() const { return value; }
    explicit operator bool() const { return value != nullptr; }
    // The number of handles sharing the value (0 for an empty handle).
    int32_t use_count() const { return ref_count ? *ref_count : 0; }

    // Block management, public for the value model's non-recursive destruction.
    static heap_block<T>* create() {
        void* raw = block_pool<sizeof(heap_block<T>)>::allocate();
        auto* b = static_cast<heap_block<T>*>(raw);
        b->count = 1;
        try {
            ::new (static_cast<void*>(&b->value)) T();
        } catch (...) {
            block_pool<sizeof(heap_block<T>)>::deallocate(raw);
            throw;
        }
        return b;
    }
    static void destroy(heap_block<T>* b) noexcept {
        b->value.~T();
        block_pool<sizeof(heap_block<T>)>::deallocate(b);
    }

private:
    void adopt(heap_block<T>* b) noexcept {
        value = &b->value;
        ref_count = &b->count;
    }
};

} // namespace zq::encoding
