// ordered_map: the entry array, its hash index, dead slots and the rank tree over them.
#include "ordered_map.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "zq_data.h"

namespace zq::encoding {

static_assert(sizeof(void*) != 8 || sizeof(ordered_map::entry) == 24,
              "an entry is a handle, a length and 12 bytes");

namespace {

// Keys of untrusted documents land here, so the hash takes a seed of its own per process.
uint64_t hash_seed() {
    static const uint64_t seed = [] {
        static int here;
        uint64_t s = uint64_t(reinterpret_cast<uintptr_t>(&here)) ^
                     uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        s ^= s >> 33;
        s *= 0xff51afd7ed558ccdULL;
        s ^= s >> 33;
        return s | 1;
    }();
    return seed;
}

uint32_t key_hash(std::string_view key) {
    uint64_t h = hash_seed() ^ (uint64_t(key.size()) * 0x9e3779b97f4a7c15ULL);
    const char* p = key.data();
    size_t n = key.size();
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xbf58476d1ce4e5b9ULL;
        h ^= h >> 31;
    }
    if (n) {
        // The last 1 to 7 bytes in loads of fixed size that stay within them (overlapping
        // where n is not a power of two), without a call.
        uint64_t w;
        if (n >= 4) {
            uint32_t head, tail;
            std::memcpy(&head, p, 4);
            std::memcpy(&tail, p + n - 4, 4);
            w = uint64_t(head) | uint64_t(tail) << 32;
        } else {
            w = uint64_t(uint8_t(p[0])) | uint64_t(uint8_t(p[n / 2])) << 8 |
                uint64_t(uint8_t(p[n - 1])) << 16;
        }
        h = (h ^ w) * 0x94d049bb133111ebULL;
        h ^= h >> 29;
    }
    h *= 0xd6e8feb86659fd93ULL;
    h ^= h >> 32;
    return uint32_t(h);
}

void relocate(void* to, const void* from, size_t count, size_t size) {
    if (count) std::memmove(to, from, count * size);
}

// Entry arrays of small maps come from the block pools, one per capacity, as value blocks do.
struct entry_arrays; // their own pools, apart from the value blocks
using slot_pools = array_pools<sizeof(ordered_map::entry), 16, entry_arrays>;

void* allocate_slots(size_t count) { return slot_pools::allocate(count); }

void free_slots(void* p, size_t count) noexcept { slot_pools::deallocate(p, count); }

} // namespace

// ---- entries ----

void ordered_map::entry::own_key(const char* key, size_t n) {
    if (n > UINT32_MAX) throw std::length_error("map/set<T> too long");
    char* p = new char[n];
    std::memcpy(p, key, n);
    std::memset(key_, 0, 4); // defined bytes beside the pointer, for same_key's word compare
    std::memcpy(key_ + 4, &p, sizeof p);
}

void ordered_map::entry::free_key() noexcept {
    if (key_size_ > inline_key) delete[] key_data();
    key_size_ = 0;
}

// ---- the index ----

// Open addressing with linear probing, at most half full. A bucket holds the key's hash in
// its high half and slot + 1 in its low half; 0 is empty. The rank tree (a Fenwick tree of
// live slots) exists only while dead slots do and a position was asked for.
struct ordered_map::index_t {
    std::unique_ptr<uint64_t[]> table;
    uint32_t mask = 0;
    std::vector<uint32_t> rank; // 1-based; empty when not built

    uint32_t home(uint32_t hash) const { return hash & mask; }
};

uint32_t ordered_map::find_slot(std::string_view key) const {
    if (index_) return find_indexed(key, key_hash(key));
    if (key.size() <= entry::inline_key) {
        const entry::image probe = entry::image_of(key.data(), key.size());
        for (uint32_t i = 0; i < used_; ++i) {
            const entry& e = slots_[i];
            if (e.key_size_ == key.size() && e.inline_image() == probe && e.value_) return i;
        }
        return npos;
    }
    for (uint32_t i = 0; i < used_; ++i) {
        const entry& e = slots_[i];
        if (e.key_size_ == key.size() && e.value_ &&
            std::memcmp(e.key_data(), key.data(), key.size()) == 0)
            return i;
    }
    return npos;
}

