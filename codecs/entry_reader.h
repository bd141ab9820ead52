// read_entry: how the text decoders read a map entry's value, in its final place.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/errors.h"
#include "value/zq_data.h"

namespace zq::encoding {

// Reads the value of key in entries with read(zq_data&) -> error code. A new key's value is
// built in its entry, which a failure takes out again, so an unfinished value makes no entry;
// a repeated key keeps its first position and takes the later value once it is read whole.
template <class Read> uint32_t read_entry(ordered_map& entries, std::string_view key, Read read) {
    const uint32_t keys = entries.key_count();
    zq_data& slot = entries.get_or_create(key);
    if (entries.key_count() != keys) {
        const uint32_t rc = read(slot);
        if (rc != ZQDATA_OK) entries.erase(key);
        return rc;
    }
    zq_data item;
    const uint32_t rc = read(item);
    if (rc == ZQDATA_OK) slot.take(item);
    return rc;
}

// As read_entry for a key appended unchecked (the map settles repeats later): a failure
// takes the new entry out again.
template <class Read>
uint32_t read_unchecked_entry(ordered_map& entries, std::string_view key, Read read) {
    const uint32_t rc = read(entries.append_unchecked(key));
    if (rc != ZQDATA_OK) entries.drop_back(1); // an unfinished value makes no entry
    return rc;
}

// Reads the rest of a map that has small_limit keys with fill(), which appends entries
// unchecked (looking each key up as it comes would wait for the index at every one once the
// index outgrows the caches) and returns an error code; the map then settles its repeated
// keys, on a failure too: what was read stays, each key once. An exception takes the unchecked
// entries out again, so that the map is whole.
template <class Fill> uint32_t read_unchecked_entries(ordered_map& entries, Fill fill) {
    uint32_t rc;
    try {
        rc = fill();
        entries.settle_repeats();
    } catch (...) {
        entries.drop_back(entries.key_count() - ordered_map::small_limit);
        throw;
    }
    return rc;
}

} // namespace zq::encoding
