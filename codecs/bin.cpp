// Binary format (0): the encoder, the template-driven decoder and the encoded size.
#include "bin.h"

#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>

#include "base/errors.h"
#include "hex_base64.h"
#include "piece_writer.h"
#include "read_ahead.h"

namespace zq::encoding {

namespace {

using handle = ordered_map::handle;

// The wire width of an integer subtype; 0 (nothing written) outside 1 to 10.
uint32_t int_width(data_subtype st) {
    switch (st) {
    case subtype_int8:
    case subtype_uint8:
        return 1;
    case subtype_int16:
    case subtype_uint16:
        return 2;
    case subtype_int32:
    case subtype_uint32:
    case subtype_int:
    case subtype_uint:
        return 4;
    case subtype_int64:
    case subtype_uint64:
        return 8;
    default:
        return 0;
    }
}

template <class T> uint32_t read_le(byte_istream& in, T& out, T max) {
    using U = std::make_unsigned_t<T>;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (in.good() && in.remaining() >= sizeof(T)) { // the whole number is there
        std::memcpy(&out, in.take_known(sizeof(T)), sizeof(T));
        return out > max ? ZQDATA_E_BIN_TOO_LONG : ZQDATA_OK;
    }
#endif
    std::string_view bytes = in.take(sizeof(T));
    U bits = static_cast<U>(out);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned shift = unsigned(8 * i);
        bits = static_cast<U>((bits & static_cast<U>(~(U(0xFF) << shift))) |
                              static_cast<U>(U(static_cast<unsigned char>(bytes[i])) << shift));
    }
    out = static_cast<T>(bits);
    if (bytes.empty()) return ZQDATA_E_BIN_NO_BYTE;
    if (bytes.size() < sizeof(T)) return ZQDATA_E_STREAM;
    if (out > max) return ZQDATA_E_BIN_TOO_LONG;
    return ZQDATA_OK;
}

// Four bytes as read from the wire, least significant first, as a number.
uint32_t le32(uint32_t wire) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_bswap32(wire);
#else
    return wire;
#endif
}

// A length, count or block size: unsigned 32-bit, at most bin_max_length.
uint32_t read_length(byte_istream& in, uint32_t& length) {
    length = 0;
    return read_le<uint32_t>(in, length, bin_max_length);
}

// v's four bytes at p, least significant first.
void store_le32(char* p, uint32_t v) {
    for (uint32_t i = 0; i < 4; ++i) p[i] = char(uint8_t(v >> (8 * i)));
}

// ---- encoded size ----

// The encoded size of v.
uint32_t node_size(const zq_data& v) {
    switch (v.type) {
    case ZQDATA_STR: {
        size_t n = v.get_string().size();
        if (v.has_flag(ZQDATA_BIN_HEX_STRING)) n /= 2;
        return uint32_t(4 + n);
    }
    case ZQDATA_INT:
        return int_width(v.subtype);
    case ZQDATA_LIST: {
        uint32_t total = 4;
        for (const handle& h : v.list()) total += node_size(*h);
        return total;
    }
    case ZQDATA_MAP: {
        const ordered_map& m = v.map();
        uint32_t fields = 0;
        for (const ordered_map::entry& e : m) fields += node_size(*e.value());
        return fields + (v.has_flag(ZQDATA_BIN_NO_STRUCT_SIZE) ? 0 : 4);
    }
    default:
        return 0;
    }
}

// ---- encoder ----

// An INT node's number, read inline: as_int() on an INT returns the payload and changes
// nothing, where get_int() is a call.
uint64_t payload_of(const zq_data& v) { return const_cast<zq_data&>(v).as_int(); }

// Writes into room claimed from the stream a piece at a time, so that integers and short
// strings go out without a call each.
class bin_writer : piece_writer {
public:
    explicit bin_writer(byte_ostream& out) : piece_writer(out) {}