uint32_t ordered_map::find_indexed(std::string_view key, uint32_t h) const {
    for (uint32_t i = index_->home(h);; i = (i + 1) & index_->mask) {
        const uint64_t b = index_->table[i];
        if (!b) return npos;
        if (uint32_t(b >> 32) == h) {
            const uint32_t slot = uint32_t(b) - 1;
            if (slots_[slot].key() == key) return slot;
        }
    }
}

void ordered_map::prefetch(std::string_view key) const {
    if (index_) __builtin_prefetch(&index_->table[index_->home(key_hash(key))]);
}

void ordered_map::index_insert(uint32_t slot) noexcept {
    index_place((uint64_t(key_hash(slots_[slot].key())) << 32) | (uint64_t(slot) + 1));
}

void ordered_map::index_place(uint64_t bucket) noexcept {
    uint32_t i = index_->home(uint32_t(bucket >> 32));
    while (index_->table[i]) i = (i + 1) & index_->mask;
    index_->table[i] = bucket;
}

// Makes sure the index can take live_after entries, building it once the map is large.
// At most half the buckets full once the keys are in.
std::unique_ptr<uint64_t[]> ordered_map::index_table(size_t keys, uint32_t& mask) {
    size_t buckets = 64;
    while (buckets < keys * 2) buckets *= 2;
    auto table = std::make_unique<uint64_t[]>(buckets); // zeroed
    mask = uint32_t(buckets - 1);
    return table;
}

void ordered_map::new_index(size_t keys) {
    uint32_t mask;
    std::unique_ptr<uint64_t[]> table = index_table(keys, mask);
    index_ = new index_t();
    index_->table = std::move(table);
    index_->mask = mask;
}

void ordered_map::prepare_index(size_t live_after) {
    if (!index_ && used_ + 1 <= small_limit) return;
    if (index_ && live_after * 2 <= size_t(index_->mask) + 1) return;
    if (index_) {
        // A larger table: its buckets hold each key's hash beside its slot, so the keys are
        // placed again without being read or hashed.
        uint32_t mask;
        std::unique_ptr<uint64_t[]> table = index_table(live_after, mask);
        std::unique_ptr<uint64_t[]> old = std::move(index_->table);
        const size_t old_buckets = size_t(index_->mask) + 1;
        index_->table = std::move(table);
        index_->mask = mask;
        for (size_t b = 0; b < old_buckets; ++b)
            if (old[b]) index_place(old[b]);
        return;
    }
    new_index(live_after);
    for (uint32_t s = 0; s < used_; ++s)
        if (slots_[s].value_) index_insert(s);
}

void ordered_map::rebuild_index() noexcept {
    if (!index_) return;
    std::fill_n(index_->table.get(), size_t(index_->mask) + 1, uint64_t(0));
    index_->rank.clear();
    for (uint32_t s = 0; s < used_; ++s)
        if (slots_[s].value_) index_insert(s);
}

void ordered_map::drop_index() noexcept {
    delete index_;
    index_ = nullptr;
}

// Moves the live entries together, in order, and renews the index.
void ordered_map::close_up() noexcept {
    uint32_t to = 0;
    for (uint32_t from = 0; from < used_; ++from) {
        if (!slots_[from].value_) continue;
        if (to != from) relocate(&slots_[to], &slots_[from], 1, sizeof(entry));
        ++to;
    }
    used_ = to;
    if (!index_) return;
    if (live_ <= small_limit / 2) {
        drop_index();
        return;
    }
    rebuild_index();
    index_->rank.shrink_to_fit();
}

