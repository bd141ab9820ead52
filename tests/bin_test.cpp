// The binary format: exact bytes, template-driven decoding, its error codes and round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "base/errors.h"
#include "codec_test_support.h"
#include "codecs/bin.h"
#include "codecs/hex_base64.h"
#include "value/zq_data.h"

using namespace zq::encoding;
using namespace zq::encoding::test_support;

namespace {

// Bytes from a hex text with optional spaces: "02 00 00 00 78 79".
std::string hex(const char* text) {
    std::string out;
    auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (const char* p = text; *p; ++p) {
        if (*p == ' ') continue;
        out.push_back(char(digit(p[0]) * 16 + digit(p[1])));
        ++p;
    }
    return out;
}

// Builders work in place: copying a list replaces its item type by its first element.
zq_data& set_int(zq_data& v, int subtype, uint64_t n = 0) {
    v.set_uint64(n);
    v.subtype = data_subtype(subtype);
    return v;
}
zq_data& set_str(zq_data& v, const char* text, uint32_t flags = 0) {
    v.set_text(text);
    v.flags = flags;
    return v;
}
// A LIST whose item type is an INT of the subtype, with the given elements.
zq_data& set_int_list(zq_data& v, int subtype, std::vector<uint64_t> elements = {}) {
    list_type& l = v.as_list();
    set_int(*l.item_type, subtype);
    for (uint64_t n : elements) set_int(l.append(), subtype, n);
    return v;
}
// The record used throughout: a (INT subtype 6) then b (STR), in that key order.
zq_data& set_ab(zq_data& v, uint32_t flags = 0, uint64_t a = 7, const char* b = "keep") {
    set_int(v.map_item("a"), subtype_uint32, a);
    set_str(v.map_item("b"), b);
    v.flags = flags;
    return v;
}

struct result {
    uint32_t rc;
    size_t used;
};

// Decodes from an exact-size heap copy (no trailing NUL), so that ASan sees any over-read.
result decode(zq_data& v, const std::string& bytes) {
    auto [rc, used] = decode_exact(decode_bin, bytes, v);
    return {rc, used};
}

uint32_t encode(const zq_data& v, std::string& bytes) {
    byte_ostream out;
    uint32_t rc = encode_bin(out, v);
    bytes = out.str();
    return rc;
}

// A template of the same shape as src with blank payloads. A list gets one blank element and
// the same as item type, so that copies of the template (which take their first element as
// item type) can still grow.
void blank_of(const zq_data& src, zq_data& dst) {
    switch (src.type) {
    case ZQDATA_STR:
        set_str(dst, "");
        break;
    case ZQDATA_INT:
        set_int(dst, src.subtype);
        break;
    case ZQDATA_LIST:
        dst.as_list();
        if (src.list().size()) {
            blank_of(*src.list()[0], dst.as_list().append());
            blank_of(*src.list()[0], *dst.as_list().item_type);
        }
        break;
    case ZQDATA_MAP:
        for (const ordered_map::entry& e : src.map()) blank_of(*e.value(), dst.map_item(e.key()));
        break;
    default:
        break;
    }
    dst.flags = src.flags;
}

} // namespace

// ---- encoding ----

TEST(BinEncode, ExactBytes) {
    struct encode_case {
        const char* name;
        std::function<void(zq_data&)> build;
        const char* bytes;
    };
    const encode_case cases[] = {
        {"empty str", [](zq_data& v) { set_str(v, ""); }, "00000000"},
        {"str xy", [](zq_data& v) { set_str(v, "xy"); }, "02000000 7879"},
        {"str with NUL", [](zq_data& v) { v.set_text("a\0b", 3); }, "03000000 610062"},
        {"int8 -1", [](zq_data& v) { v.set_int8(-1); }, "FF"},
        {"uint8 200", [](zq_data& v) { set_int(v, 2, 200); }, "C8"},
        {"int16 -2", [](zq_data& v) { v.set_int16(-2); }, "FEFF"},
        {"uint16 0x1234", [](zq_data& v) { set_int(v, 4, 0x1234); }, "3412"},
        {"int32 -2", [](zq_data& v) { v.set_int32(-2); }, "FEFFFFFF"},
        {"uint32 1", [](zq_data& v) { set_int(v, 6, 1); }, "01000000"},
        {"machine int", [](zq_data& v) { set_int(v, 7, 0x01020304); }, "04030201"},
        {"machine uint", [](zq_data& v) { set_int(v, 8, 0xFFFFFFFF); }, "FFFFFFFF"},
        {"int64 -1", [](zq_data& v) { v.set_int64(-1); }, "FFFFFFFFFFFFFFFF"},
        {"uint64", [](zq_data& v) { v.set_uint64(0x0102030405060708); }, "0807060504030201"},
        // Only the low W bytes of the payload are written.
        {"uint8 of a wide payload", [](zq_data& v) { set_int(v, 2, 0x1FF); }, "FF"},
        {"subtype 0", [](zq_data& v) { set_int(v, 0, 5); }, ""},
        {"subtype 11 on an int", [](zq_data& v) { set_int(v, 11, 5); }, ""},
        {"list 1 2",
         [](zq_data& v) {
             set_int_list(v, 2, {1, 2});
         },
         "02000000 0102"},
        {"empty list", [](zq_data& v) { set_int_list(v, 2); }, "00000000"},
        {"list of lists",
         [](zq_data& v) {
             set_int_list(v.list_item(0), 2, {9});
             set_int_list(v.list_item(1), 2);
         },
         "02000000 01000000 09 00000000"},
        {"map a b", [](zq_data& v) { set_ab(v, 0, 1, "xy"); }, "0A000000 01000000 02000000 7879"},
        {"map a b without size", [](zq_data& v) { set_ab(v, ZQDATA_BIN_NO_STRUCT_SIZE, 1, "xy"); },
         "01000000 02000000 7879"},
        // S counts a nested map with or without its own prefix, by the nested map's own flag;
        // a flag on the root affects the root alone.
        {"nested map with size",
         [](zq_data& v) {
             set_int(v.map_item("x"), 2, 5);
             set_ab(v.map_item("m"), 0, 1, "xy");
         },
         "0F000000 05 0A000000 01000000 02000000 7879"},
        {"nested map without size",
         [](zq_data& v) {
             set_int(v.map_item("x"), 2, 5);
             set_ab(v.map_item("m"), ZQDATA_BIN_NO_STRUCT_SIZE, 1, "xy");
         },
         "0B000000 05 01000000 02000000 7879"},
        {"flag on the root only",
         [](zq_data& v) {
             set_ab(v.map_item("m"), 0, 1, "xy");
             v.flags = ZQDATA_BIN_NO_STRUCT_SIZE;
         },
         "0A000000 01000000 02000000 7879"},
        {"list of maps",
         [](zq_data& v) {
             set_ab(v.list_item(0), 0, 1, "");
             set_ab(v.list_item(1), ZQDATA_BIN_NO_STRUCT_SIZE, 2, "z");
         },
         "02000000 08000000 01000000 00000000 02000000 01000000 7A"},
        {"hex 0a1B", [](zq_data& v) { set_str(v, "0a1B", ZQDATA_BIN_HEX_STRING); },
         "02000000 0A1B"},
        {"hex empty", [](zq_data& v) { set_str(v, "", ZQDATA_BIN_HEX_STRING); }, "00000000"},
        {"hex field in a map",
         [](zq_data& v) { set_str(v.map_item("h"), "ff00", ZQDATA_BIN_HEX_STRING); },
         "06000000 02000000 FF00"},
        // The hex flag means nothing on a map or an int.
        {"hex flag on an int", [](zq_data& v) { set_int(v, 2, 1).flags = 0xFF; }, "01"},
    };
    for (const encode_case& c : cases) {
        SCOPED_TRACE(c.name);
        zq_data v;
        c.build(v);
        std::string bytes;
        EXPECT_EQ(encode(v, bytes), ZQDATA_OK);
        EXPECT_EQ(bytes, hex(c.bytes));
        EXPECT_EQ(bin_size(v), hex(c.bytes).size());
    }
}

