// What the text decoders learn from a document as they read it: which keys a map cannot hold
// yet, and how large its next list or map will likely be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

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

// As read_entry, but a key that the signature rules out as a repeat is appended without the
// lookup for an earlier entry. In a map large enough to have an index, the value is read aside
// while the key's index bucket is fetched, and moved in after.
template <class Read>
uint32_t read_entry(ordered_map& entries, std::string_view key, key_signature& keys, Read read) {
    const bool repeat = keys.may_repeat(key);
    if (entries.key_count() > ordered_map::small_limit) {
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

// The sizes of the list and the map a decoder finished last at each depth. Siblings in a
// document mostly share a shape, so the next list or map at that depth gets room for as many
// up front, at most size_hint_limit: no input can make small containers set aside large ones.
class size_hints {
public:
    static constexpr uint32_t size_hint_limit = 16;

    void prepare(list_type& items, uint32_t depth) const {
        if (depth < depths && list_[depth]) items.reserve(list_[depth]);
    }
    void prepare(ordered_map& entries, uint32_t depth) const {
        if (depth < depths && map_[depth]) entries.reserve(map_[depth]);
    }
    void finished(const list_type& items, uint32_t depth) { note(list_, depth, items.size()); }
    void finished(const ordered_map& entries, uint32_t depth) {
        note(map_, depth, entries.key_count());
    }

private:
    static constexpr uint32_t depths = 32;
    static void note(uint8_t* sizes, uint32_t depth, size_t size) {
        if (depth < depths) sizes[depth] = uint8_t(size < size_hint_limit ? size : size_hint_limit);
    }

    uint8_t list_[depths] = {};
    uint8_t map_[depths] = {};
};

} // namespace zq::encoding
