// typed_vector: the LIST payload, element handles plus the item-type prototype.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "heap_obj.h"

namespace zq::encoding {

class zq_data;

struct element_arrays; // the pools of lists' element arrays

// The allocator of a list's element array: arrays of up to 16 handles come from block pools
// of their own (as maps' entry arrays do), longer ones from operator new.
template <class T> struct element_allocator {
    using value_type = T;
    using is_always_equal = std::true_type;
    static constexpr size_t pooled = 16;

    element_allocator() = default;
    template <class U> element_allocator(const element_allocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(array_pools<sizeof(T), pooled, element_arrays>::allocate(n));
    }
    void deallocate(T* p, size_t n) noexcept {
        array_pools<sizeof(T), pooled, element_arrays>::deallocate(p, n);
    }
    template <class U> bool operator==(const element_allocator<U>&) const noexcept { return true; }
    template <class U> bool operator!=(const element_allocator<U>&) const noexcept { return false; }
};

// A list's item type, made when it is first asked for. Until then the list spends no value
// block on it, and it stands for the new NONE value a new list's item type is. It offers what
// a handle offers, and converts to the handle itself, each making the value first; so it
// always refers to a value for whoever looks.
template <class H> class item_type_slot {
public:
    using value_t = std::remove_reference_t<decltype(*std::declval<H>())>;

    item_type_slot() = default;
    item_type_slot(item_type_slot&& other) noexcept : made_(std::move(other.made_)) {}
    item_type_slot(const item_type_slot&) = delete;
    // As the handle's assignments: a deep copy of the other's value, or a swap with a
    // temporary that no other handle shares.
    item_type_slot& operator=(const H& other) {
        handle() = other;
        return *this;
    }
    item_type_slot& operator=(H&& other) {
        handle() = std::move(other);
        return *this;
    }

    // The handle to the item type, made (a new NONE) first if it was not yet.
    H& handle() const {
        if (!made_) {
            H fresh;
            made_.swap(fresh);
        }
        return made_;
    }
    operator H&() const { return handle(); }
    value_t& operator*() const { return *handle(); }
    value_t* operator->() const { return handle().get(); }
    value_t* get() const { return handle().get(); }
    explicit operator bool() const { return true; }
    int32_t use_count() const { return handle().use_count(); }
    void share_to(H& target) const { handle().share_to(target); }
    void swap(H& other) { handle().swap(other); }
    // Drops the reference; the next look makes a new NONE item type.
    void release() noexcept { made_.release(); }

    // The handle as it stands: empty while the item type was never asked for.
    const H& made_handle() const noexcept { return made_; }

private:
    mutable H made_{nullptr};
};

template <class H> class typed_vector : public std::vector<H, element_allocator<H>> {
    using base = std::vector<H, element_allocator<H>>;

public:
    using value_t = std::remove_reference_t<decltype(*std::declval<H>())>;
    static constexpr uint32_t max_elements = 0x1fffffff;

    // The prototype of a new element; always stands for a value (a new NONE at first, made
    // when first used).
    item_type_slot<H> item_type;

    typed_vector() = default;
    // Deep copy; the item type becomes a copy of the source's first element, or NONE.
    typed_vector(const typed_vector& src);
    typed_vector(const typed_vector& src, prototype_copy_t);
    // Relocation of the whole list; the source is left to be destroyed.
    typed_vector(typed_vector&& src) noexcept
        : base(std::move(static_cast<base&>(src))), item_type(std::move(src.item_type)) {}
    typed_vector& operator=(const typed_vector&) = delete;
    // The item type is released first, then every element in order.
    ~typed_vector() = default;

    uint32_t size() const { return static_cast<uint32_t>(base::size()); }
    // Bounds-checked handle access; throws std::out_of_range("invalid vector<T> subscript").
    H& at(uint32_t index);
    const H& at(uint32_t index) const;
    // The element at index, growing the list with new NONE values to index + 1 if needed.
    value_t& item_at(uint32_t index);
    // Grows with new NONE values (or deep copies of fill), or drops elements from count on.
    void resize(uint32_t count);
    void resize(uint32_t count, const value_t& fill);
    // Appends a deep copy of the handle's value, or of a value.
    void push_back(const H& handle);
    void push_back(const value_t& value) { push_back(H(value)); }
    // Appends a new NONE element and returns it.
    value_t& append() {
        if (base::size() == base::capacity()) grow_to(base::size() + 1);
        return *base::emplace_back();
    }
    // Inserts a deep copy before index (index == size appends); false past the end.
    bool insert_at(uint32_t index, const H& handle);
    bool insert_at(uint32_t index, const value_t& value) {
        return index <= size() && insert_at(index, H(value));
    }
    // Removes the element at index; false when there is none.
    bool erase_at(uint32_t index);
    // Releases every element and frees the storage; the item type stays.
    void clear();
    // Ensures room for count elements under the growth rule and the element limit.
    void reserve(size_t count) {
        // An array not made yet holds no elements whose sharing growth would have to keep
        // (the decoders' every new list): asked for at once, without the call.
        if (base::capacity() == 0 && count - 1 < max_elements)
            base::reserve(count);
        else
            grow_to(count);
    }

private:
    void grow_to(size_t needed);
    void resize_to(uint64_t count, const value_t* fill);
    bool shared_from(uint32_t index) const;
};

} // namespace zq::encoding