TEST(BinEncode, Errors) {
    struct error_case {
        const char* name;
        std::function<void(zq_data&)> build;
        uint32_t code;
    };
    const error_case cases[] = {
        {"none", [](zq_data&) {}, ZQDATA_E_SHAPE},
        {"none in a list", [](zq_data& v) { v.list_item(1).set_uint8(1); }, ZQDATA_E_SHAPE},
        {"none in a map", [](zq_data& v) { v.map_item("a"); }, ZQDATA_E_SHAPE},
        {"empty map", [](zq_data& v) { v.as_map(); }, ZQDATA_E_BIN_EMPTY_MAP},
        {"nested empty map", [](zq_data& v) { v.map_item("a").as_map(); }, ZQDATA_E_BIN_EMPTY_MAP},
        {"hex odd length", [](zq_data& v) { set_str(v, "abc", ZQDATA_BIN_HEX_STRING); },
         ZQDATA_E_BIN_HEX},
        {"hex not a digit", [](zq_data& v) { set_str(v, "0g", ZQDATA_BIN_HEX_STRING); },
         ZQDATA_E_BIN_HEX},
        {"hex in a list element",
         [](zq_data& v) { set_str(v.list_item(0), "x", ZQDATA_BIN_HEX_STRING); }, ZQDATA_E_BIN_HEX},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.name);
        zq_data v;
        c.build(v);
        std::string bytes;
        EXPECT_EQ(encode(v, bytes), c.code);
    }
}

TEST(BinEncode, FailedOutputStream) {
    zq_data v;
    set_ab(v);
    byte_ostream out;
    out.setstate(stream_fail);
    EXPECT_EQ(encode_bin(out, v), ZQDATA_E_STREAM);
    EXPECT_EQ(out.size(), 0u);
}

TEST(BinEncode, SizeOfOddHexTextRoundsDown) {
    zq_data v;
    set_str(v, "abc", ZQDATA_BIN_HEX_STRING);
    EXPECT_EQ(bin_size(v), 5u);
    v.reset();
    EXPECT_EQ(bin_size(v), 0u);
}

// ---- decoding errors ----

namespace {
// Templates for the error table, by name.
const std::map<std::string, std::function<void(zq_data&)>> templates = {
    {"none", [](zq_data&) {}},
    {"str", [](zq_data& v) { set_str(v, "keep"); }},
    {"int0", [](zq_data& v) { set_int(v, 0); }},
    {"int11", [](zq_data& v) { set_int(v, 11); }},
    {"u8", [](zq_data& v) { set_int(v, subtype_uint8); }},
    {"u16", [](zq_data& v) { set_int(v, subtype_uint16); }},
    {"i64", [](zq_data& v) { set_int(v, subtype_int64); }},
    {"list_u8", [](zq_data& v) { set_int_list(v, subtype_uint8); }},
    {"list_u16", [](zq_data& v) { set_int_list(v, subtype_uint16); }},
    {"list_none", [](zq_data& v) { v.as_list(); }},
    {"list_int0", [](zq_data& v) { set_int_list(v, 0); }},
    {"list_str", [](zq_data& v) { set_str(*v.as_list().item_type, ""); }},
    {"ab", [](zq_data& v) { set_ab(v); }},
    {"ab_nosize", [](zq_data& v) { set_ab(v, ZQDATA_BIN_NO_STRUCT_SIZE); }},
    {"empty_map", [](zq_data& v) { v.as_map(); }},
    {"nested_nosize", // no prefixes: a (uint8), then m = {x (uint8)}
     [](zq_data& v) {
         set_int(v.map_item("a"), subtype_uint8);
         set_int(v.map_item("m").map_item("x"), subtype_uint8);
         v.map_item("m").flags = ZQDATA_BIN_NO_STRUCT_SIZE;
         v.flags = ZQDATA_BIN_NO_STRUCT_SIZE;
     }},
    {"list_field", // a (uint8), then l = list of uint8
     [](zq_data& v) {
         set_int(v.map_item("a"), subtype_uint8);
         set_int_list(v.map_item("l"), subtype_uint8);
     }},
};
} // namespace

