// ordered_map: the MAP payload, a key-sorted index plus the keys in insertion order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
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

    // One entry as a walk sees it: its key and its value's handle.
    class entry {
    public:
        std::string_view key() const { return key_; }
        handle& value() const { return *value_; }

    private:
        friend class ordered_map;
        std::string_view key_;
        handle* value_ = nullptr;
    };

    // Walks the entries in key order (the order encoders write and positions address).
    template <bool Const> class basic_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = entry;
        using difference_type = std::ptrdiff_t;
        using pointer = const entry*;
        using reference = const entry&;
        using map_ptr = std::conditional_t<Const, const ordered_map*, ordered_map*>;

        basic_iterator() = default;
        const entry& operator*() const { return current_; }
        const entry* operator->() const { return &current_; }
        basic_iterator& operator++() {
            ++position_;
            settle();
            return *this;
        }
        basic_iterator operator++(int) {
            basic_iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const basic_iterator& o) const { return position_ == o.position_; }
        bool operator!=(const basic_iterator& o) const { return position_ != o.position_; }

    private:
        friend class ordered_map;
        basic_iterator(map_ptr m, size_t position) : map_(m), position_(position) { settle(); }
        void settle() {
            for (; position_ < map_->key_order.size(); ++position_) {
                auto it = map_->entries.find(map_->key_order[position_]);
                if (it == map_->entries.end()) continue;
                current_.key_ = it->first;
                current_.value_ = const_cast<handle*>(&it->second);
                return;
            }
        }
        map_ptr map_ = nullptr;
        size_t position_ = 0;
        entry current_;
    };
    using iterator = basic_iterator<false>;
    using const_iterator = basic_iterator<true>;

    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, key_order.size()); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, key_order.size()); }

    // Calls f(const entry&) for every entry in ascending key order (bytes compared as
    // unsigned values, a proper prefix first): the order equality compares in.
    template <class F> void for_each_sorted(F&& f) const {
        for (const auto& e : entries) {
            entry view;
            view.key_ = e.first;
            view.value_ = const_cast<handle*>(&e.second);
            f(static_cast<const entry&>(view));
        }
    }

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