    uint32_t write(const zq_data& v) {
        switch (v.type) {
        case ZQDATA_STR:
            if (uint32_t rc = write_string(v)) return rc;
            break;
        case ZQDATA_INT:
            put_le(payload_of(v), int_width(v.subtype));
            break;
        case ZQDATA_LIST: {
            const list_type& l = v.list();
            const uint32_t n = l.size();
            put_le(n, 4);
            for (uint32_t i = 0; i < n; ++i) {
                prefetch_elements(l, i, n, true);
                if (uint32_t rc = write_child(*l[i])) return rc;
            }
            break;
        }
        case ZQDATA_MAP:
            if (uint32_t rc = write_map(v)) return rc;
            break;
        default:
            return ZQDATA_E_SHAPE;
        }
        return out_.fail() ? ZQDATA_E_STREAM : ZQDATA_OK;
    }

private:
    // An integer child is written here rather than through a call of its own.
    uint32_t write_child(const zq_data& v) {
        if (v.type != ZQDATA_INT) return write(v);
        put_le(payload_of(v), int_width(v.subtype));
        return out_.fail() ? ZQDATA_E_STREAM : ZQDATA_OK;
    }

    // The low width bytes of v, least significant first; all eight are stored into the room,
    // only width of them are taken.
    void put_le(uint64_t v, uint32_t width) {
        char* d = room(8);
        if (!d) return;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        std::memcpy(d, &v, 8);
#else
        for (uint32_t i = 0; i < 8; ++i) d[i] = char(uint8_t(v >> (8 * i)));
#endif
        w_ = d + width;
    }
    void put_bytes(const char* p, size_t n) {
        if (n == 0) return;
        if (char* d = room(n)) {
            std::memcpy(d, p, n);
            w_ = d + n;
        }
    }
    // Replaces four bytes at offset at, written before.
    void patch_le32(size_t at, uint32_t v) {
        char bytes[4];
        store_le32(bytes, v);
        overwrite(at, bytes, 4);
    }

    uint32_t write_string(const zq_data& v) {
        const std::string& text = v.get_string();
        if (!v.has_flag(ZQDATA_BIN_HEX_STRING) || text.empty()) {
            put_le(text.size(), 4);
            put_bytes(text.data(), text.size());
            return ZQDATA_OK;
        }
        // The raw bytes go after their length, and count only once every digit pair reads.
        if (text.size() % 2) return ZQDATA_E_BIN_HEX;
        const size_t n = text.size() / 2;
        char* d = room(4 + n);
        if (!d)
            return hex_decode(text).empty() ? ZQDATA_E_BIN_HEX
                                            : ZQDATA_OK; // write reports the stream
        if (!hex_decode_to(text, d + 4)) return ZQDATA_E_BIN_HEX;
        store_le32(d, uint32_t(n));
        w_ = d + 4 + n;
        return ZQDATA_OK;
    }

    // The fields in key order, after their byte count unless the map leaves it out; the
    // count is the bytes the fields took, filled in once they are written.
    uint32_t write_map(const zq_data& v) {
        const ordered_map& m = v.map();
        if (m.entry_count() == 0) return ZQDATA_E_BIN_EMPTY_MAP;
        const bool sized = !v.has_flag(ZQDATA_BIN_NO_STRUCT_SIZE);
        const size_t at = offset();
        if (sized) put_le(0, 4);
        for (const ordered_map::entry& e : m)
            if (uint32_t rc = write_child(*e.value())) return rc;
        if (sized) patch_le32(at, uint32_t(offset() - at - 4));
        return ZQDATA_OK;
    }
};

// ---- decoder ----

// The U stored at p as it lies in memory.
template <class U> uint64_t load(const char* p) {
    U n;
    std::memcpy(&n, p, sizeof n);
    return n;
}

// An integer of subtype st read at once, as decode_int reads it, when its bytes are all there:
// its bits, and in st the subtype it is held with (the two without a width of their own read
// as their 32-bit ones). False, with nothing read, for anything else.
inline bool take_whole_int(byte_istream& in, data_subtype& st, uint64_t& bits) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const uint32_t width = int_width(st);
    if (width == 0 || !in.good() || in.remaining() < width) return false;
    const char* p = in.take_known(width);
    switch (width) {
    case 1:
        bits = uint8_t(*p);
        break;
    case 2:
        bits = load<uint16_t>(p);
        break;
    case 4:
        bits = load<uint32_t>(p);
        break;
    default:
        bits = load<uint64_t>(p);
        break;
    }
    st = st == subtype_int ? subtype_int32 : st == subtype_uint ? subtype_uint32 : st;
    return true;
