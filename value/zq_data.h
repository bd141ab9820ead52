// zq_data: the one value type (NONE, byte string, integer, list, map) with its codec frame.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/byte_stream.h"
#include "base/errors.h"
#include "heap_obj.h"
#include "ordered_map.h"
#include "typed_vector.h"

namespace zq::encoding {

enum ZQDATA_TYPE : int32_t {
    ZQDATA_NONE = 0,
    ZQDATA_STR = 1,
    ZQDATA_INT = 2,
    ZQDATA_LIST = 3,
    ZQDATA_MAP = 4,
};

enum data_subtype : int32_t {
    subtype_none = 0,
    subtype_int8 = 1,
    subtype_uint8 = 2,
    subtype_int16 = 3,
    subtype_uint16 = 4,
    subtype_int32 = 5,
    subtype_uint32 = 6,
    subtype_int = 7,  // machine int, read as 32-bit
    subtype_uint = 8, // machine unsigned, read as 32-bit
    subtype_int64 = 9,
    subtype_uint64 = 10,
    subtype_narrow = 11, // string from narrow text or raw bytes
    subtype_wide = 12,   // string from wide text, held as UTF-8
};

enum ZQDATA_FORMAT : uint8_t {
    ZQDATA_FORMAT_BIN = 0,
    ZQDATA_FORMAT_XML = 1,
    ZQDATA_FORMAT_BEN = 2,
    ZQDATA_FORMAT_JSON = 3,
    ZQDATA_FORMAT_HTTP = 4,
    ZQDATA_FORMAT_INI = 5,
    ZQDATA_FORMAT_LOG = 255,
};

enum ZQDATA_FLAG : uint32_t {
    ZQDATA_BIN_NO_STRUCT_SIZE = 0x1,
    ZQDATA_BIN_HEX_STRING = 0x2,
    ZQDATA_XML_TRIM = 0x1000,
    ZQDATA_LOG_KEEP_TEXT = 0x1000000,
    ZQDATA_LOG_IPV4 = 0x2000000,
    ZQDATA_HTTP_NO_BODY = 0x10000000,
    ZQDATA_FLAG_ALL = 0xFFFFFFFF,
};

class zq_data;
using list_type = typed_vector<heap_obj<zq_data>>;

// A value is 40 bytes on 64-bit targets: type, subtype and format share one 32-bit unit (of
// one width, so that Microsoft's bit-field layout packs them too), the flags fill the word,
// and the payload takes the rest (a string, or a list's or map's own three words and a
// pointer).
class zq_data {
public:
    ZQDATA_TYPE type : 8;
    data_subtype subtype : 8;
    uint32_t format : 8; // 0 to 255, a ZQDATA_FORMAT
    // Always 0. Set with the fields above, so that a new value's first word is written in
    // one store, without reading what lay in its memory before.
    uint32_t reserved : 8;
    uint32_t flags = 0;

private:
    // The payload of the current type; only that member is alive.
    union payload_t {
        std::string str;
        uint64_t num;
        list_type list;
        ordered_map map;
        payload_t() : num(0) {}
        ~payload_t() {}
    } payload;

public:
    // NONE, format 1 (XML), no flags.
    zq_data() noexcept
        : type(ZQDATA_NONE), subtype(subtype_none), format(ZQDATA_FORMAT_XML), reserved(0) {}
    // Default construction followed by assign.
    zq_data(const zq_data& other) : zq_data() { assign(other); }
    zq_data& operator=(const zq_data& other) {
        assign(other);
        return *this;
    }
    ~zq_data() { reset(); }

    // Drops the payload (a tree of any depth, without recursion); NONE, subtype 0.
    // Flags and format stay.
    void reset() {
        if (type != ZQDATA_NONE) drop_payload();
    }
    // Empties the content but keeps type, subtype, flags, format and a list's item type.
    void clear_content();
    // Accepts 1 to 4: the current type keeps its content, another starts empty. False for
    // any other number, with nothing changed.
    bool set_type(int32_t new_type);