// The slot of the entry at position (below the key count).
uint32_t ordered_map::slot_of(uint32_t position) const {
    if (used_ == live_) return position;
    std::vector<uint32_t>& rank = index_->rank;
    const uint32_t n = used_;
    if (rank.size() != size_t(n) + 1) {
        rank.assign(size_t(n) + 1, 0);
        for (uint32_t i = 1; i <= n; ++i) {
            rank[i] += slots_[i - 1].value_ ? 1 : 0;
            const uint32_t j = i + (i & (0u - i));
            if (j <= n) rank[j] += rank[i];
        }
    }
    uint32_t at = 0;
    uint32_t left = position + 1;
    uint32_t step = 1;
    while (step * 2 <= n) step *= 2;
    for (; step; step /= 2) {
        if (at + step <= n && rank[at + step] < left) {
            at += step;
            left -= rank[at];
        }
    }
    return at; // the 1-based tree index at + 1 is the 0-based slot at
}

// ---- growth ----

// Room for needed slots: a small array doubles (from 2 slots), a larger one grows by half its
// capacity, or exactly to what is needed, up to the key order's limit. Nothing outside sees
// the capacity; doubling at first spares a map filled key by key most of its moves.
void ordered_map::reserve_slots(size_t needed) {
    if (needed > max_keys) throw std::length_error("vector<T> too long");
    if (needed <= capacity_) return;
    const size_t cap = capacity_;
    size_t next = cap < small_limit ? (cap ? cap * 2 : 2) : cap + cap / 2;
    if (cap / 2 > max_keys - cap || next < needed) next = needed;
    auto* fresh = static_cast<entry*>(allocate_slots(next));
    relocate(fresh, slots_, used_, sizeof(entry));
    free_slots(slots_, capacity_);
    slots_ = fresh;
    capacity_ = uint32_t(next);
}

zq_data& ordered_map::append(std::string_view key, const uint32_t* hash) {
    if (live_ > max_entries) throw std::length_error("map/set<T> too long");
    if (used_ == capacity_) reserve_slots(size_t(used_) + 1);
    if (index_ || used_ + 1 > small_limit) prepare_index(size_t(live_) + 1);
    if (index_ && !index_->rank.empty()) index_->rank.reserve(size_t(used_) + 2);
    entry* e = ::new (static_cast<void*>(&slots_[used_])) entry(key, handle());
    const uint32_t slot = used_++;
    ++live_;
    if (index_) {
        const uint32_t h = hash ? *hash : key_hash(key);
        index_place((uint64_t(h) << 32) | (uint64_t(slot) + 1));
        std::vector<uint32_t>& rank = index_->rank;
        if (!rank.empty()) {
            // The new slot's tree node covers the slots (i - lowbit(i), i].
            const uint32_t i = slot + 1;
            uint32_t sum = 1;
            for (uint32_t k = i - 1; k > i - (i & (0u - i)); k -= k & (0u - k)) sum += rank[k];
            rank.push_back(sum);
        }
    }
    return *e->value_;
}

zq_data& ordered_map::append_unchecked_growing(std::string_view key) {
    if (live_ > max_entries) throw std::length_error("map/set<T> too long");
    reserve_slots(size_t(used_) + 1);
    return append_in_place(key);
}

void ordered_map::drop_back(uint32_t count) noexcept {
    if (index_) drop_index(); // a map without it is whole, only slower to search
    for (; count && used_; --count) {
        entry& e = slots_[--used_];
        if (e.value_) --live_;
        e.~entry();
    }
}

