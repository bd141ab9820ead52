// The value model: retyping, setters, copying, equality and non-recursive destruction.
#include "zq_data.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "utf16.h"

namespace zq::encoding {

const std::string shared_empty_string;
const zq_data absent_value;

// On 64-bit targets: one word of type, subtype, format and flags, and the payload; the block
// adds its counter.
static_assert(sizeof(void*) != 8 || sizeof(zq_data) == 40, "a value takes 40 bytes");
static_assert(sizeof(void*) != 8 || sizeof(heap_block<zq_data>) == 48, "a block takes 48 bytes");

namespace {

using handle = heap_obj<zq_data>;
using block = heap_block<zq_data>;

bool is_container(ZQDATA_TYPE t) { return t == ZQDATA_LIST || t == ZQDATA_MAP; }

} // namespace

// ---- destruction ----

// Releases every child of a list or map payload and frees the payload. Children whose last
// handle goes and that hold lists or maps themselves are not destroyed here but linked onto
// `dead` through their blocks' counters, so that the caller can take them apart one by one:
// no recursion at any depth.
struct zq_data::dismantler {
    block* dead = nullptr;
    // The children found dead by one take_apart, in order; spliced before `dead` afterwards,
    // so that the tree is taken apart in the order it lies in memory.
    block* first = nullptr;
    block* last = nullptr;

    void drop(handle& h) noexcept {
        block* b = h.detach();
        if (!b || --b->count != 0) return;
        if (is_container(b->value.type)) {
            b->next_dead = nullptr;
            (last ? last->next_dead : first) = b;
            last = b;
        } else {
            handle::destroy(b);
        }
    }

    // Empties v's list or map payload and leaves v NONE.
    void take_apart(zq_data& v) noexcept {
        first = last = nullptr;
        // The children's blocks are asked for all at once, so that their cache misses
        // overlap.
        if (v.type == ZQDATA_LIST) {
            list_type& l = v.payload.list;
            for (handle& h : l) __builtin_prefetch(h.get(), 1);
            drop(l.item_type);
            for (handle& h : l) drop(h);
            l.~list_type();
        } else {
            ordered_map& m = v.payload.map;
            for (ordered_map::entry& e : m) __builtin_prefetch(e.value().get(), 1);
            for (ordered_map::entry& e : m) drop(e.value());
            m.~ordered_map();
        }
        v.type = ZQDATA_NONE;
        if (last) {
            last->next_dead = dead;
            dead = first;
        }
    }