    // The payload of that type, after retyping to an empty one if the type differs.
    std::string& as_string() {
        if (type != ZQDATA_STR) become(ZQDATA_STR);
        return payload.str;
    }
    uint64_t& as_int() {
        if (type != ZQDATA_INT) become(ZQDATA_INT);
        return payload.num;
    }
    list_type& as_list() {
        if (type != ZQDATA_LIST) become(ZQDATA_LIST);
        return payload.list;
    }
    ordered_map& as_map() {
        if (type != ZQDATA_MAP) become(ZQDATA_MAP);
        return payload.map;
    }

    // Read-only views; callers check the type first.
    const list_type& list() const { return payload.list; }
    const ordered_map& map() const { return payload.map; }

    // The string if STR, else the shared empty string. Never changes the value.
    const std::string& get_string() const;
    // INT: the payload; STR: the text as a decimal number (sign allowed, two's complement for
    // negatives, 0 without digits, saturating outside the signed 64-bit range); else 0.
    uint64_t get_int() const;
    // STR: bytes; LIST: elements; MAP: keys in the key order; NONE, INT: 0.
    uint32_t size() const;

    // STR of subtype 11 with the bytes before the NUL (null: empty), or all bytes of a byte
    // string.
    void set_text(const char* text);
    void set_text(const char* bytes, size_t length);
    void set_text(const std::string& bytes) { set_text(bytes.data(), bytes.size()); }
    void set_text(std::string_view bytes) { set_text(bytes.data(), bytes.size()); }
    // STR of subtype 12: the UTF-8 form of the UTF-16 text before its NUL.
    void set_wide_text(const char16_t* text);

    // INT with the argument's bit pattern in the low bytes (no sign extension).
    void set_int8(int8_t v) { set_integer(uint8_t(v), subtype_int8); }
    void set_uint8(uint8_t v) { set_integer(v, subtype_uint8); }
    void set_int16(int16_t v) { set_integer(uint16_t(v), subtype_int16); }
    void set_uint16(uint16_t v) { set_integer(v, subtype_uint16); }
    void set_int32(int32_t v) { set_integer(uint32_t(v), subtype_int32); }
    void set_uint32(uint32_t v) { set_integer(v, subtype_uint32); }
    void set_int64(int64_t v) { set_integer(uint64_t(v), subtype_int64); }
    void set_uint64(uint64_t v) { set_integer(v, subtype_uint64); }

    // STR holding exactly the bytes of the text before its NUL (null: the empty text), or
    // of a byte string.
    bool equals_text(const char* text) const;
    bool equals_text(std::string_view bytes) const {
        return type == ZQDATA_STR && payload.str == bytes;
    }
    // INT whose low 8, 16, 32 or 64 bits equal v.
    bool equals_uint8(uint8_t v) const { return type == ZQDATA_INT && uint8_t(payload.num) == v; }
    bool equals_uint16(uint16_t v) const {
        return type == ZQDATA_INT && uint16_t(payload.num) == v;
    }
    bool equals_uint32(uint32_t v) const {
        return type == ZQDATA_INT && uint32_t(payload.num) == v;
    }
    bool equals_uint64(uint64_t v) const { return type == ZQDATA_INT && payload.num == v; }

    // Deep copy of src (type, subtype, format, flags, content). A NONE source leaves this NONE
    // with its own format and flags.
    void assign(const zq_data& src);
    // Deep copy as a list's item type: lists inside get a NONE item type of their own.
    void assign_prototype(const zq_data& src);
    // Gives this value src's content, format and flags as assign would, leaving src NONE.
    // Cheaper than assign where src is discarded afterwards. src may lie inside this value,
    // but must not contain it.
    void take(zq_data& src) noexcept;
    // Deep equality: NONE never equals, INT ignores subtype, maps compare in key order of
    // the index, list item types and format and flags are ignored.
    bool is_equal(const zq_data& other) const;

