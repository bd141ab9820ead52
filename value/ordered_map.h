// ordered_map: the MAP payload, its entries in key order in one array, indexed once large.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "heap_obj.h"

namespace zq::encoding {

class zq_data;

// The entries (each a key and its value's handle) lie in one array in key order, the order
// encoders write, size counts and positions address. A map of up to small_limit slots is
// scanned; a larger one also keeps a hash index from key to slot. Erasing from an indexed map
// leaves a dead slot behind, skipped by every walk, until the dead outnumber half the live,
// when the array closes up; positions past a dead slot are found through a rank tree.
class ordered_map {
public:
    using handle = heap_obj<zq_data>;

    // One entry: its key and its value's handle.
    class entry {
    public:
        std::string_view key() const { return {key_data(), key_size_}; }
        handle& value() { return value_; }
        const handle& value() const { return value_; }
        // Whether the other entry has the same key bytes. The length and the twelve bytes
        // after it are compared as two words first: for an inline key (whose unused bytes are
        // zero) they are the whole key, for a longer one its length and pointer.
        bool same_key(const entry& o) const {
            uint64_t a[2], b[2];
            std::memcpy(a, &key_size_, sizeof a);
            std::memcpy(b, &o.key_size_, sizeof b);
            if (((a[0] ^ b[0]) | (a[1] ^ b[1])) == 0) return true;
            return key_size_ > inline_key && key_size_ == o.key_size_ &&
                   std::memcmp(key_data(), o.key_data(), key_size_) == 0;
        }

        entry(const entry&) = delete;
        entry& operator=(const entry&) = delete;

    private:
        friend class ordered_map;
        static constexpr uint32_t inline_key = 12;
        // Defined in zq_data.h, where the value type is complete.
        inline entry(std::string_view key, handle&& value);
        // The other entry's key with this value.
        inline entry(const entry& key, handle&& value);
        inline ~entry(); // frees the key
        const char* key_data() const {
            if (key_size_ <= inline_key) return key_;
            const char* p;
            std::memcpy(&p, key_ + 4, sizeof p);
            return p;
        }
        // Frees a key that does not fit; the key is empty afterwards.
        void free_key() noexcept;
        // A copy of the n bytes at p, past inline_key, for this entry's key.
        void own_key(const char* p, size_t n);
        // An inline key's bytes as two words (unused bytes are zero), compared at once.
        struct image {
            uint64_t low, high;
            bool operator==(const image& o) const { return low == o.low && high == o.high; }
        };
        // The image of the n (at most inline_key) bytes at p, read in a few loads of fixed
        // size that stay within the n bytes.
        static image image_of(const char* p, size_t n) {
            image i{0, 0};
            if (n >= 8) {
                std::memcpy(&i.low, p, 8);
                if (n > 8) {
                    uint32_t tail; // bytes n - 4 to n - 1, of which 8 to n - 1 are wanted
                    std::memcpy(&tail, p + n - 4, 4);
                    i.high = uint64_t(tail) >> (8 * (12 - n));
                }
            } else if (n >= 4) {
                uint32_t head, tail; // overlapping: the bytes they share are the same
                std::memcpy(&head, p, 4);
                std::memcpy(&tail, p + n - 4, 4);
                i.low = uint64_t(head) | uint64_t(tail) << (8 * (n - 4));
            } else if (n) {
                i.low = uint64_t(uint8_t(p[0])) | uint64_t(uint8_t(p[n / 2])) << (8 * (n / 2)) |
                        uint64_t(uint8_t(p[n - 1])) << (8 * (n - 1));
            }
            return i;
        }
        void set_inline(const image& i) {
            std::memcpy(key_, &i.low, 8);
            const uint32_t high = uint32_t(i.high);
            std::memcpy(key_ + 8, &high, 4);
        }
        image inline_image() const {
            // Two plain loads: a copy through a zeroed buffer would stall on its stores.
            image i;
            std::memcpy(&i.low, key_, 8);
            uint32_t high;
            std::memcpy(&high, key_ + 8, 4);
            i.high = high;
            return i;
        }

        handle value_; // empty in a dead slot
        // The length and the key's bytes make two words (no padding: an entry takes 24
        // bytes), which same_key compares at once.
        uint32_t key_size_;
        // The key's bytes when it fits; else bytes 4 to 11 hold the pointer to them.
        char key_[inline_key];
    };