#else
    (void)in;
    (void)st;
    (void)bits;
    return false;
#endif
}

// The length of the counted bytes next in the input when they are all there and within the
// limit, without reading them. False for anything else.
bool whole_counted(const byte_istream& in, uint32_t& length) {
    if (!in.good() || in.remaining() < 4) return false;
    std::memcpy(&length, in.current(), 4);
    length = le32(length);
    return length <= bin_max_length && in.remaining() - 4 >= length;
}

// v an INT of subtype after holding the bit pattern read (what was read, the rest zero,
// whatever the outcome), as the setter of T leaves it. A node that is an INT already only takes
// the new number and subtype.
template <class T> uint32_t decode_int_as(byte_istream& in, zq_data& v, data_subtype after) {
    T n = 0;
    uint32_t rc = read_le<T>(in, n, std::numeric_limits<T>::max());
    const uint64_t bits = uint64_t(std::make_unsigned_t<T>(n));
    if (v.type == ZQDATA_INT)
        v.as_int() = bits;
    else
        v.set_uint64(bits);
    v.subtype = after;
    return rc;
}

// v set to an INT of subtype st read from the input (subtypes 7 and 8 read as 5 and 6); v is
// left alone for a subtype without a width.
uint32_t decode_int(byte_istream& in, zq_data& v, data_subtype st) {
    switch (st) {
    case subtype_int8:
        return decode_int_as<int8_t>(in, v, subtype_int8);
    case subtype_uint8:
        return decode_int_as<uint8_t>(in, v, subtype_uint8);
    case subtype_int16:
        return decode_int_as<int16_t>(in, v, subtype_int16);
    case subtype_uint16:
        return decode_int_as<uint16_t>(in, v, subtype_uint16);
    case subtype_int32:
    case subtype_int:
        return decode_int_as<int32_t>(in, v, subtype_int32);
    case subtype_uint32:
    case subtype_uint:
        return decode_int_as<uint32_t>(in, v, subtype_uint32);
    case subtype_int64:
        return decode_int_as<int64_t>(in, v, subtype_int64);
    case subtype_uint64:
        return decode_int_as<uint64_t>(in, v, subtype_uint64);
    default:
        return ZQDATA_E_SHAPE;
    }
}

uint32_t decode_node(byte_istream& in, zq_data& v);
uint32_t decode_list(byte_istream& in, zq_data& v);

// A STR node's text from the input: a length, then the bytes, held as hex text when the
// node's flag says so.
uint32_t decode_string(byte_istream& in, zq_data& v) {
    std::string& text = v.as_string();
    if (!v.has_flag(ZQDATA_BIN_HEX_STRING)) return read_counted_bytes(in, text);
    // Raw bytes held as their hex text: the digits are written from the input in place.
    uint32_t length;
    if (uint32_t rc = read_length(in, length)) return rc;
    const std::string_view bytes = in.take(length);
    if (bytes.size() < length) { // as read_counted_bytes leaves it
        text.resize(length);
        if (!bytes.empty()) std::memcpy(&text[0], bytes.data(), bytes.size());
        return ZQDATA_E_STREAM;
    }
    text.resize(2 * size_t(length));
    if (length) hex_encode_to(bytes, &text[0]);
    return ZQDATA_OK;
}

// Builds the new elements of a list straight from the list's item type while their bytes are
// read: each value is made in its final place, where a deep copy of the item type decoded in
// place would have to be copied first and then overwritten. The result is that of the copy,
// failures included: fields after a failed or missing one are copies of the item type's, and a
// string that is not all there is read over a copy of its template text, which a short read
// leaves partly in place. Lists inside the item type are copied and then decoded as usual.
class element_builder {
public:
    explicit element_builder(const zq_data& item) : item_(item) {}