TEST(BinDecode, Errors) {
    struct error_case {
        const char* bytes;
        const char* templ;
        uint32_t code;
        size_t used;
    };
    const error_case cases[] = {
        // A node the format cannot fill: NONE, or an INT without a width.
        {"", "none", ZQDATA_E_SHAPE, 0},
        {"01", "none", ZQDATA_E_SHAPE, 0},
        {"01", "int0", ZQDATA_E_SHAPE, 0},
        {"01", "int11", ZQDATA_E_SHAPE, 0},
        // Empty maps, empty blocks, and no field at all.
        {"01000000 01", "empty_map", ZQDATA_E_BIN_EMPTY_MAP, 0},
        {"00000000", "ab", ZQDATA_E_BIN_EMPTY_MAP, 4},
        {"", "ab_nosize", ZQDATA_E_BIN_EMPTY_MAP, 0},
        {"01", "nested_nosize", ZQDATA_E_BIN_EMPTY_MAP, 1},
        // A key of the key order without an entry (after the block is consumed).
        // Lengths, counts and block sizes above 65535.
        {"00000100", "str", ZQDATA_E_BIN_TOO_LONG, 4},
        {"00000100", "list_u8", ZQDATA_E_BIN_TOO_LONG, 4},
        {"FFFFFFFF", "list_u8", ZQDATA_E_BIN_TOO_LONG, 4},
        {"00000100", "ab", ZQDATA_E_BIN_TOO_LONG, 4},
        {"01000000 00000100", "list_str", ZQDATA_E_BIN_LIST_ELEMENT, 8},
        // Input that ends inside a number, a length, a string or a block.
        {"01", "u16", ZQDATA_E_STREAM, 1},
        {"010203", "i64", ZQDATA_E_STREAM, 3},
        {"0100", "str", ZQDATA_E_STREAM, 2},
        {"03000000 78", "str", ZQDATA_E_STREAM, 5},
        {"0A000000 01000000 02", "ab", ZQDATA_E_STREAM, 9},
        {"05000000 01000000 02", "ab", ZQDATA_E_STREAM, 9},
        {"01000000 02", "ab_nosize", ZQDATA_E_STREAM, 5},
        {"0100", "list_u8", ZQDATA_E_STREAM, 2},
        // No byte at all where a value starts.
        {"", "str", ZQDATA_E_BIN_NO_BYTE, 0},
        {"", "u8", ZQDATA_E_BIN_NO_BYTE, 0},
        {"", "list_u8", ZQDATA_E_BIN_NO_BYTE, 0},
        {"", "ab", ZQDATA_E_BIN_NO_BYTE, 0},
        // A list element failed, for whatever reason; a count beyond the bytes left fails at
        // once, after the count.
        {"01000000", "list_u8", ZQDATA_E_BIN_LIST_ELEMENT, 4},
        {"02000000 01", "list_u8", ZQDATA_E_BIN_LIST_ELEMENT, 4},
        {"FFFF0000 01", "list_u8", ZQDATA_E_BIN_LIST_ELEMENT, 4},
        {"02000000 0100", "list_u16", ZQDATA_E_BIN_LIST_ELEMENT, 6},
        {"01000000 01", "list_none", ZQDATA_E_BIN_LIST_ELEMENT, 4},
        {"02000000 0101", "list_int0", ZQDATA_E_BIN_LIST_ELEMENT, 4},
        {"02000000 01000000 41 05000000 42", "list_str", ZQDATA_E_BIN_LIST_ELEMENT, 14},
        {"08000000 01 04000000 010203", "list_field", ZQDATA_E_BIN_LIST_ELEMENT, 12},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(std::string(c.templ) + " <- " + c.bytes);
        zq_data v;
        templates.at(c.templ)(v);
        result r = decode(v, hex(c.bytes));
        EXPECT_EQ(r.rc, c.code) << error_message(r.rc);
        EXPECT_EQ(r.used, c.used);
    }
}

TEST(BinDecode, FixedWidthReaders) {
    // Signed numbers compare as signed, 64-bit ones as 64-bit; the bytes read stay.
    const std::string a_bytes = hex("FF");
    byte_istream a(a_bytes);
    int8_t i8 = 0;
    EXPECT_EQ(read_fixed(a, i8, int8_t(0)), ZQDATA_OK);
    EXPECT_EQ(i8, -1);
    const std::string b_bytes = hex("0B00");
    byte_istream b(b_bytes);
    uint16_t u16 = 0;
    EXPECT_EQ(read_fixed(b, u16, uint16_t(10)), ZQDATA_E_BIN_TOO_LONG);
    EXPECT_EQ(u16, 11);
    const std::string c_bytes = hex("FFFFFFFFFFFFFF7F");
    byte_istream c(c_bytes);
    int64_t i64 = 0;
    EXPECT_EQ(read_fixed(c, i64, INT64_MAX - 1), ZQDATA_E_BIN_TOO_LONG);
    EXPECT_EQ(i64, INT64_MAX);
    // A short read replaces the low bytes only.
    const std::string d_bytes = hex("AA");
    byte_istream d(d_bytes);
    uint32_t u32 = 0x11223344;
    EXPECT_EQ(read_fixed(d, u32, UINT32_MAX), ZQDATA_E_STREAM);
    EXPECT_EQ(u32, 0x112233AAu);
    EXPECT_EQ(read_fixed(d, u32, UINT32_MAX), ZQDATA_E_BIN_NO_BYTE);

    std::string s = "old";
    const std::string e_bytes = hex("00000000 01000000 41");
    byte_istream e(e_bytes);
    EXPECT_EQ(read_counted_bytes(e, s), ZQDATA_OK);
    EXPECT_EQ(s, "");
    EXPECT_EQ(read_counted_bytes(e, s), ZQDATA_OK);
    EXPECT_EQ(s, "A");
}