    void run(zq_data& root) noexcept {
        take_apart(root);
        while (dead) {
            block* b = dead;
            dead = b->next_dead;
            take_apart(b->value);
            handle::destroy(b);
        }
    }
};

void zq_data::drop_payload() noexcept {
    if (type == ZQDATA_STR)
        payload.str.~basic_string();
    else if (is_container(type))
        dismantler().run(*this);
    type = ZQDATA_NONE;
    subtype = subtype_none;
}

// ---- retyping ----

void zq_data::become(ZQDATA_TYPE new_type) {
    reset();
    switch (new_type) {
    case ZQDATA_STR:
        ::new (&payload.str) std::string();
        break;
    case ZQDATA_INT:
        payload.num = 0;
        break;
    case ZQDATA_LIST:
        ::new (&payload.list) list_type();
        break;
    case ZQDATA_MAP:
        ::new (&payload.map) ordered_map();
        break;
    case ZQDATA_NONE:
        return;
    }
    type = new_type;
}

bool zq_data::set_type(int32_t new_type) {
    if (new_type < ZQDATA_STR || new_type > ZQDATA_MAP) return false;
    if (new_type != type) become(static_cast<ZQDATA_TYPE>(new_type));
    return true;
}

void zq_data::clear_content() {
    switch (type) {
    case ZQDATA_STR:
        payload.str.clear();
        break;
    case ZQDATA_INT:
        payload.num = 0;
        break;
    case ZQDATA_LIST:
        as_list().clear();
        break;
    case ZQDATA_MAP:
        as_map().clear();
        break;
    case ZQDATA_NONE:
        break;
    }
}

// ---- reading ----

const std::string& zq_data::get_string() const {
    return type == ZQDATA_STR ? payload.str : shared_empty_string;
}

uint64_t zq_data::get_int() const {
    if (type == ZQDATA_INT) return payload.num;
    if (type != ZQDATA_STR) return 0;
    const std::string& s = payload.str;
    size_t i = 0;
    const size_t n = s.size();
    while (i < n && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // Out of the signed 64-bit range the result saturates, as the C runtime's conversion does.
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    uint64_t v = 0;
    for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i) {
        unsigned d = unsigned(s[i] - '0');
        v = v > (limit - d) / 10 ? limit : v * 10 + d;
    }
    return negative ? uint64_t(0) - v : v;
}

uint32_t zq_data::size() const {
    switch (type) {
    case ZQDATA_STR:
        return static_cast<uint32_t>(payload.str.size());
    case ZQDATA_LIST:
        return list().size();
    case ZQDATA_MAP:
        return map().key_count();
    default:
        return 0;
    }
}

bool zq_data::equals_text(const char* text) const {
    return equals_text(std::string_view(text ? text : ""));
}

bool zq_data::has_key(std::string_view key) const {
    return type == ZQDATA_MAP && map().contains(key);
}

bool zq_data::key_at(uint32_t index, std::string& out) const {
    if (type == ZQDATA_MAP) return map().key_at(index, out);
    out.clear();
    return false;
}

zq_data& zq_data::map_item(std::string_view key) {
    if (type == ZQDATA_MAP) return as_map().get_or_create(key);
    std::string copy(key); // the key may lie in the string that as_map drops
    return as_map().get_or_create(copy);
}

const zq_data& zq_data::lookup_item(std::string_view key) {
    if (type != ZQDATA_MAP) return absent_value;
    return as_map().get_or_create(key);
}

// ---- setting ----

void zq_data::set_text(const char* text) {
    set_text(text ? text : "", text ? std::char_traits<char>::length(text) : 0);
}

void zq_data::set_text(const char* bytes, size_t length) {
    std::string s(bytes, length); // built first: the bytes may lie inside this value
    reset();
    ::new (&payload.str) std::string(std::move(s));
    type = ZQDATA_STR;
    subtype = subtype_narrow;
}

void zq_data::set_wide_text(const char16_t* text) {
    std::string s;
    if (text) utf16_to_utf8(text, std::char_traits<char16_t>::length(text), s);
    reset();
    ::new (&payload.str) std::string(std::move(s));
    type = ZQDATA_STR;
    subtype = subtype_wide;
}

// ---- copying ----

// Copies a tree with a worklist instead of recursion, so that any depth can be copied. Each
// node is first given its scalar content, or an empty container whose children are new NONE
// values that later work items fill; the tree is whole at every step.
struct zq_data::copier {
    struct item {
        handle* slot; // an empty handle to give a new value, or null: dst is the value
        zq_data* dst;
        const zq_data* src;
        bool prototype; // inside a list's item type: lists get a NONE item type
    };
    std::vector<item> work;

    void shell(zq_data& dst, const zq_data& src, bool prototype) {
        // Children wait in reverse, so that they are taken in order, and a list or map child
        // gets its block only when its turn comes: the copy is laid out in memory as it is
        // walked and as it will be taken apart, each container beside its children.
        struct in_order {
            std::vector<item>& work;
            size_t mark = work.size();
            ~in_order() { std::reverse(work.begin() + std::ptrdiff_t(mark), work.end()); }
        } order{work};
        switch (src.type) {
        case ZQDATA_STR:
            ::new (&dst.payload.str) std::string(src.payload.str);
            break;
        case ZQDATA_INT:
            dst.payload.num = src.payload.num;
            break;
        case ZQDATA_LIST: {
            list_type* l = ::new (&dst.payload.list) list_type();
            dst.type = ZQDATA_LIST; // from here on dst owns the list
            const list_type& from = src.list();
            for (const auto& h : from) __builtin_prefetch(h.get());
            std::vector<handle>& items = *l;
            items.reserve(from.size());
            for (const auto& h : from) {
                if (is_container(h->type)) {
                    items.emplace_back(nullptr);
                    work.push_back({&items.back(), nullptr, h.get(), prototype});
                } else {
                    shell(*items.emplace_back(), *h, prototype);
                }
            }
            if (!prototype && !from.empty()) child(*l->item_type, *from.front(), true);
            break;
        }
        case ZQDATA_MAP: {
            ordered_map* m = ::new (&dst.payload.map) ordered_map();
            dst.type = ZQDATA_MAP;
            const ordered_map& from = src.map();
            for (const ordered_map::entry& e : from) __builtin_prefetch(e.value().get());
            m->copy_keys(from, true);
            uint32_t i = 0; // the copy's slots are the source's entries, in order
            for (const ordered_map::entry& e : from) {
                handle& to = m->slots_[i++].value();
                if (to)
                    shell(*to, *e.value(), prototype);
                else
                    work.push_back({&to, nullptr, e.value().get(), prototype});
            }
            break;
        }
        case ZQDATA_NONE:
            return;
        }
        dst.type = src.type;
        dst.subtype = src.subtype;
        dst.format = src.format;
        dst.flags = src.flags;
    }

    // Scalars are copied at once; lists and maps wait in the worklist.
    void child(zq_data& dst, const zq_data& src, bool prototype) {
        if (is_container(src.type))
            work.push_back({nullptr, &dst, &src, prototype});
        else
            shell(dst, src, prototype);
    }

