// What the text decoders keep as they read a document: which keys a map cannot hold yet, the
// elements of open lists, and how large the next map will likely be.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "entry_reader.h"
#include "value/zq_data.h"

namespace zq::encoding {

// The keys read into one map so far, as one bit each of a 64-bit signature. A key whose bit is
// clear cannot be among them; a map of many keys sets every bit and leaves the question to the
// map's own lookup.
class key_signature {
public:
    // Whether key may already be in the map; its bit counts from now on.
    bool may_repeat(std::string_view key) {
        const uint64_t bit = uint64_t(1) << bit_of(key);
        const bool seen = (bits_ & bit) != 0;
        bits_ |= bit;
        return seen;
    }

private:
    static unsigned bit_of(std::string_view key) {
        const size_t n = key.size();
        uint64_t h = uint64_t(n) << 24;
        if (n)
            h ^= uint64_t(uint8_t(key[0])) << 16 ^ uint64_t(uint8_t(key[n / 2])) << 8 ^
                 uint8_t(key[n - 1]);
        return unsigned((h * 0x9e3779b97f4a7c15u) >> 58);
    }

    uint64_t bits_ = 0;
};

// Maps of more keys than this have an index too large to stay in the caches.
constexpr uint32_t cold_index_keys = 1024;

// As read_entry, but a key that the signature rules out as a repeat is appended without the
// lookup for an earlier entry. In a map whose index lies outside the caches, the value is read
// aside while the key's index bucket is fetched, and moved in after.
template <class Read>
uint32_t read_entry(ordered_map& entries, std::string_view key, key_signature& keys, Read read) {
    const bool repeat = keys.may_repeat(key);
    if (entries.key_count() > cold_index_keys) {
        entries.prefetch(key);
        zq_data item;
        const uint32_t rc = read(item);
        if (rc == ZQDATA_OK)
            (repeat ? entries.get_or_create(key) : entries.append_new(key)).take(item);
        return rc;
    }
    if (repeat) return read_entry(entries, key, read);
    zq_data& slot = entries.append_new(key);
    const uint32_t rc = read(slot);
    if (rc != ZQDATA_OK) entries.erase(key);
    return rc;
}

// The elements of the lists a decoder has open, kept aside (each already in its own value block)
// until their list is complete, then moved into it at once: the list's array is made once at
// its size instead of growing step by step, each step visiting every element so far.
class element_stack {
    // A list's array of handles, whatever allocator it has.
    template <class H, class A> static std::vector<H, A>& as_array(std::vector<H, A>& items) {
        return items;
    }

public:
    using handle = heap_obj<zq_data>;

    // Where the elements of a list that opens now begin.
    size_t mark() const { return handles_.size(); }
    // A new NONE element of the innermost open list.
    zq_data& push() { return *handles_.emplace_back().get(); }
    // Moves the elements from mark on into items, after those it holds.
    void move_into(list_type& items, size_t mark) {
        items.reserve(size_t(items.size()) + (handles_.size() - mark));
        append_from(as_array(items), mark);
    }
    // As move_into, for an empty list whose first element was read aside, into first.
    void move_into(list_type& items, handle&& first, size_t mark) {
        items.reserve(1 + (handles_.size() - mark));
        auto& array = as_array(items);
        array.push_back(std::move(first));
        append_from(array, mark);
    }

private:
    // The handles from mark on go to the end of array as they are, not copied.
    template <class Array> void append_from(Array& array, size_t mark) {
        for (auto i = handles_.begin() + std::ptrdiff_t(mark), end = handles_.end(); i != end; ++i)
            array.push_back(std::move(*i));
        handles_.resize(mark); // the handles left behind refer to nothing
    }

    std::vector<handle> handles_;
};

// The sizes of the maps a decoder finished last at each depth. Siblings in a document mostly
// share a shape, so the next map at that depth gets room for as many entries up front, at most
// size_hint_limit: no input can make small maps set aside large arrays.
class size_hints {
public:
    static constexpr uint32_t size_hint_limit = 16;

    void prepare(ordered_map& entries, uint32_t depth) const {
        if (depth < depths && sizes_[depth]) entries.reserve(sizes_[depth]);
    }
    void finished(const ordered_map& entries, uint32_t depth) {
        if (depth < depths) sizes_[depth] = uint8_t(std::min(entries.key_count(), size_hint_limit));
    }

private:
    static constexpr uint32_t depths = 32;
    uint8_t sizes_[depths] = {};
};

} // namespace zq::encoding