// One pass over the entries in order builds the index: an entry whose key is there already
// hands its value to the first entry of that key and dies. The keys' hashes are taken some
// entries ahead and their buckets asked for, so that the misses of a large index overlap.
void ordered_map::settle_repeats() {
    // The later entry of a repeated key gives its value to the first and dies.
    const auto merge = [this](entry& first, entry& later) noexcept {
        first.value_.swap(later.value_);
        later.value_.release();
        later.free_key();
        --live_;
    };
    if (used_ <= small_limit) {
        for (uint32_t s = 1; s < used_; ++s)
            for (uint32_t t = 0; t < s; ++t)
                if (slots_[t].value_ && slots_[t].same_key(slots_[s])) {
                    merge(slots_[t], slots_[s]);
                    break;
                }
        if (live_ != used_) close_up();
        return;
    }
    new_index(used_);
    uint64_t* const buckets_at = index_->table.get();
    const uint32_t mask = index_->mask;
    constexpr uint32_t ahead = 8; // a power of two
    uint32_t hashes[ahead];
    const auto ask = [&](uint32_t s) {
        const uint32_t h = key_hash(slots_[s].key());
        hashes[s % ahead] = h;
        __builtin_prefetch(&buckets_at[h & mask], 1);
    };
    for (uint32_t s = 0; s < ahead && s < used_; ++s) ask(s);
    for (uint32_t s = 0; s < used_; ++s) {
        const uint32_t h = hashes[s % ahead];
        if (s + ahead < used_) ask(s + ahead);
        for (uint32_t i = h & mask;; i = (i + 1) & mask) {
            const uint64_t b = buckets_at[i];
            if (!b) {
                buckets_at[i] = (uint64_t(h) << 32) | (uint64_t(s) + 1);
                break;
            }
            entry& first = slots_[uint32_t(b) - 1];
            if (uint32_t(b >> 32) == h && first.same_key(slots_[s])) {
                merge(first, slots_[s]);
                break;
            }
        }
    }
    if (live_ == used_) return;
    // Repeats died: close up, with an index sized for the keys that are left.
    drop_index();
    close_up();
    if (live_ > small_limit) prepare_index(live_);
}

void ordered_map::reserve(size_t entries) {
    if (capacity_ == 0 && entries - 1 < small_limit) { // a new small map: its array at once
        slots_ = static_cast<entry*>(allocate_slots(entries));
        capacity_ = uint32_t(entries);
        return;
    }
    reserve_slots(entries);
    if (index_ || entries > small_limit) prepare_index(entries);
}

// ---- operations ----

ordered_map::ordered_map(ordered_map&& src) noexcept
    : slots_(src.slots_), used_(src.used_), capacity_(src.capacity_), live_(src.live_),
      index_(src.index_) {
    src.slots_ = nullptr;
    src.index_ = nullptr;
    src.used_ = src.capacity_ = src.live_ = 0;
}

void ordered_map::copy_index(const ordered_map& src) {
    // Every slot is an entry (some still to be filled): the index takes them all.
    size_t buckets = size_t(src.index_ ? src.index_->mask : 63) + 1;
    while (buckets < size_t(live_) * 2) buckets *= 2;
    auto table = std::make_unique<uint64_t[]>(buckets);
    const bool same_slots =
        src.index_ && src.used_ == src.live_ && buckets == size_t(src.index_->mask) + 1;
    // With the same slots the source's table serves as it stands.
    if (same_slots) std::memcpy(table.get(), src.index_->table.get(), buckets * sizeof(uint64_t));
    index_ = new index_t();
    index_->table = std::move(table);
    index_->mask = uint32_t(buckets - 1);
    if (!same_slots)
        for (uint32_t s = 0; s < used_; ++s) index_insert(s);
}

void ordered_map::copy_keys(const ordered_map& src) {
    reserve_slots(src.live_);
    for (const entry& e : src) append_copy(e, handle());
    if (live_ > small_limit) copy_index(src);
}

void ordered_map::copy_entries(const ordered_map& src, bool prototype) {
    try {
        copy_keys(src);
        auto to = begin();
        for (const entry& e : src) {
            zq_data& value = *(to++)->value_;
            if (prototype)
                value.assign_prototype(*e.value_);
            else
                value.assign(*e.value_);
        }
    } catch (...) {
        clear(); // a constructor that throws runs no destructor
        throw;
    }
}

ordered_map::ordered_map(const ordered_map& src) { copy_entries(src, false); }

ordered_map::ordered_map(const ordered_map& src, prototype_copy_t) { copy_entries(src, true); }

ordered_map::handle* ordered_map::find(std::string_view key) {
    const uint32_t slot = find_slot(key);
    return slot == npos ? nullptr : &slots_[slot].value_;
}

const ordered_map::handle* ordered_map::find(std::string_view key) const {
    const uint32_t slot = find_slot(key);
    return slot == npos ? nullptr : &slots_[slot].value_;
}