// A field that fails inside a block leaves the enclosing input failed too.
TEST(BinDecode, BlockFailureReachesTheInput) {
    zq_data v;
    set_ab(v);
    const std::string bytes = hex("05000000 01000000 02 FFFF");
    byte_istream in(bytes);
    EXPECT_EQ(decode_bin(in, v), ZQDATA_E_STREAM);
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(in.tell(), 9u);
    // An early end of a block is no failure of the input.
    set_ab(v);
    const std::string ok_bytes = hex("04000000 01000000 FF");
    byte_istream ok(ok_bytes);
    EXPECT_EQ(decode_bin(ok, v), ZQDATA_OK);
    EXPECT_TRUE(ok.good());
}

TEST(BinDecode, FrameReportsNoBytesUsedOnFailure) {
    zq_data v;
    set_ab(v);
    v.format = ZQDATA_FORMAT_BIN;
    const std::string bytes = hex("0A000000 01000000");
    uint32_t length = uint32_t(bytes.size());
    EXPECT_EQ(v.decode_from_buffer(bytes.data(), length), ZQDATA_E_STREAM);
    EXPECT_EQ(length, 0u);
}

// ---- decoding ----

TEST(BinDecode, Integers) {
    struct int_case {
        int subtype;
        const char* bytes;
        uint64_t payload;
        int subtype_after;
    };
    const int_case cases[] = {
        {1, "FF", 0xFF, 1},
        {2, "C8", 200, 2},
        {3, "FEFF", 0xFFFE, 3},
        {4, "3412", 0x1234, 4},
        {5, "FFFFFFFF", 0xFFFFFFFF, 5},
        {6, "01000000", 1, 6},
        {7, "04030201", 0x01020304, 5},
        {8, "FFFFFFFF", 0xFFFFFFFF, 6},
        {9, "FFFFFFFFFFFFFFFF", UINT64_MAX, 9},
        {10, "0807060504030201", 0x0102030405060708, 10},
    };
    for (const int_case& c : cases) {
        SCOPED_TRACE(c.subtype);
        zq_data v;
        set_int(v, c.subtype, 0xDEADBEEFDEADBEEF).flags = 0x3;
        result r = decode(v, hex(c.bytes) + "99");
        EXPECT_EQ(r.rc, ZQDATA_OK);
        EXPECT_EQ(r.used, hex(c.bytes).size());
        EXPECT_EQ(v.type, ZQDATA_INT);
        EXPECT_EQ(v.get_int(), c.payload);
        EXPECT_EQ(v.subtype, c.subtype_after);
        EXPECT_EQ(v.flags, 0x3u);
    }
}

TEST(BinDecode, PartialIntegerKeepsWhatWasRead) {
    zq_data v;
    set_int(v, subtype_uint, 0xFFFFFFFF);
    EXPECT_EQ(decode(v, hex("1234")).rc, ZQDATA_E_STREAM);
    EXPECT_EQ(v.get_int(), 0x3412u);
    EXPECT_EQ(v.subtype, subtype_uint32);
    set_int(v, subtype_int64, 9);
    EXPECT_EQ(decode(v, "").rc, ZQDATA_E_BIN_NO_BYTE);
    EXPECT_EQ(v.get_int(), 0u);
    EXPECT_EQ(v.type, ZQDATA_INT);
    set_int(v, 0, 9); // no width: the node is left alone
    EXPECT_EQ(decode(v, hex("01")).rc, ZQDATA_E_SHAPE);
    EXPECT_EQ(v.get_int(), 9u);
}

TEST(BinDecode, Strings) {
    zq_data v;
    set_str(v, "keep").flags = 0x1;
    result r = decode(v, hex("02000000 7879 FF"));
    EXPECT_EQ(r.rc, ZQDATA_OK);
    EXPECT_EQ(r.used, 6u);
    EXPECT_TRUE(v.equals_text("xy"));
    EXPECT_EQ(v.subtype, subtype_narrow);
    EXPECT_EQ(v.flags, 0x1u);

    r = decode(v, hex("00000000"));
    EXPECT_EQ(r.rc, ZQDATA_OK);
    EXPECT_EQ(v.get_string(), "");

    // Binary bytes survive unchanged; the subtype of the template stays.
    v.set_wide_text(u"w");
    EXPECT_EQ(decode(v, hex("03000000 00FF0A")).rc, ZQDATA_OK);
    EXPECT_EQ(v.get_string(), std::string("\0\xFF\n", 3));
    EXPECT_EQ(v.subtype, subtype_wide);

    // A short string keeps the new length and the bytes that came; no rollback.
    set_str(v, "keep");
    EXPECT_EQ(decode(v, hex("03000000 78")).rc, ZQDATA_E_STREAM);
    EXPECT_EQ(v.get_string(), "xee");
}

TEST(BinDecode, HexStrings) {
    zq_data v;
    set_str(v, "", ZQDATA_BIN_HEX_STRING);
    EXPECT_EQ(decode(v, hex("02000000 0A1B")).rc, ZQDATA_OK);
    EXPECT_EQ(v.get_string(), "0A1B");
    EXPECT_EQ(decode(v, hex("00000000")).rc, ZQDATA_OK);
    EXPECT_EQ(v.get_string(), "");
    // A failed read is not converted.
    EXPECT_EQ(decode(v, hex("02000000 41")).rc, ZQDATA_E_STREAM);
    EXPECT_EQ(v.get_string(), std::string("A\0", 2));

    // Lower-case text writes the same bytes and reads back in upper case.
    set_str(v, "0a1b", ZQDATA_BIN_HEX_STRING);
    std::string bytes;
    ASSERT_EQ(encode(v, bytes), ZQDATA_OK);
    EXPECT_EQ(bytes, hex("02000000 0A1B"));
    EXPECT_EQ(decode(v, bytes).rc, ZQDATA_OK);
    EXPECT_EQ(v.get_string(), "0A1B");
}

