// The value model: retyping, setters, copying, equality and non-recursive destruction.
#include "zq_data.h"

#include <algorithm>
#include <cstring>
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

// The stack of the walks below: the first frames lie in place, deeper ones on the heap, so
// that copying or comparing a small tree allocates nothing for the walk.
template <class T, size_t N = 32> class walk_stack {
public:
    bool empty() const { return size_ == 0; }
    T& top() { return size_ <= N ? local_[size_ - 1] : more_.back(); }
    // A new frame on top, for the caller to fill in place (a frame built aside and copied
    // would be read back whole before its narrow stores have landed).
    T& push() {
        T& t = size_ < N ? local_[size_] : more_.emplace_back();
        ++size_;
        return t;
    }
    void pop() {
        if (size_ > N) more_.pop_back();
        --size_;
    }

private:
    size_t size_ = 0;
    T local_[N];
    std::vector<T> more_;
};

} // namespace

// ---- destruction ----

// Releases every child of a list or map payload and frees the payload's storage. Children
// whose last handle goes and that hold lists or maps themselves, and the siblings after the
// first such, are not destroyed here but linked onto `dead` through their blocks' counters, so
// that the caller can take them apart one by one: no recursion at any depth.
struct zq_data::dismantler {
    block* dead = nullptr;
    // The children found dead by one take_apart, in order; spliced before `dead` afterwards,
    // so that the tree is taken apart depth first, in the order it was built.
    block* first = nullptr;
    block* last = nullptr;