    void run(zq_data& dst, const zq_data& src, bool prototype) {
        shell(dst, src, prototype);
        while (!work.empty()) {
            item it = work.back();
            work.pop_back();
            if (it.slot) {
                *it.slot = handle();
                it.dst = it.slot->get();
            }
            shell(*it.dst, *it.src, it.prototype);
        }
    }
};

void zq_data::copy_from(const zq_data& src, bool prototype) {
    if (&src == this) return;
    if (src.type == ZQDATA_NONE) {
        reset();
        return;
    }
    // Copy first, then replace: src may lie inside this value's own tree.
    zq_data copy;
    copier().run(copy, src, prototype);
    take(copy);
}

void zq_data::assign(const zq_data& src) { copy_from(src, false); }

void zq_data::assign_prototype(const zq_data& src) { copy_from(src, true); }

void zq_data::move_payload(zq_data& src) noexcept {
    switch (src.type) {
    case ZQDATA_STR:
        ::new (&payload.str) std::string(std::move(src.payload.str));
        src.payload.str.~basic_string();
        break;
    case ZQDATA_INT:
        payload.num = src.payload.num;
        break;
    case ZQDATA_LIST:
        ::new (&payload.list) list_type(std::move(src.payload.list));
        src.payload.list.~list_type();
        break;
    case ZQDATA_MAP:
        ::new (&payload.map) ordered_map(std::move(src.payload.map));
        src.payload.map.~ordered_map();
        break;
    case ZQDATA_NONE:
        break;
    }
    type = src.type;
    subtype = src.subtype;
    src.type = ZQDATA_NONE;
    src.subtype = subtype_none;
}

void zq_data::take(zq_data& src) noexcept {
    if (&src == this) return;
    if (src.type == ZQDATA_NONE) {
        reset();
        return;
    }
    // Detach src first: it may lie inside this value's tree, which reset destroys.
    zq_data moved;
    moved.move_payload(src);
    const uint8_t src_format = src.format;
    const uint32_t src_flags = src.flags;
    reset();
    move_payload(moved);
    format = src_format;
    flags = src_flags;
}

// ---- equality ----

namespace {

// Equality of two children: 1 equal, 0 not, -1 two containers of one type still to compare.
int shallow_equal(const zq_data& a, const zq_data& b) {
    if (&a == &b) return 1;
    if (a.type != b.type) return 0;
    switch (a.type) {
    case ZQDATA_STR:
        return a.get_string() == b.get_string();
    case ZQDATA_INT:
        return a.get_int() == b.get_int();
    case ZQDATA_LIST:
    case ZQDATA_MAP:
        return -1;
    case ZQDATA_NONE:
        break;
    }
    return 0;
}

} // namespace

bool zq_data::is_equal(const zq_data& other) const {
    const int first = shallow_equal(*this, other);
    if (first >= 0) return first == 1;
    // Containers: pairs still to compare, kept in a worklist so that any depth is fine.
    // Scalar children are compared on the spot.
    std::vector<std::pair<const zq_data*, const zq_data*>> work{{this, &other}};
    auto pair_up = [&work](const zq_data& x, const zq_data& y) {
        const int r = shallow_equal(x, y);
        if (r < 0) work.emplace_back(&x, &y);
        return r != 0;
    };
    while (!work.empty()) {
        auto [a, b] = work.back();
        work.pop_back();
        if (a->type == ZQDATA_LIST) {
            const list_type& x = a->list();
            const list_type& y = b->list();
            if (x.size() != y.size()) return false;
            for (uint32_t i = x.size(); i-- > 0;) {
                __builtin_prefetch(x[i].get());
                __builtin_prefetch(y[i].get());
            }
            for (uint32_t i = x.size(); i-- > 0;)
                if (!pair_up(*x[i], *y[i])) return false;
        } else {
            // The same answer as walking both in sorted key order: the same number of
            // entries, and every key of one found in the other with an equal value. Maps
            // whose keys came in the same order pair up without a lookup.
            const ordered_map& x = a->map();
            const ordered_map& y = b->map();
            if (x.entry_count() != y.entry_count()) return false;
            for (const ordered_map::entry& e : x) __builtin_prefetch(e.value().get());
            for (const ordered_map::entry& e : y) __builtin_prefetch(e.value().get());
            auto j = y.begin();
            for (const ordered_map::entry& e : x) {
                const handle* h = &j->value();
                if (!j->same_key(e)) {
                    h = y.find(e.key());
                    if (!h) return false;
                }
                ++j;
                if (!pair_up(*e.value(), **h)) return false;
            }
        }
    }
    return true;
}

} // namespace zq::encoding