TEST(BinDecode, ListLengthFollowsTheCount) {
    zq_data v;
    set_int_list(v, subtype_uint8, {10, 11, 12, 13, 14});
    list_type& l = v.as_list();
    zq_data* first = l[0].get();
    result r = decode(v, hex("03000000 010203"));
    EXPECT_EQ(r.rc, ZQDATA_OK);
    EXPECT_EQ(r.used, 7u);
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0].get(), first); // decoded in place
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(l[i]->get_int(), i + 1);

    // One element in place, two deep copies of the item type appended and decoded: the
    // existing element keeps its own shape, the new ones take the item type's.
    v.reset();
    set_str(*v.as_list().item_type, "", ZQDATA_BIN_HEX_STRING);
    set_int(v.as_list().append(), subtype_uint16);
    r = decode(v, hex("03000000 3412 01000000 AB 00000000"));
    EXPECT_EQ(r.rc, ZQDATA_OK);
    EXPECT_EQ(r.used, 15u);
    const list_type& m = v.list();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0]->get_int(), 0x1234u);
    EXPECT_EQ(m[1]->get_string(), "AB");
    EXPECT_EQ(m[2]->get_string(), "");
    EXPECT_EQ(m[2]->flags, uint32_t(ZQDATA_BIN_HEX_STRING));
    EXPECT_EQ(m.item_type->get_string(), ""); // the item type itself is untouched

    // A count of 0 empties the list; the item type stays.
    r = decode(v, hex("00000000"));
    EXPECT_EQ(r.rc, ZQDATA_OK);
    EXPECT_EQ(v.list().size(), 0u);
    EXPECT_EQ(v.list().item_type->type, ZQDATA_STR);
}

TEST(BinDecode, LargestCount) {
    zq_data v;
    set_int_list(v, subtype_uint8);
    std::string bytes = hex("FFFF0000") + std::string(65535, '\x05');
    result r = decode(v, bytes);
    EXPECT_EQ(r.rc, ZQDATA_OK);
    EXPECT_EQ(r.used, bytes.size());
    ASSERT_EQ(v.list().size(), 65535u);
    EXPECT_EQ(v.list()[65534]->get_int(), 5u);
}

// A count only claims elements: one beyond the bytes left cannot succeed, so it fails before
// any copy of the item type is made, and the list stays as it was.
TEST(BinDecode, CountBeyondTheInputBuildsNothing) {
    zq_data v;
    list_type& l = v.as_list();
    // A heavy item type: every copy would be a map of 200 strings.
    for (int i = 0; i < 200; ++i) set_str(l.item_type->map_item(std::to_string(i)), "x");
    set_int(l.append(), subtype_uint8, 42);
    result r = decode(v, hex("FFFF0000 010203"));
    EXPECT_EQ(r.rc, ZQDATA_E_BIN_LIST_ELEMENT);
    EXPECT_EQ(r.used, 4u);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0]->get_int(), 42u);

    // Inside a map block the bytes left are those of the block.
    zq_data m;
    set_int_list(m.map_item("l"), subtype_uint8, {7});
    set_int(m.map_item("z"), subtype_uint8);
    r = decode(m, hex("05000000 02000000 01 0203"));
    EXPECT_EQ(r.rc, ZQDATA_E_BIN_LIST_ELEMENT);
    EXPECT_EQ(r.used, 9u);
    EXPECT_EQ(m.map_item("l").list().size(), 1u);
    EXPECT_EQ(m.map_item("l").list()[0]->get_int(), 7u);
}

TEST(BinDecode, MapBlock) {
    // The whole record.
    zq_data v;
    set_ab(v);
    result r = decode(v, hex("0A000000 01000000 02000000 7879"));
    EXPECT_EQ(r.rc, ZQDATA_OK);
    EXPECT_EQ(r.used, 14u);
    EXPECT_EQ(v.map_item("a").get_int(), 1u);
    EXPECT_TRUE(v.map_item("b").equals_text("xy"));
    EXPECT_EQ(v.size(), 2u);

    // A block that ends after a: b keeps its template value.
    set_ab(v);
    r = decode(v, hex("04000000 01000000 FF"));
    EXPECT_EQ(r.rc, ZQDATA_OK);
    EXPECT_EQ(r.used, 8u);
    EXPECT_EQ(v.map_item("a").get_int(), 1u);
    EXPECT_TRUE(v.map_item("b").equals_text("keep"));

    // An INT at which the block ends is set to 0.
    v.reset();
    set_int(v.map_item("a"), subtype_uint32, 9);
    set_int(v.map_item("b"), subtype_uint, 9);
    set_str(v.map_item("c"), "keep");
    r = decode(v, hex("04000000 01000000"));
    EXPECT_EQ(r.rc, ZQDATA_OK);
    EXPECT_EQ(v.map_item("b").get_int(), 0u);
    EXPECT_EQ(v.map_item("b").subtype, subtype_uint32);
    EXPECT_TRUE(v.map_item("c").equals_text("keep"));

    // Surplus bytes in the block are skipped and counted as used.
    v.reset();
    set_ab(v);
    r = decode(v, hex("0E000000 01000000 02000000 7879 AABBCCDD 77"));
    EXPECT_EQ(r.rc, ZQDATA_OK);
    EXPECT_EQ(r.used, 18u);
    EXPECT_TRUE(v.map_item("b").equals_text("xy"));
}

TEST(BinDecode, MapWithoutSize) {
    // The input ends right after the first field.
    zq_data v;
    set_int(v.map_item("a"), subtype_uint8, 9);
    set_int(v.map_item("b"), subtype_uint16, 9);
    set_str(v.map_item("c"), "keep");
    v.flags = ZQDATA_BIN_NO_STRUCT_SIZE;
    result r = decode(v, hex("05"));
    EXPECT_EQ(r.rc, ZQDATA_OK);
    EXPECT_EQ(r.used, 1u);
    EXPECT_EQ(v.map_item("a").get_int(), 5u);
    EXPECT_EQ(v.map_item("b").get_int(), 0u);
    EXPECT_TRUE(v.map_item("c").equals_text("keep"));

    zq_data w;
    set_ab(w, ZQDATA_BIN_NO_STRUCT_SIZE);
    r = decode(w, hex("01000000"));
    EXPECT_EQ(r.rc, ZQDATA_OK);
    EXPECT_EQ(r.used, 4u);
    EXPECT_TRUE(w.map_item("b").equals_text("keep"));

    // Nested maps: the inner block ends early, then the outer block at a field boundary.
    zq_data n;
    set_ab(n.map_item("in"));
    set_int(n.map_item("x"), subtype_uint8, 9);
    set_str(n.map_item("y"), "keep");
    r = decode(n, hex("09000000 04000000 05000000 01 FF"));
    EXPECT_EQ(r.rc, ZQDATA_OK);
    EXPECT_EQ(r.used, 13u);
    EXPECT_EQ(n.map_item("in").map_item("a").get_int(), 5u);
    EXPECT_TRUE(n.map_item("in").map_item("b").equals_text("keep"));
    EXPECT_EQ(n.map_item("x").get_int(), 1u);
    EXPECT_TRUE(n.map_item("y").equals_text("keep"));
}

