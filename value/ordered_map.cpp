// ordered_map: the sorted index and the key order kept in step.
#include "ordered_map.h"

#include <algorithm>
#include <stdexcept>

#include "zq_data.h"

namespace zq::encoding {

ordered_map::ordered_map(const ordered_map& src) : key_order(src.key_order) {
    for (const auto& e : src.entries)
        entries.emplace_hint(entries.end(), e.first, handle())->second->assign(*e.second);
}

ordered_map::ordered_map(const ordered_map& src, prototype_copy_t) : key_order(src.key_order) {
    for (const auto& e : src.entries)
        entries.emplace_hint(entries.end(), e.first, handle())->second->assign_prototype(*e.second);
}

ordered_map::handle* ordered_map::find(std::string_view key) {
    auto it = entries.find(key);
    return it == entries.end() ? nullptr : &it->second;
}

const ordered_map::handle* ordered_map::find(std::string_view key) const {
    auto it = entries.find(key);
    return it == entries.end() ? nullptr : &it->second;
}

// Room for one more key: the key order grows by half its capacity, or exactly to what is
// needed, up to its limit.
void ordered_map::make_room_in_order() {
    size_t n = key_order.size();
    if (n + 1 > max_keys) throw std::length_error("vector<T> too long");
    size_t cap = key_order.capacity();
    if (n == cap) {
        size_t next = cap + cap / 2;
        if (cap / 2 > max_keys - cap || next < n + 1) next = n + 1;
        key_order.reserve(next);
    }
}

void ordered_map::push_order(std::string_view key) {
    make_room_in_order();
    key_order.emplace_back(key);
}

ordered_map::index_type::iterator ordered_map::emplace(std::string_view key) {
    if (entries.size() > max_entries) throw std::length_error("map/set<T> too long");
    return entries.emplace_hint(entries.lower_bound(key), std::string(key), handle());
}

zq_data& ordered_map::get_or_create(std::string_view key) {
    auto it = entries.lower_bound(key);
    if (it != entries.end() && it->first == key) return *it->second;
    if (entries.size() > max_entries) throw std::length_error("map/set<T> too long");
    it = entries.emplace_hint(it, std::string(key), handle());
    try {
        push_order(key);
    } catch (...) {
        entries.erase(it);
        throw;
    }
    return *it->second;
}

bool ordered_map::insert_at(uint32_t position, std::string_view key, const zq_data& value) {
    if (position > key_order.size()) return false;
    if (entries.find(key) != entries.end()) return false;
    zq_data copy(value);    // value may lie inside this map
    std::string owned(key); // and so may the key
    make_room_in_order();
    key_order.emplace(key_order.begin() + position, owned);
    index_type::iterator it;
    try {
        it = emplace(owned);
    } catch (...) {
        key_order.erase(key_order.begin() + position);
        throw;
    }
    it->second->take(copy);
    return true;
}

bool ordered_map::erase(std::string_view key) {
    auto it = entries.find(key);
    if (it == entries.end()) return false;
    auto pos = std::find(key_order.begin(), key_order.end(), key);
    if (pos == key_order.end()) return false;
    entries.erase(it);
    key_order.erase(pos);
    return true;
}

bool ordered_map::key_at(uint32_t position, std::string& out) const {
    if (position >= key_order.size()) return false;
    out = key_order[position];
    return true;
}

void ordered_map::clear() {
    entries.clear();
    key_order.clear();
    key_order.shrink_to_fit();
}

} // namespace zq::encoding