    // Fills dst, a new NONE value, from the input.
    uint32_t build(byte_istream& in, zq_data& dst) { return build_node(in, dst, item_); }

private:
    uint32_t build_node(byte_istream& in, zq_data& dst, const zq_data& t) {
        switch (t.type) {
        case ZQDATA_STR:
            return build_string(in, dst, t);
        case ZQDATA_INT: {
            dst.format = t.format;
            dst.flags = t.flags;
            if (build_int(in, dst, t.subtype)) return ZQDATA_OK;
            const uint32_t rc = decode_int(in, dst, t.subtype);
            if (rc == ZQDATA_E_SHAPE) { // no width: the copy as it is
                dst.as_int() = t.get_int();
                dst.subtype = t.subtype;
            }
            return rc;
        }
        case ZQDATA_LIST:
            dst.assign(t);
            return decode_list(in, dst);
        case ZQDATA_MAP:
            return build_map(in, dst, t);
        default:
            return ZQDATA_E_SHAPE; // dst stays NONE, as a copy of NONE would be
        }
    }

    // The whole number there: dst, a new NONE value, set from its bytes without a call, as
    // decode_int sets it. False, with nothing read, for anything else.
    static bool build_int(byte_istream& in, zq_data& dst, data_subtype st) {
        uint64_t bits;
        if (!take_whole_int(in, st, bits)) return false;
        dst.set_uint64(bits);
        dst.subtype = st;
        return true;
    }

    // The whole string there: dst, a new NONE value, made at once from its bytes, or from
    // their digits, with the template's subtype. False, with nothing read, for anything else.
    static bool build_text(byte_istream& in, zq_data& dst, const zq_data& t) {
        const bool hex = t.has_flag(ZQDATA_BIN_HEX_STRING);
        uint32_t length;
        constexpr uint32_t short_bytes = 64;
        if (!whole_counted(in, length) || (hex && length > short_bytes)) return false;
        const std::string_view bytes(in.take_known(4 + size_t(length)) + 4, length);
        if (hex) {
            char digits[2 * short_bytes];
            hex_encode_to(bytes, digits);
            dst.set_text(digits, 2 * size_t(length));
        } else {
            dst.set_text(bytes);
        }
        dst.subtype = t.subtype;
        return true;
    }

    uint32_t build_string(byte_istream& in, zq_data& dst, const zq_data& t) {
        if (build_text(in, dst, t)) {
            dst.format = t.format;
            dst.flags = t.flags;
            return ZQDATA_OK;
        }
        // Otherwise over a copy of the template's text, which a short read leaves behind.
        dst.as_string() = t.get_string();
        dst.subtype = t.subtype;
        dst.format = t.format;
        dst.flags = t.flags;
        return decode_string(in, dst);
    }

    // The template's keys from position from on, appended to m with copies of their values:
    // the fields that were not read.
    static void copy_rest(ordered_map& m, ordered_map::const_iterator from,
                          ordered_map::const_iterator end) {
        for (; from != end; ++from) m.append_key_of(*from).assign(*from->value());
    }

    uint32_t build_map(byte_istream& in, zq_data& dst, const zq_data& t) {
        ordered_map& m = dst.as_map();
        dst.subtype = t.subtype;
        dst.format = t.format;
        dst.flags = t.flags;
        const ordered_map& tm = t.map();
        if (tm.entry_count() == 0) return ZQDATA_E_BIN_EMPTY_MAP;
        // Every key is appended in the template's order as its field is read.
        m.reserve(tm.entry_count());
        if (t.has_flag(ZQDATA_BIN_NO_STRUCT_SIZE)) return build_fields(in, m, tm, nullptr);
        uint32_t size;
        uint32_t rc = read_length(in, size);
        if (rc == ZQDATA_OK && size == 0) rc = ZQDATA_E_BIN_EMPTY_MAP;
        std::string_view block;
        if (rc == ZQDATA_OK) {
            block = in.take(size);
            if (block.size() < size) rc = ZQDATA_E_STREAM;
        }
        if (rc != ZQDATA_OK) {
            copy_rest(m, tm.begin(), tm.end());
            return rc;
        }
        byte_istream fields(block);
        return build_fields(fields, m, tm, &in);
    }

