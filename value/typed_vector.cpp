// typed_vector: growth, insertion and removal under the handle rules.
#include "typed_vector.h"

#include <stdexcept>

#include "zq_data.h"

namespace zq::encoding {

template <class H> typed_vector<H>::typed_vector(const typed_vector& src) : base() {
    base::reserve(src.size());
    for (const H& h : src) base::emplace_back()->assign(*h);
    if (!src.empty()) item_type->assign_prototype(*src.front());
}

template <class H>
typed_vector<H>::typed_vector(const typed_vector& src, prototype_copy_t) : base() {
    base::reserve(src.size());
    for (const H& h : src) base::emplace_back()->assign_prototype(*h);
}

template <class H> H& typed_vector<H>::at(uint32_t index) {
    if (index >= size()) throw std::out_of_range("invalid vector<T> subscript");
    return (*this)[index];
}

template <class H> const H& typed_vector<H>::at(uint32_t index) const {
    if (index >= size()) throw std::out_of_range("invalid vector<T> subscript");
    return (*this)[index];
}

// Shared values are observed by other handles, so they keep the exact semantics: a growth
// gives them a new value object, an insertion or removal moves contents between value
// objects. Unshared handles simply relocate, which nobody can tell apart.
template <class H> bool typed_vector<H>::shared_from(uint32_t index) const {
    if (values_shared.load(std::memory_order_relaxed) == 0) return false;
    for (size_t i = index; i < base::size(); ++i)
        if ((*this)[i].use_count() > 1) return true;
    return false;
}

template <class H> void typed_vector<H>::grow_to(size_t needed) {
    if (needed > max_elements) throw std::length_error("vector<T> too long");
    size_t cap = base::capacity();
    if (needed <= cap) return;
    size_t next = cap + cap / 2;
    if (cap / 2 > max_elements - cap || next < needed) next = needed;
    if (values_shared.load(std::memory_order_relaxed) != 0) {
        for (H& h : *this) {
            if (h.use_count() > 1) {
                H fresh(*h);
                h.swap(fresh);
            }
        }
    }
    base::reserve(next);
}

template <class H> typename typed_vector<H>::value_t& typed_vector<H>::item_at(uint32_t index) {
    if (index >= size()) resize_to(uint64_t(index) + 1, nullptr);
    return *(*this)[index];
}

template <class H> void typed_vector<H>::resize(uint32_t count) { resize_to(count, nullptr); }

template <class H> void typed_vector<H>::resize(uint32_t count, const value_t& fill) {
    value_t copy(fill); // fill may be one of this list's own elements
    resize_to(count, &copy);
}

template <class H> void typed_vector<H>::resize_to(uint64_t count, const value_t* fill) {
    if (count <= base::size()) {
        base::resize(size_t(count));
        return;
    }
    if (count > max_elements) throw std::length_error("vector<T> too long");
    grow_to(size_t(count));
    while (base::size() < count) {
        H& h = base::emplace_back();
        if (fill) h->assign(*fill);
    }
}

template <class H> void typed_vector<H>::push_back(const H& handle) {
    H copy(handle);
    grow_to(base::size() + 1);
    base::push_back(std::move(copy));
}

template <class H> bool typed_vector<H>::insert_at(uint32_t index, const H& handle) {
    if (index > size()) return false;
    H copy(handle); // copied before anything moves: handle may be an element of this list
    if (index == size()) {
        grow_to(base::size() + 1);
        base::push_back(std::move(copy));
        return true;
    }
    grow_to(base::size() + 1);
    if (!shared_from(index)) {
        base::insert(base::begin() + index, std::move(copy));
        return true;
    }
    // The value objects stay at their positions and the contents travel up by one.
    base::push_back(H(*base::back()));
    for (size_t i = base::size() - 2; i > index; --i) (*this)[i]->assign(*(*this)[i - 1]);
    (*this)[index]->take(*copy);
    return true;
}

template <class H> bool typed_vector<H>::erase_at(uint32_t index) {
    if (index >= size()) return false;
    if (!shared_from(index)) {
        base::erase(base::begin() + index);
        return true;
    }
    // The value objects stay at their positions and the contents travel down by one.
    for (size_t i = index; i + 1 < base::size(); ++i) (*this)[i]->assign(*(*this)[i + 1]);
    base::pop_back();
    return true;
}

template <class H> void typed_vector<H>::clear() {
    base::clear();
    base::shrink_to_fit();
}

template class typed_vector<heap_obj<zq_data>>;

} // namespace zq::encoding