    // Drops the reference of a handle whose storage the caller frees as it lies: the handle
    // itself is not reset.
    void drop(const handle& h) noexcept {
        zq_data* p = h.get();
        if (!p) return;
        block* b = block::of(p);
        if (--b->count != 0) return handle::unshared(b);
        // A tree's blocks lie in the order they are freed, so the blocks to come are asked for
        // by address, some thirty ahead (a prefetch does not fault past the end of a slab).
        __builtin_prefetch(
            reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(b) + 32 * sizeof(block)), 1);
        zq_data& v = *p;
        // After a list or map child the later siblings wait their turn on the chain too, so
        // that blocks are freed in the order the tree took them: depth first, each value
        // before its children and after its earlier siblings' subtrees.
        if (last || is_container(v.type)) {
            b->next_dead = nullptr;
            (last ? last->next_dead : first) = b;
            last = b;
            return;
        }
        free_scalar(b);
    }

    // As handle::destroy for a value that holds no list or map, spelt out so that it stays
    // inline in the loops.
    static void free_scalar(block* b) noexcept {
        if (b->value.type == ZQDATA_STR) b->value.payload.str.~basic_string();
        block_pool<sizeof(block)>::deallocate(b);
    }

    // Drops every child of v's list or map payload and frees its storage, without running
    // the payload's destructor: the caller takes v for NONE, or v lies relocated out of its
    // freed block.
    void take_apart(zq_data& v) noexcept {
        first = last = nullptr;
        if (v.type == ZQDATA_LIST) {
            list_type& l = v.payload.list;
            drop(l.item_type.made_handle());
            const handle* h = l.data();
            const uint32_t n = l.size();
            for (uint32_t i = 0; i < n; ++i) __builtin_prefetch(h[i].get(), 1);
            for (uint32_t i = 0; i < n; ++i) drop(h[i]);
            element_allocator<handle>().deallocate(l.data(), l.capacity());
        } else {
            ordered_map& m = v.payload.map;
            const ordered_map::entry* e = m.slots_;
            const uint32_t n = m.used_;
            for (uint32_t i = 0; i < n; ++i) __builtin_prefetch(e[i].value().get(), 1);
            for (uint32_t i = 0; i < n; ++i) {
                drop(e[i].value());
                ordered_map::free_key_of(e[i]);
            }
            m.free_storage();
        }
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
            if (!is_container(b->value.type)) {
                free_scalar(b);
                continue;
            }
            // The value moves out bit for bit (as entries do in their arrays) and the block
            // goes before the children's: blocks are freed in the order a tree built through
            // the API, or copied, takes them, so that the next tree gets them back in that
            // order and lies together as this one.
            alignas(zq_data) unsigned char held[sizeof(zq_data)];
            std::memcpy(held, static_cast<const void*>(&b->value), sizeof(zq_data));
            block_pool<sizeof(block)>::deallocate(b);
            take_apart(*std::launder(reinterpret_cast<zq_data*>(held)));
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
    if (type == ZQDATA_NONE) { // nothing to drop, and the bytes lie elsewhere: made in place
        ::new (&payload.str) std::string(bytes, length);
        type = ZQDATA_STR;
        subtype = subtype_narrow;
        return;
    }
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

// Copies a tree depth first with a stack of open containers instead of recursion, so that any
// depth can be copied. A container's copy first gets its array (a list's of empty handles, a
// map's with room for its entries), which the walk fills in order; a child's block is taken
// when its turn comes, a list's or map's before its children's. The copy takes its blocks in
// the order a tree built through the API does and in the order destruction frees them, so
// that it lies in memory as it is walked, and so does the next tree that gets its blocks. The
// tree is whole at every step; an empty handle is skipped by every walk and by destruction.
struct zq_data::copier {
    struct frame {
        zq_data* dst;
        const zq_data* src;
        uint32_t src_next; // a map: the source's next slot (a list's is its copy's size)
        bool prototype;    // inside a list's item type: lists get a NONE item type
        bool item_type;    // a list whose item type waits for a copy of its first element
    };
    walk_stack<frame> open;

    // Gives dst, a NONE value, src's type, subtype, format, flags and content: all of a NONE,
    // STR or INT; a list or map with room for its children, opened for the walk.
    void shell(zq_data& dst, const zq_data& src, bool prototype) {
        bool item_type = false;
        switch (src.type) {
        case ZQDATA_STR:
            ::new (&dst.payload.str) std::string(src.payload.str);
            break;
        case ZQDATA_INT:
            dst.payload.num = src.payload.num;
            break;
        case ZQDATA_LIST: {
            const list_type& from = src.payload.list;
            list_type* l = ::new (&dst.payload.list) list_type();
            dst.type = ZQDATA_LIST; // from here on dst owns the list
            const uint32_t n = from.size();
            l->reserve(n); // the elements come as the walk goes
            if (!prototype && n) {
                const zq_data& first = *from.front();
                if (is_container(first.type))
                    item_type = true;
                else
                    shell(*l->item_type, first, true);
            }
            break;
        }
        case ZQDATA_MAP: {
            ordered_map* m = ::new (&dst.payload.map) ordered_map();
            dst.type = ZQDATA_MAP;
            m->reserve_slots(src.payload.map.live_); // the entries come as the walk goes
            break;
        }
        case ZQDATA_NONE:
            return;
        }
        dst.type = src.type;
        dst.subtype = src.subtype;
        dst.format = src.format;
        dst.flags = src.flags;
        if (is_container(src.type)) {
            frame& f = open.push();
            f.dst = &dst;
            f.src = &src;
            f.src_next = 0;
            f.prototype = prototype;
            f.item_type = item_type;
        }
    }

    // A new block (counter 1) holding a copy of a NONE, STR or INT value, made in place: a
    // NONE source gives a new NONE value, others their first word and payload.
    static zq_data* scalar_block(const zq_data& from) {
        void* raw = block_pool<sizeof(block)>::allocate();
        block* b = static_cast<block*>(raw);
        b->count = 1;
        zq_data* v = ::new (static_cast<void*>(&b->value)) zq_data();
        if (from.type == ZQDATA_STR) {
            try {
                ::new (&v->payload.str) std::string(from.payload.str);
            } catch (...) {
                block_pool<sizeof(block)>::deallocate(raw);
                throw;
            }
        } else if (from.type == ZQDATA_INT) {
            v->payload.num = from.payload.num;
        } else {
            return v;
        }
        // type, subtype, format and flags: the first word, ahead of the payload
        static_assert(sizeof(zq_data) == sizeof(payload_t) + 8, "one word before the payload");
        std::memcpy(static_cast<void*>(v), static_cast<const void*>(&from), 8);
        return v;
    }

    // Fills the empty handle to with a list or map like from, opened for the walk.
    void open_child(handle& to, const zq_data& from, bool prototype) {
        block* b = handle::create();
        to.value = &b->value;
        shell(b->value, from, prototype);
    }

    // Fills the open container on top until it opens a child or is done.
    void step() {
        frame& f = open.top();
        const bool prototype = f.prototype;
        if (f.dst->type == ZQDATA_LIST) {
            list_type& to = f.dst->payload.list; // its room was reserved
            const list_type& src = f.src->payload.list;
            const handle* from = src.data();
            const uint32_t n = src.size();
            for (uint32_t i = to.size(); i < n; ++i) {
                const zq_data& c = *from[i];
                handle& h = to.emplace_back(nullptr);
                if (is_container(c.type)) return open_child(h, c, prototype); // f is gone
                h.value = scalar_block(c);
            }
            if (f.item_type) {
                f.item_type = false;
                return shell(*f.dst->payload.list.item_type, *src.front(), true);
            }
        } else {
            ordered_map& to = f.dst->payload.map;
            const ordered_map& src = f.src->payload.map;
            const ordered_map::entry* from = src.slots_;
            const uint32_t n = src.used_;
            for (uint32_t j = f.src_next; j < n; ++j) {
                const zq_data* c = from[j].value().get();
                if (!c) continue; // a dead slot
                handle& h = to.append_copy(from[j], handle(nullptr));
                if (is_container(c->type)) {
                    f.src_next = j + 1;
                    return open_child(h, *c, prototype);
                }
                h.value = scalar_block(*c);
            }
            if (to.live_ > ordered_map::small_limit) to.copy_index(src);
        }
        open.pop();
    }

    void run(zq_data& dst, const zq_data& src, bool prototype) {
        shell(dst, src, prototype);
        while (!open.empty()) step();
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

template <class W> W load(const char* p) {
    W w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Whether the n bytes at a and b are the same. Up to 16 bytes (the short strings and keys of
// most trees) are compared in two overlapping loads of each side, without a call.
bool same_bytes(const char* a, const char* b, size_t n) {
    if (n >= 8) {
        if (n > 16) return std::memcmp(a, b, n) == 0;
        return load<uint64_t>(a) == load<uint64_t>(b) &&
               load<uint64_t>(a + n - 8) == load<uint64_t>(b + n - 8);
    }
    if (n >= 4)
        return load<uint32_t>(a) == load<uint32_t>(b) &&
               load<uint32_t>(a + n - 4) == load<uint32_t>(b + n - 4);
    return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
}

} // namespace

bool zq_data::is_equal(const zq_data& other) const {
    // Equality of two children: 1 equal, 0 not, -1 two containers of one type still to
    // compare. Integers first: most children of most trees are.
    auto shallow_equal = [](const zq_data* a, const zq_data* b) {
        if (a == b) return 1;
        const ZQDATA_TYPE t = a->type;
        if (t != b->type) return 0;
        if (t == ZQDATA_INT) return int(a->payload.num == b->payload.num);
        if (t == ZQDATA_STR) {
            const size_t n = a->payload.str.size();
            return int(n == b->payload.str.size() &&
                       same_bytes(a->payload.str.data(), b->payload.str.data(), n));
        }
        return t == ZQDATA_NONE ? 0 : -1;
    };
    const int first = shallow_equal(this, &other);
    if (first >= 0) return first == 1;
    // Containers: the pairs being compared, depth first on a stack so that any depth is fine.
    // Scalar children are compared on the spot.
    struct frame {
        const zq_data* a;
        const zq_data* b;
        uint32_t next;   // a's next child: a list index or a map slot
        uint32_t b_next; // a map: b's slot that pairs with it unless the keys differ
    };
    walk_stack<frame> open;
    // Opens two containers of one type; false when they differ in size.
    auto open_pair = [&open](const zq_data* x, const zq_data* y) {
        if (x->type == ZQDATA_LIST ? x->payload.list.size() != y->payload.list.size()
                                   : x->payload.map.live_ != y->payload.map.live_)
            return false;
        frame& f = open.push();
        f.a = x;
        f.b = y;
        f.next = f.b_next = 0;
        return true;
    };
    if (!open_pair(this, &other)) return false;
    while (!open.empty()) {
        frame& f = open.top();
        // The next pair of containers among the children, the scalars before it compared.
        const zq_data* x = nullptr;
        const zq_data* y = nullptr;
        if (f.a->type == ZQDATA_LIST) {
            const handle* l = f.a->payload.list.data();
            const handle* r = f.b->payload.list.data();
            const uint32_t n = f.a->payload.list.size();
            uint32_t i = f.next;
            for (; i < n; ++i) {
                const int same = shallow_equal(l[i].get(), r[i].get());
                if (same == 0) return false;
                if (same < 0) {
                    x = l[i].get();
                    y = r[i].get();
                    break;
                }
            }
            f.next = i + 1;
        } else {
            // The same answer as walking both in sorted key order: the same number of
            // entries, and every key of one found in the other with an equal value. Maps
            // whose keys came in the same order pair up without a lookup.
            const ordered_map& l = f.a->payload.map;
            const ordered_map& r = f.b->payload.map;
            const ordered_map::entry* le = l.slots_;
            const ordered_map::entry* re = r.slots_;
            const uint32_t n = l.used_;
            uint32_t i = f.next;
            uint32_t j = f.b_next;
            for (; i < n; ++i) {
                const ordered_map::entry& e = le[i];
                if (!e.value()) continue;   // dead slots
                while (!re[j].value()) ++j; // as many live entries as l: j stays in range
                const ordered_map::entry& g = re[j++];
                const zq_data* a = e.value().get();
                const zq_data* b = g.value().get();
                if (!g.same_key(e)) {
                    const handle* h = r.find(e.key());
                    if (!h) return false;
                    b = h->get();
                }
                const int same = shallow_equal(a, b);
                if (same == 0) return false;
                if (same < 0) {
                    x = a;
                    y = b;
                    break;
                }
            }
            f.next = i + 1;
            f.b_next = j;
        }
        if (!x)
            open.pop();
        else if (!open_pair(x, y)) // f is gone
            return false;
    }
    return true;
}

} // namespace zq::encoding