    // As decode_fields, each field appended to the new map m as it is built from its template
    // in tm.
    uint32_t build_fields(byte_istream& src, ordered_map& m, const ordered_map& tm,
                          byte_istream* outer) {
        bool first = true;
        for (auto from = tm.begin(); from != tm.end(); ++from) {
            const zq_data& t = *from->value();
            zq_data& dst = m.append_key_of(*from);
            uint32_t rc;
            // An integer or a string whose bytes are all there is set here, without a call.
            if (t.type == ZQDATA_INT ? build_int(src, dst, t.subtype)
                                     : t.type == ZQDATA_STR && build_text(src, dst, t)) {
                dst.format = t.format;
                dst.flags = t.flags;
                rc = ZQDATA_OK;
            } else {
                rc = build_node(src, dst, t);
            }
            if (rc == ZQDATA_OK) {
                first = false;
                continue;
            }
            copy_rest(m, ++from, tm.end());
            if (rc == ZQDATA_E_BIN_NO_BYTE) return first ? ZQDATA_E_BIN_EMPTY_MAP : ZQDATA_OK;
            if (outer) outer->setstate(src.rdstate());
            return rc;
        }
        return ZQDATA_OK;
    }

    const zq_data& item_;
};

// After element i of a list failed: the elements still missing up to count are copies of the
// item type, as they would have been had the list been given its length first.
uint32_t fail_list(list_type& l, uint32_t count) {
    while (l.size() < count) l.append().assign(*l.item_type);
    return ZQDATA_E_BIN_LIST_ELEMENT;
}

uint32_t decode_list(byte_istream& in, zq_data& v) {
    list_type& l = v.as_list();
    uint32_t count;
    if (uint32_t rc = read_length(in, count)) return rc;
    if (count == 0) {
        l.clear();
        return ZQDATA_OK;
    }
    // Every element that decodes takes at least one byte, so a count beyond the bytes left
    // cannot succeed: refuse it before building any element.
    if (count > in.remaining()) return ZQDATA_E_BIN_LIST_ELEMENT;
    // The elements the list has are decoded in place, then new ones are built from the item
    // type as they are read.
    const uint32_t kept = count < l.size() ? count : l.size();
    if (count < l.size())
        l.resize(count);
    else
        l.reserve(count);
    for (uint32_t i = 0; i < kept; ++i) {
        prefetch_elements(l, i, kept, false); // the strings are overwritten, not read
        if (decode_node(in, *l[i]) != ZQDATA_OK) return fail_list(l, count);
    }
    if (kept == count) return ZQDATA_OK;
    element_builder builder(*l.item_type);
    while (l.size() < count)
        if (builder.build(in, l.append()) != ZQDATA_OK) return fail_list(l, count);
    return ZQDATA_OK;
}

// An INT node's number read in place when its bytes are all there, as decode_int reads it.
// False, with nothing read, for anything else.
bool read_whole_int(byte_istream& in, zq_data& v) {
    data_subtype st = v.subtype;
    uint64_t bits;
    if (!take_whole_int(in, st, bits)) return false;
    v.as_int() = bits;
    v.subtype = st;
    return true;
}

// A STR node's text read in place when its bytes are all there, as decode_string reads it.
// False, with nothing read, for anything else.
bool read_whole_string(byte_istream& in, zq_data& v) {
    uint32_t length;
    if (!whole_counted(in, length)) return false;
    const std::string_view bytes(in.take_known(4 + size_t(length)) + 4, length);
    std::string& text = v.as_string();
    if (v.has_flag(ZQDATA_BIN_HEX_STRING)) {
        text.resize(2 * size_t(length));
        if (length) hex_encode_to(bytes, &text[0]);
    } else if (length <= text.capacity()) {
        // Within the storage the string has (as a node decoded before holds): nothing moves,
        // and the bytes are copied over the old ones.
        text.resize(length);
        if (length) std::memmove(&text[0], bytes.data(), length);
    } else {
        text.assign(bytes.data(), bytes.size());
    }
    return true;
}