TEST(BinDecode, NoRollbackAfterFailure) {
    zq_data v;
    set_int(v.map_item("a"), subtype_uint8, 9);
    set_int_list(v.map_item("l"), subtype_uint8, {9, 9, 9});
    set_str(v.map_item("s"), "keep");
    // a decodes, the list shrinks to 2 and decodes, then s has one byte of its length.
    result r = decode(v, hex("08000000 01 02000000 05 06 03"));
    EXPECT_EQ(r.rc, ZQDATA_E_STREAM);
    EXPECT_EQ(r.used, 12u);
    EXPECT_EQ(v.map_item("a").get_int(), 1u);
    ASSERT_EQ(v.map_item("l").list().size(), 2u);
    EXPECT_EQ(v.map_item("l").list()[0]->get_int(), 5u);
    EXPECT_EQ(v.map_item("l").list()[1]->get_int(), 6u);
    EXPECT_TRUE(v.map_item("s").equals_text("keep"));
}

// ---- through the codec frame, and round trips ----

TEST(BinFrame, BufferEntryPoints) {
    zq_data v;
    v.set_format(ZQDATA_FORMAT_BIN);
    set_ab(v, 0, 1, "xy");
    uint32_t length = 0;
    EXPECT_EQ(v.encode_to_buffer(nullptr, length), ZQDATA_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 14u);
    std::vector<char> buf(length);
    EXPECT_EQ(v.encode_to_buffer(buf.data(), length), ZQDATA_OK);
    EXPECT_EQ(std::string(buf.data(), length), hex("0A000000 01000000 02000000 7879"));

    zq_data t;
    t.set_format(ZQDATA_FORMAT_BIN);
    set_ab(t);
    length = uint32_t(buf.size());
    EXPECT_EQ(t.decode_from_buffer(buf.data(), length), ZQDATA_OK);
    EXPECT_EQ(length, 14u);
    EXPECT_TRUE(t.is_equal(v));

    // Bytes after the value are neither read nor counted.
    zq_data n;
    n.set_format(ZQDATA_FORMAT_BIN);
    n.set_uint32(0);
    const std::string nine = hex("01020304 0506070809");
    length = uint32_t(nine.size());
    EXPECT_EQ(n.decode_from_buffer(nine.data(), length), ZQDATA_OK);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(n.get_int(), 0x04030201u);

    zq_data none;
    none.set_format(ZQDATA_FORMAT_BIN);
    EXPECT_EQ(none.encode_to_buffer(buf.data(), length), ZQDATA_E_SHAPE);
    EXPECT_EQ(none.decode_from_buffer(buf.data(), length), ZQDATA_E_SHAPE);
}

namespace {
// Every shape the format carries, built in place under one root.
std::vector<std::function<void(zq_data&)>> shapes() {
    return {
        [](zq_data& v) { set_str(v, ""); },
        [](zq_data& v) { v.set_text(std::string("bin\0\xFF", 5)); },
        [](zq_data& v) { set_str(v, "00FFA5", ZQDATA_BIN_HEX_STRING); },
        [](zq_data& v) { v.set_int8(-128); },
        [](zq_data& v) { v.set_int16(-1); },
        [](zq_data& v) { set_int(v, subtype_uint, 0x89ABCDEF); },
        [](zq_data& v) { v.set_int64(INT64_MIN); },
        [](zq_data& v) { v.set_uint64(UINT64_MAX); },
        [](zq_data& v) { set_int_list(v, subtype_uint8); },
        [](zq_data& v) {
            set_int_list(v, subtype_int32, {1, 0xFFFFFFFF, 3});
        },
        [](zq_data& v) {
            for (uint32_t i = 0; i < 3; ++i) set_int_list(v.list_item(i), subtype_uint16, {i, i});
        },
        [](zq_data& v) {
            for (uint32_t i = 0; i < 2; ++i) set_ab(v.list_item(i), 0, i, "s");
        },
        [](zq_data& v) { set_ab(v, 0, 5, "five"); },
        [](zq_data& v) { set_ab(v, ZQDATA_BIN_NO_STRUCT_SIZE, 5, ""); },
        [](zq_data& v) { // maps of maps, with and without prefixes, holding lists
            set_ab(v.map_item("m1"), ZQDATA_BIN_NO_STRUCT_SIZE, 1, "one");
            zq_data& m2 = v.map_item("m2");
            set_str(m2.map_item("h"), "DEAD", ZQDATA_BIN_HEX_STRING);
            set_ab(m2.map_item("deep").map_item("deeper"), 0, 2, "two");
            set_int_list(m2.map_item("l"), subtype_uint64, {1, 2});
            set_ab(m2.map_item("ml").list_item(0), ZQDATA_BIN_NO_STRUCT_SIZE, 3, "three");
            v.map_item("tail").set_int16(-3);
        },
    };
}
} // namespace

TEST(BinFrame, RoundTripEveryShape) {
    int index = 0;
    for (const auto& build : shapes()) {
        SCOPED_TRACE(index++);
        zq_data v;
        build(v);
        v.format = ZQDATA_FORMAT_BIN;
        uint32_t length = bin_size(v);
        std::vector<char> buf(length + 1);
        ASSERT_EQ(v.encode_to_buffer(buf.data(), length), ZQDATA_OK);
        EXPECT_EQ(length, bin_size(v));
        // The exact-size copy, for the decoder.
        exact_bytes exact(std::string_view(buf.data(), length));

        zq_data t;
        blank_of(v, t);
        t.format = ZQDATA_FORMAT_BIN;
        uint32_t used = length;
        ASSERT_GT(length, 0u); // 0 would mean "up to the first NUL" to the frame
        ASSERT_EQ(t.decode_from_buffer(exact.data(), used), ZQDATA_OK);
        EXPECT_EQ(used, length);
        EXPECT_TRUE(t.is_equal(v));
        std::string again;
        EXPECT_EQ(encode(t, again), ZQDATA_OK);
        EXPECT_EQ(again, std::string(buf.data(), length));
    }
}