zq_data& ordered_map::get_or_create(std::string_view key) {
    if (!index_) {
        const uint32_t slot = find_slot(key);
        if (slot != npos) return *slots_[slot].value_;
        return append(key);
    }
    // Hashed once, for the lookup and for the new key's bucket.
    const uint32_t h = key_hash(key);
    const uint32_t slot = find_indexed(key, h);
    if (slot != npos) return *slots_[slot].value_;
    return append(key, &h);
}

bool ordered_map::insert_at(uint32_t position, std::string_view key, const zq_data& value) {
    if (position > live_) return false;
    if (find_slot(key) != npos) return false;
    zq_data copy(value);    // value may lie inside this map
    std::string owned(key); // and so may the key
    if (position == live_) {
        append(owned).take(copy);
        return true;
    }
    if (live_ > max_entries) throw std::length_error("map/set<T> too long");
    if (used_ != live_) close_up();
    reserve_slots(size_t(used_) + 1);
    prepare_index(size_t(live_) + 1);
    handle fresh;
    fresh->take(copy);
    // Built aside before anything moves, then moved into its slot bit for bit.
    alignas(entry) unsigned char made[sizeof(entry)];
    ::new (static_cast<void*>(made)) entry(owned, std::move(fresh));
    relocate(&slots_[position + 1], &slots_[position], used_ - position, sizeof(entry));
    relocate(&slots_[position], made, 1, sizeof(entry));
    ++used_;
    ++live_;
    rebuild_index();
    return true;
}

bool ordered_map::erase(std::string_view key) {
    const uint32_t slot = find_slot(key);
    if (slot == npos) return false;
    entry& e = slots_[slot];
    if (!index_) {
        handle gone(std::move(e.value_)); // released after the array has closed up
        e.~entry();
        relocate(&slots_[slot], &slots_[slot + 1], used_ - slot - 1, sizeof(entry));
        --used_;
        --live_;
        return true;
    }
    // Out of the index: linear probing closes the gap by moving later buckets back.
    const uint32_t h = key_hash(key);
    uint32_t i = index_->home(h);
    while (uint32_t(index_->table[i]) != slot + 1) i = (i + 1) & index_->mask;
    for (uint32_t j = i;;) {
        j = (j + 1) & index_->mask;
        const uint64_t b = index_->table[j];
        if (!b) break;
        const uint32_t k = index_->home(uint32_t(b >> 32));
        const bool stays = i < j ? (k > i && k <= j) : (k > i || k <= j);
        if (stays) continue;
        index_->table[i] = b;
        i = j;
    }
    index_->table[i] = 0;
    handle gone(std::move(e.value_));
    e.free_key();
    --live_;
    std::vector<uint32_t>& rank = index_->rank;
    if (!rank.empty())
        for (uint32_t t = slot + 1; t < rank.size(); t += t & (0u - t)) --rank[t];
    if (used_ - live_ > live_ / 2 + small_limit) close_up();
    return true;
}

bool ordered_map::key_at(uint32_t position, std::string& out) const {
    if (position >= live_) return false;
    out.assign(slots_[slot_of(position)].key());
    return true;
}

const ordered_map::entry* ordered_map::entry_at(uint32_t position) const {
    return position < live_ ? &slots_[slot_of(position)] : nullptr;
}

void ordered_map::clear() noexcept {
    entry* slots = slots_;
    const uint32_t used = used_;
    const uint32_t capacity = capacity_;
    slots_ = nullptr;
    used_ = capacity_ = live_ = 0;
    if (index_) drop_index();
    for (uint32_t i = 0; i < used; ++i) slots[i].~entry();
    free_slots(slots, capacity);
}

void ordered_map::free_storage() noexcept {
    if (index_) drop_index();
    free_slots(slots_, capacity_);
}

void ordered_map::sorted_order(const entry* const*& out) const {
    auto** order = new const entry*[live_ ? live_ : 1];
    uint32_t n = 0;
    for (const entry& e : *this) order[n++] = &e;
    std::sort(order, order + n, [](const entry* a, const entry* b) { return a->key() < b->key(); });
    out = order;
}

} // namespace zq::encoding