    // Walks the entries in key order.
    template <bool Const> class basic_iterator {
    public:
        using entry_type = std::conditional_t<Const, const entry, entry>;
        using iterator_category = std::forward_iterator_tag;
        using value_type = entry;
        using difference_type = std::ptrdiff_t;
        using pointer = entry_type*;
        using reference = entry_type&;

        basic_iterator() = default;
        operator basic_iterator<true>() const { return basic_iterator<true>(p_, end_); }
        entry_type& operator*() const { return *p_; }
        entry_type* operator->() const { return p_; }
        basic_iterator& operator++() {
            ++p_;
            skip();
            return *this;
        }
        basic_iterator operator++(int) {
            basic_iterator old = *this;
            ++*this;
            return old;
        }
        // Past the last entry: the iterator knows its map's end itself.
        bool at_end() const { return p_ == end_; }
        bool operator==(const basic_iterator& o) const { return p_ == o.p_; }
        bool operator!=(const basic_iterator& o) const { return p_ != o.p_; }

    private:
        friend class ordered_map;
        template <bool> friend class basic_iterator;
        basic_iterator(entry_type* p, entry_type* end) : p_(p), end_(end) { skip(); }
        void skip() {
            while (p_ != end_ && !p_->value()) ++p_;
        }
        entry_type* p_ = nullptr;
        entry_type* end_ = nullptr;
    };
    using iterator = basic_iterator<false>;
    using const_iterator = basic_iterator<true>;

    static constexpr size_t max_entries = 119304645;
    static constexpr size_t max_keys = 153391689;
    static constexpr uint32_t small_limit = 16;

    ordered_map() = default;
    // Deep copy: every value copied, the key order kept.
    ordered_map(const ordered_map& src);
    ordered_map(const ordered_map& src, prototype_copy_t);
    // Relocation of the whole map; the source is left empty.
    ordered_map(ordered_map&& src) noexcept;
    ordered_map& operator=(const ordered_map&) = delete;
    ~ordered_map() { clear(); }

    // The entries in key order.
    iterator begin() { return iterator(slots_, slots_ + used_); }
    iterator end() { return iterator(slots_ + used_, slots_ + used_); }
    const_iterator begin() const { return const_iterator(slots_, slots_ + used_); }
    const_iterator end() const { return const_iterator(slots_ + used_, slots_ + used_); }

    // Calls f(const entry&) for every entry in ascending key order (bytes compared as
    // unsigned values, a proper prefix first): the order equality compares in.
    template <class F> void for_each_sorted(F&& f) const {
        const entry* const* order = nullptr;
        sorted_order(order);
        struct holder {
            const entry* const* p;
            ~holder() { delete[] p; }
        } hold{order};
        for (uint32_t i = 0; i < live_; ++i) f(*order[i]);
    }

    // The entry's handle for key, or nullptr. Never creates. Valid until the map changes.
    handle* find(std::string_view key);
    const handle* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find_slot(key) != npos; }
    // The value of key, created as a new NONE value at the end of the key order if missing.
    zq_data& get_or_create(std::string_view key);
    // Adds key at position (== key count appends) with a deep copy of value; false when the
    // position is past the end or the key exists.
    bool insert_at(uint32_t position, std::string_view key, const zq_data& value);
    // Removes key and its value; false when it is missing.
    bool erase(std::string_view key);
    // Copies the key at position into out; false (out untouched) when past the end.
    bool key_at(uint32_t position, std::string& out) const;
    // The entry at position of the key order, or nullptr past the end.
    const entry* entry_at(uint32_t position) const;
    // Removes every entry and frees the storage.
    void clear() noexcept;
    // Room for entries keys in all (existing ones included): appending up to that many then
    // moves no entries, and the index of a map past small_limit is sized for them too.
    void reserve(size_t entries);
    // Appends key, which the caller knows to be missing, with a new NONE value: a decoder
    // that has ruled a repeat out skips the lookup of get_or_create. A small map with room
    // to spare appends inline, without a call. (Defined in zq_data.h, as the entries'
    // constructors.)
    inline zq_data& append_new(std::string_view key);
    // As append_new with the key of another map's entry, which a small map with room to
    // spare copies as it lies in the entry, without reading its bytes apart.
    inline zq_data& append_key_of(const entry& key);
    // Asks the cache for the index bucket where a lookup of key starts (nothing without an
    // index), so that a reader can do other work while a large map's index is fetched.
    void prefetch(std::string_view key) const;