// ---- new list elements ----

namespace {

// The decoding rules as they read, with the new elements of a list made as deep copies of the
// item type before any element is decoded: the results of the decoder, which builds new
// elements as it reads them, must be exactly these.
uint32_t reference_decode(byte_istream& in, zq_data& v);

uint32_t reference_length(byte_istream& in, uint32_t& n) {
    n = 0;
    return read_fixed(in, n, uint32_t(bin_max_length));
}

template <class T> uint32_t reference_int(byte_istream& in, zq_data& v, data_subtype after) {
    T n = 0;
    const uint32_t rc = read_fixed(in, n, std::numeric_limits<T>::max());
    v.set_uint64(uint64_t(std::make_unsigned_t<T>(n)));
    v.subtype = after;
    return rc;
}

uint32_t reference_fields(byte_istream& src, zq_data& v, byte_istream* outer) {
    bool first = true;
    for (const ordered_map::entry& e : v.map()) {
        const uint32_t rc = reference_decode(src, *e.value());
        if (rc == ZQDATA_OK) {
            first = false;
            continue;
        }
        if (rc == ZQDATA_E_BIN_NO_BYTE) return first ? ZQDATA_E_BIN_EMPTY_MAP : ZQDATA_OK;
        if (outer) outer->setstate(src.rdstate());
        return rc;
    }
    return ZQDATA_OK;
}

uint32_t reference_decode(byte_istream& in, zq_data& v) {
    switch (v.type) {
    case ZQDATA_STR: {
        std::string& text = v.as_string();
        if (!v.has_flag(ZQDATA_BIN_HEX_STRING)) return read_counted_bytes(in, text);
        uint32_t length;
        if (uint32_t rc = reference_length(in, length)) return rc;
        const std::string_view bytes = in.take(length);
        if (bytes.size() < length) {
            text.resize(length);
            std::copy(bytes.begin(), bytes.end(), text.begin());
            return ZQDATA_E_STREAM;
        }
        text = hex_encode(bytes);
        return ZQDATA_OK;
    }
    case ZQDATA_INT:
        switch (v.subtype) {
        case subtype_int8:
            return reference_int<int8_t>(in, v, subtype_int8);
        case subtype_uint8:
            return reference_int<uint8_t>(in, v, subtype_uint8);
        case subtype_int16:
            return reference_int<int16_t>(in, v, subtype_int16);
        case subtype_uint16:
            return reference_int<uint16_t>(in, v, subtype_uint16);
        case subtype_int32:
        case subtype_int:
            return reference_int<int32_t>(in, v, subtype_int32);
        case subtype_uint32:
        case subtype_uint:
            return reference_int<uint32_t>(in, v, subtype_uint32);
        case subtype_int64:
            return reference_int<int64_t>(in, v, subtype_int64);
        case subtype_uint64:
            return reference_int<uint64_t>(in, v, subtype_uint64);
        default:
            return ZQDATA_E_SHAPE;
        }
    case ZQDATA_LIST: {
        list_type& l = v.as_list();
        uint32_t count;
        if (uint32_t rc = reference_length(in, count)) return rc;
        if (count == 0) {
            l.clear();
            return ZQDATA_OK;
        }
        if (count > in.remaining()) return ZQDATA_E_BIN_LIST_ELEMENT;
        if (count != l.size()) l.resize(count, *l.item_type);
        for (uint32_t i = 0; i < count; ++i)
            if (reference_decode(in, *l[i]) != ZQDATA_OK) return ZQDATA_E_BIN_LIST_ELEMENT;
        return ZQDATA_OK;
    }
    case ZQDATA_MAP: {
        if (v.map().entry_count() == 0) return ZQDATA_E_BIN_EMPTY_MAP;
        if (v.has_flag(ZQDATA_BIN_NO_STRUCT_SIZE)) return reference_fields(in, v, nullptr);
        uint32_t size;
        if (uint32_t rc = reference_length(in, size)) return rc;
        if (size == 0) return ZQDATA_E_BIN_EMPTY_MAP;
        const std::string_view block = in.take(size);
        if (block.size() < size) return ZQDATA_E_STREAM;
        byte_istream fields(block);
        return reference_fields(fields, v, &in);
    }
    default:
        return ZQDATA_E_SHAPE;
    }
}

// Everything a tree holds, item types, format and flags included, as text.
std::string dump(const zq_data& v) {
    std::string s = std::to_string(v.type) + "/" + std::to_string(v.subtype) + "/" +
                    std::to_string(v.format) + "/" + std::to_string(v.flags) + ":";
    switch (v.type) {
    case ZQDATA_STR:
        return s + "'" + hex_encode(v.get_string()) + "'";
    case ZQDATA_INT:
        return s + std::to_string(v.get_int());
    case ZQDATA_LIST:
        s += "[";
        for (const auto& h : v.list()) s += dump(*h) + ",";
        return s + "|" + dump(*v.list().item_type) + "]";
    case ZQDATA_MAP:
        s += "{";
        for (const ordered_map::entry& e : v.map())
            s += std::string(e.key()) + "=" + dump(*e.value()) + ",";
        return s + "}";
    default:
        return s;
    }
}

struct byte_source {
    uint32_t seed;
    uint32_t next() { return (seed = seed * 1103515245u + 12345u) >> 8; }
};

void put_le(std::string& out, uint64_t v, size_t width) {
    for (size_t i = 0; i < width; ++i) out.push_back(char(v >> (8 * i)));
}

// Bytes of the shape the template expects, now and then short or with extra bytes in a block.
void write_for(const zq_data& t, byte_source& r, std::string& out) {
    switch (t.type) {
    case ZQDATA_STR: {
        const uint32_t n = r.next() % 5;
        put_le(out, n, 4);
        for (uint32_t i = 0; i < n; ++i) out.push_back(char('a' + r.next() % 26));
        break;
    }
    case ZQDATA_INT: {
        static const size_t widths[] = {0, 1, 1, 2, 2, 4, 4, 4, 4, 8, 8};
        if (uint32_t(t.subtype) <= 10)
            put_le(out, uint64_t(r.next()) << 20 | r.next(), widths[t.subtype]);
        break;
    }
    case ZQDATA_LIST: {
        const uint32_t n = r.next() % 4;
        put_le(out, n, 4);
        const list_type& l = t.list();
        for (uint32_t i = 0; i < n; ++i) write_for(i < l.size() ? *l[i] : *l.item_type, r, out);
        break;
    }
    case ZQDATA_MAP: {
        std::string fields;
        for (const ordered_map::entry& e : t.map()) {
            if (r.next() % 16 == 0) break; // the block or input ends at a field boundary
            write_for(*e.value(), r, fields);
        }
        if (r.next() % 8 == 0) fields += "\x01\x02";
        if (!t.has_flag(ZQDATA_BIN_NO_STRUCT_SIZE)) put_le(out, fields.size(), 4);
        out += fields;
        break;
    }
    default:
        break;
    }
}

// List templates whose new elements take every path: maps with and without prefixes, lists,
// NONE, integers without a width, empty maps, hex strings and indexed maps inside the item
// type, and lists that keep some elements of their own.
std::vector<std::function<void(zq_data&)>> list_templates() {
    auto record = [](zq_data& r) {
        set_int(r.map_item("id"), subtype_uint32, 9);
        set_int(r.map_item("k"), subtype_int8, 9);
        set_int(r.map_item("m"), subtype_int, 9);
        set_str(r.map_item("s"), "keep");
        set_str(r.map_item("h"), "ABCD", ZQDATA_BIN_HEX_STRING).subtype = subtype_wide;
        zq_data& pos = r.map_item("pos");
        set_int(pos.map_item("x"), subtype_int16, 9);
        set_int(pos.map_item("y"), subtype_uint64, 9);
        pos.flags = ZQDATA_BIN_NO_STRUCT_SIZE;
        pos.format = ZQDATA_FORMAT_JSON;
        set_int(r.map_item("tail"), subtype_uint8, 9).format = ZQDATA_FORMAT_INI;
        r.map_item("s").format = ZQDATA_FORMAT_BEN;
        r.format = ZQDATA_FORMAT_BIN;
    };
    return {
        [=](zq_data& v) { record(*v.as_list().item_type); },
        [=](zq_data& v) { // kept elements of another shape, then new records
            record(*v.as_list().item_type);
            set_str(v.as_list().append(), "own");
            set_ab(v.as_list().append());
        },
        [=](zq_data& v) { // a record without a prefix, holding a list and a record
            zq_data& item = *v.as_list().item_type;
            set_int(item.map_item("a"), subtype_uint16, 9);
            list_type& l = item.map_item("l").as_list();
            record(*l.item_type);
            set_int(l.append(), subtype_uint8, 1);
            record(item.map_item("r"));
            item.flags = ZQDATA_BIN_NO_STRUCT_SIZE;
        },
        [](zq_data& v) { // fields the format cannot fill
            zq_data& item = *v.as_list().item_type;
            set_int(item.map_item("a"), subtype_uint8, 9);
            item.map_item("none").flags = 0x40;
            set_int(item.map_item("w0"), 0, 9);
            item.map_item("empty").as_map();
        },
        [](zq_data& v) { // a map large enough for an index, and an empty map first
            zq_data& item = *v.as_list().item_type;
            for (int i = 0; i < 20; ++i)
                set_int(item.map_item("f" + std::to_string(i)), 1 + i % 10, 7);
            item.map_item("nested").map_item("e").as_map();
        },
        [](zq_data& v) { // lists of lists, and scalars
            list_type& inner = v.as_list().item_type->as_list();
            set_str(*inner.item_type, "x", ZQDATA_BIN_HEX_STRING);
            set_str(inner.append(), "y");
        },
        [](zq_data& v) { set_str(*v.as_list().item_type, "12", ZQDATA_BIN_HEX_STRING); },
        [](zq_data& v) { set_int(*v.as_list().item_type, subtype_uint, 3).flags = 0x9; },
        [](zq_data& v) { v.as_list().item_type->flags = 0x5; }, // NONE
    };
}

} // namespace

