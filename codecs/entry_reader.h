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

} // namespace zq::encoding