    // For decoders of large maps, which would otherwise wait for the index at every key:
    // append_unchecked appends key with a new NONE value without looking for it, on a map
    // without an index or dead slots, which may then hold a key more than once and must be
    // asked for nothing but key_count, further unchecked appends and drop_back until
    // settle_repeats has given each repeated key's last value to its first entry and removed
    // the later ones. With room to spare it appends inline, without a call (a template only
    // so that it is made where the value type is complete).
    template <int = 0> zq_data& append_unchecked(std::string_view key) {
        return used_ < capacity_ && live_ <= max_entries ? append_in_place(key)
                                                         : append_unchecked_growing(key);
    }
    // Indexes the map, settling its repeated keys. Throws (for the index's memory) before
    // anything changed, or once repeats were settled with the map whole but without an index,
    // which only makes its lookups slower until it is given one.
    void settle_repeats();
    // Removes the last count entries (values included) of a map filled by unchecked appends.
    void drop_back(uint32_t count) noexcept;

    uint32_t key_count() const { return live_; }
    uint32_t entry_count() const { return live_; }

private:
    friend class zq_data;
    struct index_t;
    static constexpr uint32_t npos = UINT32_MAX;

    uint32_t find_slot(std::string_view key) const;
    // The slot of key in an indexed map, h being the key's hash.
    uint32_t find_indexed(std::string_view key, uint32_t h) const;
    uint32_t slot_of(uint32_t position) const;
    void reserve_slots(size_t needed);
    void prepare_index(size_t live_after);
    // An empty index table with room for keys, and its mask.
    static std::unique_ptr<uint64_t[]> index_table(size_t keys, uint32_t& mask);
    // Gives this map, which has none, an empty index with room for keys.
    void new_index(size_t keys);
    void index_insert(uint32_t slot) noexcept;
    // Puts a bucket (a hash in the high half, its slot + 1 in the low) into the index.
    void index_place(uint64_t bucket) noexcept;
    void rebuild_index() noexcept;
    void drop_index() noexcept;
    void close_up() noexcept;
    void sorted_order(const entry* const*& out) const;
    // Appends key with a new NONE value; the key must be missing. hash, when given, is the
    // key's, for a map that has or gets an index.
    zq_data& append(std::string_view key, const uint32_t* hash = nullptr);
    // Taking a map apart without its destructor, for the value model's destruction: the
    // caller drops every entry's value itself and frees its key with free_key_of, then the
    // index and the slots with free_storage, which leaves the handles as they lie. The map
    // must not be used afterwards.
    static void free_key_of(const entry& e) noexcept {
        if (e.key_size_ > entry::inline_key) delete[] e.key_data();
    }
    void free_storage() noexcept;
    // Whether an append needs neither a larger array nor the index.
    bool room_in_place() const { return used_ < capacity_ && used_ < small_limit && !index_; }
    // The slow path of append_unchecked: more room first.
    zq_data& append_unchecked_growing(std::string_view key);
    // Appends a missing key (its bytes, or another map's entry's key) where room_in_place.
    template <class Key> inline zq_data& append_in_place(const Key& key);
    // Gives this empty map src's keys in key order, each with a new NONE value, and an index
    // if src is large.
    void copy_keys(const ordered_map& src);
    // Fills this empty map, being constructed, with src's keys and copies of its values (as
    // list item types with prototype); on a failure it frees what it built and rethrows.
    void copy_entries(const ordered_map& src, bool prototype);
    // The index over this map's slots, which hold src's live keys in key order.
    void copy_index(const ordered_map& src);
    // Appends the other entry's key with value to a map that a copy fills: the key is
    // missing, the slot is reserved, and copy_index follows once every key is in.
    // Defined in zq_data.h, as the entries' constructors.
    inline handle& append_copy(const entry& key, handle&& value);

    entry* slots_ = nullptr; // the entries in key order, dead slots included
    uint32_t used_ = 0;      // slots in use, live or dead
    uint32_t capacity_ = 0;
    uint32_t live_ = 0; // the entries: the key count
    index_t* index_ = nullptr;
};

} // namespace zq::encoding