TEST(BinDecode, NewElementsAreCopiesOfTheItemTypeDecoded) {
    int index = 0;
    for (const auto& build : list_templates()) {
        SCOPED_TRACE(index++);
        zq_data shape;
        build(shape);
        byte_source r{uint32_t(index)};
        for (int round = 0; round < 40; ++round) {
            std::string bytes;
            write_for(shape, r, bytes);
            // Every prefix, and the whole with one byte changed.
            std::vector<std::string> inputs;
            for (size_t n = 0; n <= bytes.size(); ++n) inputs.push_back(bytes.substr(0, n));
            if (!bytes.empty()) {
                std::string changed = bytes;
                changed[r.next() % changed.size()] = char(r.next());
                inputs.push_back(changed);
            }
            for (const std::string& input : inputs) {
                zq_data expected, actual;
                build(expected);
                build(actual);
                exact_bytes copy(input);
                byte_istream ref_in(copy.data(), copy.size());
                const uint32_t ref_rc = reference_decode(ref_in, expected);
                byte_istream in(copy.data(), copy.size());
                const uint32_t rc = decode_bin(in, actual);
                ASSERT_EQ(rc, ref_rc) << hex_encode(input);
                ASSERT_EQ(in.tell(), ref_in.tell()) << hex_encode(input);
                ASSERT_EQ(in.rdstate(), ref_in.rdstate()) << hex_encode(input);
                ASSERT_EQ(dump(actual), dump(expected)) << hex_encode(input);
            }
        }
    }
}