    // The child for key after making this a map; a missing key is appended.
    zq_data& map_item(std::string_view key);
    // MAP: the child for key, created if missing. Other types: the shared absent value.
    const zq_data& lookup_item(std::string_view key);
    // MAP holding key. Never creates.
    bool has_key(std::string_view key) const;
    // MAP: the key at index of the key order (false, out untouched, past the end).
    // Other types: out emptied, false.
    bool key_at(uint32_t index, std::string& out) const;
    // The element at index after making this a list, growing it to index + 1 if needed.
    zq_data& list_item(uint32_t index) { return as_list().item_at(index); }

    // ---- codec frame ----

    // Accepts 0 to 5 and 255; a different format clears the flags. False otherwise.
    bool set_format(uint8_t new_format);
    uint8_t get_format() const { return format; }
    void set_flag(uint32_t mask, bool on) { flags = on ? (flags | mask) : (flags & ~mask); }
    bool has_flag(uint32_t mask) const { return (flags & mask) != 0; }
    // Writes this value in its format; the codec's error code, 20100001 without a codec.
    uint32_t encode(byte_ostream& out) const;
    // Reads this value in its format; the codec's error code, 20100001 without a codec.
    uint32_t decode(byte_istream& in);
    // Encodes into dst. length: capacity in, encoded size out (also on 20100006, when dst is
    // too small or null and nothing is copied). A codec failure leaves length and dst alone.
    uint32_t encode_to_buffer(void* dst, uint32_t& length) const;
    // Decodes from the first length bytes of src (0: up to its first NUL; a null src is
    // empty). length out: bytes consumed on success, 0 on failure. Bytes that lie in one of
    // this tree's own strings are read from a copy.
    uint32_t decode_from_buffer(const void* src, uint32_t& length);
    uint32_t decode_from_buffer(const void* src, int32_t& length) {
        return decode_from_buffer(src, reinterpret_cast<uint32_t&>(length));
    }

private:
    struct dismantler;
    friend struct dismantler;
    void drop_payload() noexcept;
    void become(ZQDATA_TYPE new_type);
    // Moves src's payload, type and subtype into this NONE value; src becomes NONE.
    void move_payload(zq_data& src) noexcept;
    void set_integer(uint64_t bits, data_subtype st) {
        reset();
        payload.num = bits;
        type = ZQDATA_INT;
        subtype = st;
    }
    struct copier;
    friend struct copier;
    void copy_from(const zq_data& src, bool prototype);
    template <class> friend class heap_obj;
};

// ordered_map's entries, whose handles need the complete value type.

inline ordered_map::entry::entry(std::string_view key, handle&& value)
    : value_(std::move(value)), key_size_(uint32_t(key.size())) {
    if (key.size() <= inline_key)
        set_inline(image_of(key.data(), key.size()));
    else
        own_key(key.data(), key.size()); // throws for keys past 4 GiB
}

inline ordered_map::entry::entry(const entry& key, handle&& value)
    : value_(std::move(value)), key_size_(key.key_size_) {
    if (key_size_ <= inline_key)
        std::memcpy(key_, key.key_, inline_key);
    else
        own_key(key.key_data(), key_size_);
}

inline ordered_map::entry::~entry() {
    if (key_size_ > inline_key) free_key();
}

inline ordered_map::handle& ordered_map::append_copy(const entry& key, handle&& value) {
    entry* e = ::new (static_cast<void*>(&slots_[used_])) entry(key, std::move(value));
    ++used_;
    ++live_;
    return e->value_;
}

template <class Key> inline zq_data& ordered_map::append_in_place(const Key& key) {
    entry* e = ::new (static_cast<void*>(&slots_[used_])) entry(key, handle());
    ++used_;
    ++live_;
    return *e->value_;
}

inline zq_data& ordered_map::append_new(std::string_view key) {
    return room_in_place() ? append_in_place(key) : append(key);
}

inline zq_data& ordered_map::append_key_of(const entry& key) {
    return room_in_place() ? append_in_place(key) : append(key.key());
}

// The empty string get_string returns for values that are not strings.
extern const std::string shared_empty_string;
// The NONE value lookup_item returns for values that are not maps. Read only.
extern const zq_data absent_value;

} // namespace zq::encoding
