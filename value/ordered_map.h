// ordered_map: the MAP payload, a key-sorted index plus the keys in insertion order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "block_pool.h"
#include "heap_obj.h"

namespace zq::encoding {

class zq_data;

class ordered_map {
public:
    using handle = heap_obj<zq_data>;
    // Keys compare byte by byte as unsigned values; a proper prefix sorts first.
    using index_type = std::map<std::string, handle, std::less<>,
                                pool_allocator<std::pair<const std::string, handle>>>;
    using entry = index_type::value_type;

    static constexpr size_t max_entries = 119304645;
    static constexpr size_t max_keys = 153391689;

    // The sorted index: lookups and equality. Entry nodes never move.
    index_type entries;
    // The keys in insertion order: what encoders walk, size counts and positions address.
    // Holds exactly the keys of entries, each once; the operations below keep it so.
    std::vector<std::string> key_order;

    ordered_map() = default;
    // Deep copy: every value copied, the key order kept.
    ordered_map(const ordered_map& src);
    ordered_map(const ordered_map& src, prototype_copy_t);
    ordered_map& operator=(const ordered_map&) = delete;
    ~ordered_map() = default;

    // The entry's handle for key, or nullptr. Never creates.
    handle* find(std::string_view key);
    const handle* find(std::string_view key) const;
    bool contains(std::string_view key) const { return entries.find(key) != entries.end(); }
    // The value of key, created as a new NONE value at the end of the key order if missing.
    zq_data& get_or_create(std::string_view key);
    // Adds key at position (== key count appends) with a deep copy of value; false when the
    // position is past the end or the key exists.
    bool insert_at(uint32_t position, std::string_view key, const zq_data& value);
    // Removes key from the index and the key order; false when it is missing.
    bool erase(std::string_view key);
    // Copies the key at position into out; false (out untouched) when past the end.
    bool key_at(uint32_t position, std::string& out) const;
    // Removes every entry and frees the key order.
    void clear();

    uint32_t key_count() const { return static_cast<uint32_t>(key_order.size()); }
    uint32_t entry_count() const { return static_cast<uint32_t>(entries.size()); }

private:
    void make_room_in_order();
    void push_order(std::string_view key);
    index_type::iterator emplace(std::string_view key);
};

} // namespace zq::encoding