// The fields of m, in key order, from src; outer is the enclosing input when src is a block.
uint32_t decode_fields(byte_istream& src, ordered_map& m, byte_istream* outer) {
    bool first = true;
    for (const ordered_map::entry& e : m) {
        zq_data& v = *e.value();
        // An integer or a string whose bytes are all there is read here, without a call.
        if (v.type == ZQDATA_INT ? read_whole_int(src, v)
                                 : v.type == ZQDATA_STR && read_whole_string(src, v)) {
            first = false;
            continue;
        }
        const uint32_t rc = decode_node(src, v);
        if (rc == ZQDATA_OK) {
            first = false;
            continue;
        }
        // The source ended at a field boundary: the later fields keep their template values.
        if (rc == ZQDATA_E_BIN_NO_BYTE) return first ? ZQDATA_E_BIN_EMPTY_MAP : ZQDATA_OK;
        if (outer) outer->setstate(src.rdstate());
        return rc;
    }
    return ZQDATA_OK;
}

uint32_t decode_map(byte_istream& in, zq_data& v) {
    ordered_map& m = v.as_map();
    if (m.entry_count() == 0) return ZQDATA_E_BIN_EMPTY_MAP;
    if (v.has_flag(ZQDATA_BIN_NO_STRUCT_SIZE)) return decode_fields(in, m, nullptr);
    // The whole block is consumed first: surplus bytes after the last field are skipped.
    uint32_t size;
    if (uint32_t rc = read_length(in, size)) return rc;
    if (size == 0) return ZQDATA_E_BIN_EMPTY_MAP;
    std::string_view block = in.take(size);
    if (block.size() < size) return ZQDATA_E_STREAM;
    byte_istream fields(block);
    return decode_fields(fields, m, &in);
}

uint32_t decode_node(byte_istream& in, zq_data& v) {
    switch (v.type) {
    case ZQDATA_STR:
        return decode_string(in, v);
    case ZQDATA_INT:
        return decode_int(in, v, v.subtype);
    case ZQDATA_LIST:
        return decode_list(in, v);
    case ZQDATA_MAP:
        return decode_map(in, v);
    default:
        return ZQDATA_E_SHAPE;
    }
}

} // namespace

// ---- public entry points ----

uint32_t read_fixed(byte_istream& in, uint8_t& out, uint8_t max) { return read_le(in, out, max); }
uint32_t read_fixed(byte_istream& in, int8_t& out, int8_t max) { return read_le(in, out, max); }
uint32_t read_fixed(byte_istream& in, uint16_t& out, uint16_t max) { return read_le(in, out, max); }
uint32_t read_fixed(byte_istream& in, int16_t& out, int16_t max) { return read_le(in, out, max); }
uint32_t read_fixed(byte_istream& in, uint32_t& out, uint32_t max) { return read_le(in, out, max); }
uint32_t read_fixed(byte_istream& in, int32_t& out, int32_t max) { return read_le(in, out, max); }
uint32_t read_fixed(byte_istream& in, uint64_t& out, uint64_t max) { return read_le(in, out, max); }
uint32_t read_fixed(byte_istream& in, int64_t& out, int64_t max) { return read_le(in, out, max); }

uint32_t read_counted_bytes(byte_istream& in, std::string& out) {
    uint32_t length;
    if (uint32_t rc = read_length(in, length)) return rc;
    if (in.good() && in.remaining() >= length) { // every byte is there
        out.assign(in.take(length));
        return ZQDATA_OK;
    }
    out.resize(length); // checked against the limit above before anything is reserved
    if (length == 0) return ZQDATA_OK;
    std::string_view bytes = in.take(length);
    if (!bytes.empty()) std::memcpy(&out[0], bytes.data(), bytes.size());
    return bytes.size() < length ? ZQDATA_E_STREAM : ZQDATA_OK;
}

uint32_t bin_size(const zq_data& v) { return node_size(v); }

uint32_t encode_bin(byte_ostream& out, const zq_data& v) { return bin_writer(out).write(v); }

uint32_t decode_bin(byte_istream& in, zq_data& v) { return decode_node(in, v); }

} // namespace zq::encoding
