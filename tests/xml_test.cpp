// The XML format: writer bytes, reader errors and results, chunk edges, round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "codec_test_support.h"
#include "codecs/limits.h"
#include "codecs/xml.h"
#include "value/zq_data.h"

using namespace zq::encoding;
using namespace zq::encoding::test_support;
using namespace std::string_literals;

namespace {

// The exact bytes the writer puts in front of a document, including the space before the closing
// mark, so the tests can add it to an expected body and compare whole outputs. It is 39 bytes
// long.
const std::string decl = R"(<?xml version="1.0" encoding="utf-8" ?>)";

// ---- tree builders ----

zq_data S(const std::string& s, data_subtype st = subtype_narrow) {
    // The subtype is assigned after set_text, so the one the caller asked for stands whatever that
    // call leaves behind. It decides how the writer treats the text, so the default of narrow
    // matters to the writer tests.
    zq_data v;
    v.set_text(s);
    v.subtype = st;
    return v;
}
// Wide text is what the reader yields for a string element not marked as Base64, so expected
// values for such elements are built with this rather than with S.
zq_data W(const std::string& s) { return S(s, subtype_wide); }
zq_data I(uint64_t n) {
    zq_data v;
    v.set_uint64(n);
    return v;
}
zq_data L(std::initializer_list<zq_data> items) {
    zq_data v;
    // Setting the type before the loop makes L({}) an empty list rather than a value left as NONE.
    // The items of an initializer list are const, so they are copied in with assign.
    v.set_type(ZQDATA_LIST);
    for (const zq_data& i : items) v.as_list().append().assign(i);
    return v;
}
zq_data M(std::initializer_list<std::pair<std::string, zq_data>> entries) {
    zq_data v;
    v.set_type(ZQDATA_MAP);
    // Entries go in by key in the order given, and that order is part of what same_tree compares.
    // A key listed twice would end up as one entry holding the later value.
    for (const auto& [k, x] : entries) v.map_item(k).assign(x);
    return v;
}

// Same type and content everywhere, map keys in the same order; subtypes are not compared.
::testing::AssertionResult same_tree(const zq_data& a, const zq_data& b) {
    // The types are compared first, because the accessors below are called on both values
    // according to the type of the first one.
    if (a.type != b.type)
        return ::testing::AssertionFailure() << "type " << a.type << " vs " << b.type;
    switch (a.type) {
    case ZQDATA_STR:
        if (a.get_string() != b.get_string())
            return ::testing::AssertionFailure()
                   << "text [" << a.get_string() << "] vs [" << b.get_string() << "]";
        break;
    case ZQDATA_INT:
        if (a.get_int() != b.get_int())
            return ::testing::AssertionFailure() << a.get_int() << " vs " << b.get_int();
        break;
    case ZQDATA_LIST:
        // Equal sizes have to be established before the loop, which indexes the second list with
        // positions taken from the first.
        if (a.size() != b.size()) return ::testing::AssertionFailure() << "list size";
        for (uint32_t i = 0; i < a.size(); ++i) {
            auto r = same_tree(*a.list()[i], *b.list()[i]);
            // The position is added while the recursion unwinds, so a message reads from the
            // inside out: a mismatch in the first element of a list held under key k ends in "at
            // [0] at key [k]".
            if (!r) return r << " at [" << i << "]";
        }
        break;
    case ZQDATA_MAP:
        // Comparing the ordered key lists does two jobs: it makes key order count, and it
        // guarantees that the find below meets an existing entry before its result is
        // dereferenced.
        if (key_list(a) != key_list(b)) return ::testing::AssertionFailure() << "key order";
        for (const ordered_map::entry& e : a.map()) {
            auto r = same_tree(*e.value(), **b.map().find(e.key()));
            if (!r) return r << " at key [" << e.key() << "]";
        }
        break;
    // Two NONE values have nothing beyond their type to compare. FailureKeepsWhatWasRead relies on
    // this for elements that were created but not filled.
    case ZQDATA_NONE:
        break;
    }
    return ::testing::AssertionSuccess();
}

// ---- codec helpers ----

std::string encode(const zq_data& v, bool compact, uint32_t expected_rc = ZQDATA_OK) {
    byte_ostream out;
    // A check of the EXPECT kind is needed because the ASSERT macros cannot be used in a function
    // that returns a value. It also lets the output written before a failure be returned, which
    // the Failures test inspects.
    EXPECT_EQ(encode_xml(out, v, compact), expected_rc);
    return out.str();
}

// The outcome of one decode: the return code, the count of bytes taken up to the end of the root
// element, and the target value. After a failure the count is 0, but the value may hold a partial
// tree.
struct decoded {
    uint32_t rc;
    size_t used;
    zq_data value;
};

// Decodes from an exact-size heap copy, so that over-reads show under AddressSanitizer.
decoded decode(const std::string& doc) {
    decoded d;
    // The code and the byte count come back as a pair and are unpacked here, while the tree is
    // written straight into d.value through the argument.
    std::tie(d.rc, d.used) = decode_exact(decode_xml, doc, d.value);
    return d;
}

std::string read_expected(const char* name) {
    return read_data_file("xml/" + std::string(name) + ".expected");
}

// A map holding one entry, INT 1, under the item element given.
std::string one_entry(const std::string& item_open) {
    // The argument has to be a complete opening tag, attributes included, since this helper
    // supplies the closing tags. The key is not escaped here, which lets the cases pass in
    // escaped, Base64 or invalid key text.
    return R"(<zq_data type="map">)" + item_open +
           R"(<zq_data type="int">1</zq_data></item></zq_data>)";
}

std::string str_element(const std::string& content, bool base64 = false) {
    // The content is inserted as it stands, so callers pass text that is already escaped or
    // encoded, or deliberately malformed. The s suffix makes the first operand a std::string; two
    // plain character pointers could not be joined with a plus sign.
    return R"(<zq_data type="str")"s + (base64 ? R"( encoding="base64")" : "") + ">" + content +
           "</zq_data>";
}

} // namespace

// ---- writer ----

TEST(XmlWriter, MapWithOneEntry) {
    zq_data v = M({{"a", S("x")}});
    const std::string compact = encode(v, true);
    EXPECT_EQ(compact, decl + R"(<zq_data type="map"><item key="a">)"
                              R"(<zq_data type="str">x</zq_data></item></zq_data>)");
    // The 39 bytes of the declaration plus 82 of body: 20 and 14 for the opening map and item
    // tags, 31 for the string element, 7 and 10 for the closing tags. The indented form below has
    // 14 bytes more.
    EXPECT_EQ(compact.size(), 121u);
    const std::string indented = encode(v, false);
    EXPECT_EQ(indented, read_expected("map_one_entry"));
    EXPECT_EQ(indented.size(), 135u);
}

TEST(XmlWriter, IndentedShapes) {
    // The compact output is spelled out beside each tree, while the indented output is kept in a
    // data file named by the first field. In the nested case the key is the bytes 6B 01, which
    // give awE= in Base64, and the narrow string with a line break gives YQpi.
    struct {
        const char* file;
        zq_data value;
        std::string compact_body;
    } cases[] = {
        {"empty_list", L({}), R"(<zq_data type="list"></zq_data>)"},
        {"empty_map", M({}), R"(<zq_data type="map"></zq_data>)"},
        {"list_in_map", M({{"l", L({I(1), S("two")})}}),
         R"(<zq_data type="map"><item key="l"><zq_data type="list"><zq_data type="int">1</zq_data>)"
         R"(<zq_data type="str">two</zq_data></zq_data></item></zq_data>)"},
        {"nested", L({M({{"k\x01", L({})}, {"e", M({})}}), L({S("a\nb")}), I(UINT64_MAX)}),
         R"(<zq_data type="list"><zq_data type="map"><item key="awE=" encoding="base64">)"
         R"(<zq_data type="list"></zq_data></item><item key="e"><zq_data type="map"></zq_data>)"
         R"(</item></zq_data><zq_data type="list"><zq_data type="str" encoding="base64">YQpi)"
         R"(</zq_data></zq_data><zq_data type="int">18446744073709551615</zq_data></zq_data>)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Both forms are written from the same tree, so a difference in one alone points at the
        // indentation and not at the content.
        EXPECT_EQ(encode(c.value, false), read_expected(c.file));
        EXPECT_EQ(encode(c.value, true), decl + c.compact_body);
    }
}

TEST(XmlWriter, Strings) {
    // The subtype picks the rule. With none or narrow, one control byte or one byte from 0x80 up
    // sends the whole string to Base64, so C3 A9 becomes w6k=. Wide text stays readable as long as
    // it is valid UTF-8 that XML allows. The byte 0x7F does not count as a control byte here.
    // Texts with a NUL need the s suffix, or they would end at it.
    struct {
        std::string text;
        data_subtype subtype;
        std::string element;
    } cases[] = {
        // Empty: never Base64.
        {"", subtype_none, str_element("")},
        {"", subtype_narrow, str_element("")},
        {"", subtype_wide, str_element("")},
        // Escapes.
        {"a<b&c", subtype_narrow, str_element("a&lt;b&amp;c")},
        {"<>&'\"", subtype_wide, str_element("&lt;&gt;&amp;&apos;&quot;")},
        {"a\x7F", subtype_narrow, str_element("a\x7F")},
        // Control bytes and bytes from 0x80 up: Base64 unless the string holds wide text.
        {"a\nb", subtype_none, str_element("YQpi", true)},
        {"a\tb", subtype_narrow, str_element("YQli", true)},
        {"a\0b"s, subtype_narrow, str_element("YQBi", true)},
        {"\xC3\xA9", subtype_narrow, str_element("w6k=", true)},
        {"a\nb", subtype_wide, str_element("a\nb")},
        {"a\tb\r", subtype_wide, str_element("a\tb\r")},
        {"<\xC3\xA9>", subtype_wide, str_element("&lt;\xC3\xA9&gt;")},
        {"\xF0\x9F\x98\x80\xEF\xBF\xBD\xC2\x85", subtype_wide,
         str_element("\xF0\x9F\x98\x80\xEF\xBF\xBD\xC2\x85")},
        // Wide text that XML cannot carry goes in Base64 as well.
        {"a\0b"s, subtype_wide, str_element("YQBi", true)},
        {"\x01", subtype_wide, str_element("AQ==", true)},
        {"\xFF", subtype_wide, str_element("/w==", true)},
        {"\xC0\xAF", subtype_wide, str_element("wK8=", true)},             // overlong
        {"\xED\xA0\x80", subtype_wide, str_element("7aCA", true)},         // surrogate
        {"\xEF\xBF\xBE", subtype_wide, str_element("77++", true)},         // U+FFFE
        {"\xF4\x90\x80\x80", subtype_wide, str_element("9JCAgA==", true)}, // above U+10FFFF
        {"a\xE2\x82", subtype_wide, str_element("YeKC", true)},            // cut short
    };
    for (const auto& c : cases) {
        // The texts contain NUL and bytes that are not valid UTF-8, so they are printed in escaped
        // form; the subtype is added because the same text appears under several of them.
        SCOPED_TRACE(testing::PrintToString(c.text) + " subtype " + std::to_string(c.subtype));
        EXPECT_EQ(encode(S(c.text, c.subtype), true), decl + c.element);
    }
}

TEST(XmlWriter, Integers) {
    zq_data signed8;
    // A signed value is written as the unsigned number of its own width: -1 in eight bits is 0xFF,
    // hence 255 and not 18446744073709551615.
    signed8.set_int8(-1);
    const std::pair<zq_data, std::string> cases[] = {
        {I(0), "0"},
        {I(UINT64_MAX), "18446744073709551615"},
        {signed8, "255"},
    };
    for (const auto& [v, digits] : cases)
        EXPECT_EQ(encode(v, true), decl + R"(<zq_data type="int">)" + digits + "</zq_data>");
}

TEST(XmlWriter, Keys) {
    // Keys carry no subtype and follow the rule for wide text: valid UTF-8, tabs and line breaks
    // stay as they are, and Base64 is used when XML cannot hold the bytes. The encoding mark then
    // sits on the item, because the value element has its own.
    const std::pair<std::string, std::string> cases[] = {
        {"", R"(<item key="">)"},
        {"a<b", R"(<item key="a&lt;b">)"},
        {"q\"", R"(<item key="q&quot;">)"},
        {"\xC3\xA9", "<item key=\"\xC3\xA9\">"},
        {"a\tb\n", "<item key=\"a\tb\n\">"},
        // Keys XML cannot carry go in Base64, marked on the item.
        {"a\x01", R"(<item key="YQE=" encoding="base64">)"},
        {"\xFF", R"(<item key="/w==" encoding="base64">)"},
        {"\0"s, R"(<item key="AA==" encoding="base64">)"},
    };
    for (const auto& [key, item] : cases) {
        SCOPED_TRACE(testing::PrintToString(key));
        zq_data v;
        v.map_item(key).set_uint64(1);
        EXPECT_EQ(encode(v, true), decl + R"(<zq_data type="map">)" + item +
                                       R"(<zq_data type="int">1</zq_data></item></zq_data>)");
    }
}

TEST(XmlWriter, Escape) {
    // Base64 here is chosen by byte value alone when it is allowed, as for narrow strings. When it
    // is not allowed, markup characters are still escaped but a control byte such as 0x01 passes
    // through, so the caller has to know beforehand that XML can carry the text.
    const struct {
        std::string text;
        bool base64_allowed;
        std::string out;
        bool base64;
    } cases[] = {
        {"", true, "", false},
        {"<>&'\"x", true, "&lt;&gt;&amp;&apos;&quot;x", false},
        {"a\x7F", true, "a\x7F", false},
        {"a\nb", true, "YQpi", true},
        {"\xC3\xA9", true, "w6k=", true},
        {"a\nb<", false, "a\nb&lt;", false},
        {"\xC3\xA9\x01", false, "\xC3\xA9\x01", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + (c.base64_allowed ? " allowed" : ""));
        std::string text = c.text;
        // This overload rewrites its argument in place and returns whether it used Base64, hence
        // the copy of the text above.
        EXPECT_EQ(xml_escape(text, c.base64_allowed), c.base64);
        EXPECT_EQ(text, c.out);
        // The flag starts as the opposite of the expected result, so the check below passes only
        // if the call really writes it, in the false case as well as the true one.
        bool used = !c.base64;
        EXPECT_EQ(xml_escape(std::string_view(c.text), c.base64_allowed, used), c.out);
        EXPECT_EQ(used, c.base64);
    }
}

TEST(XmlWriter, ListItemTypeIsNotWritten) {
    zq_data plain = L({I(1)});
    zq_data typed = L({I(1)});
    // The list carries a separate item type value beside its elements. Changing it on one of two
    // otherwise equal lists must leave both output forms unchanged.
    typed.as_list().item_type->set_uint64(7);
    EXPECT_EQ(encode(typed, true), encode(plain, true));
    EXPECT_EQ(encode(typed, false), encode(plain, false));
}

TEST(XmlWriter, Failures) {
    // NONE as the root: the declaration is already out.
    EXPECT_EQ(encode(zq_data(), true, ZQDATA_E_SHAPE), decl);
    // NONE inside a list: the elements before it are out.
    zq_data list = L({I(1), zq_data(), I(2)});
    // Writing stops at the NONE element: the integer 2 after it and the closing list tag are
    // missing. Output is not rolled back, so a caller has to discard what the stream received when
    // the code is not OK.
    EXPECT_EQ(encode(list, true, ZQDATA_E_SHAPE),
              decl + R"(<zq_data type="list"><zq_data type="int">1</zq_data>)");
    // A stream that is not good gets nothing.
    byte_ostream out;
    // The stream is put in the failed state before anything is written, and both entry points have
    // to notice this before their first byte, which the size of 0 confirms.
    out.setstate(stream_fail);
    EXPECT_EQ(encode_xml(out, I(1), true), ZQDATA_E_INVALID_ARG);
    EXPECT_EQ(encode_xml_node(out, I(1), 0, false), ZQDATA_E_INVALID_ARG);
    EXPECT_EQ(out.size(), 0u);
}

TEST(XmlWriter, FrameUsesTheRootsTrimFlag) {
    zq_data v = L({I(1)});
    // Setting the flag on the element while the root lacks it must still give the indented size,
    // as the length check below shows.
    v.as_list()[0]->set_flag(ZQDATA_XML_TRIM, true); // nested flags play no part
    uint32_t len = 0;
    // A call with no buffer and a length of 0 serves as a size query: it fails with the too-small
    // code but leaves the number of bytes needed in len.
    ASSERT_EQ(v.encode_to_buffer(nullptr, len), ZQDATA_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, encode(v, false).size());
    v.set_flag(ZQDATA_XML_TRIM, true);
    std::string buf(200, '\0');
    // The length goes in as the capacity and comes out as the number of bytes written. The compact
    // document takes 101 bytes, so 200 is enough, and the comparison has to cut the buffer to len.
    len = uint32_t(buf.size());
    ASSERT_EQ(v.encode_to_buffer(buf.data(), len), ZQDATA_OK);
    EXPECT_EQ(buf.substr(0, len), encode(v, true));
}

// ---- reader ----

TEST(XmlReader, Errors) {
    // Builds a chain in which e0 is text and each later entity refers to the one before it. The
    // loop includes the limit itself, so there is one declaration more than max_decode_depth. The
    // name e512 used below fits a limit of 512, and so does e511 in NestingLimit; a change of the
    // limit needs both adjusted.
    std::string many_entities = "<!DOCTYPE d [<!ENTITY e0 'x'>";
    for (uint32_t i = 1; i <= max_decode_depth; ++i)
        many_entities += "<!ENTITY e" + std::to_string(i) + " '&e" + std::to_string(i - 1) + ";'>";
    many_entities += "]>" + str_element("&e512;");

    // Names and values are matched with case: UTF-8, STR, Key and ZQ_DATA are all refused. The
    // order of checks shows in the item cases: a bare item as the root reports the missing key,
    // while a root item with a key reports that no map is open. An empty key counts as present.
    const struct {
        std::string doc;
        uint32_t code;
    } cases[] = {
        // Not well-formed, or ended before the root closed.
        {"", ZQDATA_E_XML_SYNTAX},
        {" \r\n", ZQDATA_E_XML_SYNTAX},
        {"<zq_data", ZQDATA_E_XML_SYNTAX},
        {R"(<zq_data type="int">1)", ZQDATA_E_XML_SYNTAX},
        {R"(<zq_data type="int">1</zq_data)", ZQDATA_E_XML_SYNTAX},
        {R"(<zq_data type="list"><zq_data type="int">1</zq_data>)", ZQDATA_E_XML_SYNTAX},
        {R"(<zq_data type="list"></zq_datax>)", ZQDATA_E_XML_SYNTAX},
        {str_element("&nope;"), ZQDATA_E_XML_SYNTAX},
        {str_element("\xFF"), ZQDATA_E_XML_SYNTAX},
        {str_element("\xEF\xBF\xBE"), ZQDATA_E_XML_SYNTAX},
        {str_element("\x01"), ZQDATA_E_XML_SYNTAX},
        {"plain text", ZQDATA_E_XML_SYNTAX},
        // A declaration naming another encoding.
        {R"(<?xml version="1.0" encoding="UTF-8"?><zq_data type="int">1</zq_data>)",
         ZQDATA_E_XML_ENCODING},
        {R"(<?xml version="1.0" encoding="latin1"?><zq_data type="int">1</zq_data>)",
         ZQDATA_E_XML_ENCODING},
        {R"(<?xml version="1.0" encoding="ISO-8859-1"?><zq_data type="int">1</zq_data>)",
         ZQDATA_E_XML_ENCODING},
        // No type, an unknown type, or a value left NONE.
        {"<zq_data>1</zq_data>", ZQDATA_E_SHAPE},
        {R"(<zq_data type="">1</zq_data>)", ZQDATA_E_SHAPE},
        {R"(<zq_data type="STR">1</zq_data>)", ZQDATA_E_SHAPE},
        {R"(<zq_data type="bool">1</zq_data>)", ZQDATA_E_SHAPE},
        {R"(<zq_data type="list"><zq_data/></zq_data>)", ZQDATA_E_SHAPE},
        {R"(<zq_data type="map"><item key="a"></item></zq_data>)", ZQDATA_E_SHAPE},
        // More entities than the nesting limit.
        {many_entities, ZQDATA_E_SHAPE},
        // An item where the open value is not a map.
        {R"(<item key="a"><zq_data type="int">1</zq_data></item>)", ZQDATA_E_XML_ITEM_NOT_MAP},
        {R"(<zq_data type="list"><item key="a"/></zq_data>)", ZQDATA_E_XML_ITEM_NOT_MAP},
        {R"(<zq_data type="str"><item key="a"/></zq_data>)", ZQDATA_E_XML_ITEM_NOT_MAP},
        {R"(<zq_data type="int"><item key=""/></zq_data>)", ZQDATA_E_XML_ITEM_NOT_MAP},
        // An item without a key.
        {"<item/>", ZQDATA_E_XML_ITEM_NO_KEY},
        {R"(<zq_data type="map"><item><zq_data type="int">1</zq_data></item></zq_data>)",
         ZQDATA_E_XML_ITEM_NO_KEY},
        {R"(<zq_data type="map"><item Key="a"/></zq_data>)", ZQDATA_E_XML_ITEM_NO_KEY},
        // Other element names.
        {R"(<ZQ_DATA type="int">1</ZQ_DATA>)", ZQDATA_E_XML_ELEMENT},
        {R"(<zq_Data type="int">1</zq_Data>)", ZQDATA_E_XML_ELEMENT},
        {"<foo/>", ZQDATA_E_XML_ELEMENT},
        {R"(<zq_data type="list"><x/></zq_data>)", ZQDATA_E_XML_ELEMENT},
        {R"(<zq_data type="map"><Item key="a"/></zq_data>)", ZQDATA_E_XML_ELEMENT},
        {R"(<zq_data type="str">a<b/></zq_data>)", ZQDATA_E_XML_ELEMENT},
    };
    for (const auto& c : cases) {
        // The entity document is many kilobytes long, so the trace shows just its beginning.
        SCOPED_TRACE(c.doc.substr(0, 120));
        decoded d = decode(c.doc);
        EXPECT_EQ(d.rc, c.code);
        EXPECT_EQ(d.used, 0u);
        // Through the frame: no used bytes are reported.
        zq_data v;
        // The length is both input and output, so it is set afresh for each case and must come
        // back as 0 after a failure. The empty document is tried through the decoder alone.
        uint32_t len = uint32_t(c.doc.size());
        if (len) {
            EXPECT_EQ(v.decode_from_buffer(c.doc.data(), len), c.code);
            EXPECT_EQ(len, 0u);
        }
    }
}

TEST(XmlReader, StreamNotGood) {
    zq_data v = I(5);
    byte_istream in(R"(<zq_data type="int">1</zq_data>)");
    in.setstate(stream_fail);
    EXPECT_EQ(decode_xml(in, v), ZQDATA_E_INVALID_ARG);
    // A stream that has already failed is turned away before the target is reset, so the old value
    // survives. This differs from an error met while parsing, where the target has been reset and
    // holds what was read.
    EXPECT_TRUE(v.equals_uint64(5));
}

TEST(XmlReader, Documents) {
    const std::string i42 = R"(<zq_data type="int">42</zq_data>)";
    // Integers are read leniently: leading space is skipped, reading stops at the first character
    // that is not a digit, and no digits give 0. Overflow is no error but wraps, so 2^64 + 1 reads
    // as 1 and -1 as the largest value. Base64 that cannot be decoded is kept as its literal text,
    // yet still gets the narrow subtype.
    const struct {
        std::string doc;
        zq_data expected;
        size_t used; // 0: the whole document
    } cases[] = {
        // Integers.
        {R"(<zq_data type="int"> 42 </zq_data>)", I(42), 0},
        {R"(<zq_data type="int">+7x9</zq_data>)", I(7), 0},
        {R"(<zq_data type="int">abc</zq_data>)", I(0), 0},
        {R"(<zq_data type="int">-1</zq_data>)", I(UINT64_MAX), 0},
        {R"(<zq_data type="int">18446744073709551615</zq_data>)", I(UINT64_MAX), 0},
        {R"(<zq_data type="int">18446744073709551617</zq_data>)", I(1), 0}, // modulo 2^64
        {R"(<zq_data type="int"/>)", I(0), 0},
        // Strings: entities, CDATA, character references, line ends.
        {str_element("a&amp;b&lt;&#x41;&#66;"), W("a&b<AB"), 0},
        {str_element("x<![CDATA[<&>]]>y"), W("x<&>y"), 0},
        {str_element("a\r\nb\rc"), W("a\nb\nc"), 0},
        {str_element(" \xC3\xA9 "), W(" \xC3\xA9 "), 0},
        {str_element(""), W(""), 0},
        {R"(<zq_data type="str"/>)", W(""), 0},
        // Base64: empty, wrapped, invalid (kept as it stood), other encodings are plain.
        {str_element("", true), S(""), 0},
        {str_element("YW\nJj", true), S("abc"), 0},
        {str_element("YQBi", true), S("a\0b"s), 0},
        {str_element("a b!", true), S("a b!"), 0},
        {R"(<zq_data type="str" encoding="BASE64">YQBi</zq_data>)", W("YQBi"), 0},
        // Keys: escapes, Base64, invalid Base64 kept, normalised white space.
        {one_entry(R"(<item key="a&lt;&quot;">)"), M({{"a<\"", I(1)}}), 0},
        {one_entry(R"(<item key="YQE=" encoding="base64">)"), M({{"a\x01", I(1)}}), 0},
        {one_entry(R"(<item key="*" encoding="base64">)"), M({{"*", I(1)}}), 0},
        {one_entry(R"(<item key="" encoding="base64">)"), M({{"", I(1)}}), 0},
        {"<zq_data type=\"map\"><item key=\"a\tb\nc\"><zq_data "
         "type=\"int\">1</zq_data></item></zq_data>",
         M({{"a b c", I(1)}}), 0},
        // Other forms a tool may write: single quotes, spaces, comments, empty-element tags,
        // extra attributes, declarations without or with other attributes, a byte order mark.
        {"<?xml version='1.0' encoding='utf-8' standalone='yes'?>\n<!-- c -->\n"
         "<zq_data type='map' x='1'>\n  <item key='k' y=\"2\">\n    <zq_data type='list'/>\n"
         "  </item>\n  <item key='m'><zq_data type='map'/></item>\n</zq_data>",
         M({{"k", L({})}, {"m", M({})}}), 0},
        {R"(<?xml version="1.0"?>)" + i42, I(42), 0},
        {"\xEF\xBB\xBF" + i42, I(42), 0},
        {"<?pi x?><zq_data type=\"list\"><?pi y?><zq_data type=\"int\">1</zq_data></zq_data>",
         L({I(1)}), 0},
        // Bytes after the root are not read.
        {i42 + "<garbage", I(42), i42.size()},
        {i42 + i42, I(42), i42.size()},
        {R"(<zq_data type="int"/>tail)", I(0), 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        decoded d = decode(c.doc);
        ASSERT_EQ(d.rc, ZQDATA_OK);
        // Zero can stand for the whole document because a successful decode takes at least the
        // root element. The explicit 21 is the length of the empty int element, which shows that
        // the tail after it is not counted.
        EXPECT_EQ(d.used, c.used ? c.used : c.doc.size());
        EXPECT_TRUE(same_tree(d.value, c.expected));
        // same_tree ignores subtypes, so the root's is checked here: wide for plain text, narrow
        // for an element marked as Base64. Integers come back as unsigned 64-bit however they were
        // written.
        if (d.value.type == ZQDATA_STR) {
            EXPECT_EQ(d.value.subtype, c.expected.subtype);
        } else if (d.value.type == ZQDATA_INT) {
            EXPECT_EQ(d.value.subtype, subtype_uint64);
        }
    }
}

TEST(XmlReader, TargetIsResetAndFrameReportsUsedBytes) {
    // The target starts as a map with an entry and a flag, so the test can tell what decoding
    // clears, the content, from what it leaves alone, the flags and the format.
    zq_data v = M({{"old", I(1)}});
    v.set_flag(ZQDATA_XML_TRIM, true);
    const std::string doc = R"(<zq_data type="list"><zq_data type="int">3</zq_data></zq_data>)";
    const std::string input = doc + "rest";
    uint32_t len = uint32_t(input.size());
    ASSERT_EQ(v.decode_from_buffer(input.data(), len), ZQDATA_OK);
    // The length goes in as 66, the 62 bytes of the document and 4 more, and comes out as 62. A
    // caller can use it to find where the following data begins.
    EXPECT_EQ(len, doc.size());
    EXPECT_TRUE(same_tree(v, L({I(3)})));
    EXPECT_TRUE(v.has_flag(ZQDATA_XML_TRIM)); // flags and format stay
    EXPECT_EQ(v.format, ZQDATA_FORMAT_XML);

    // The stream is read from its beginning wherever it stands.
    byte_istream in(input);
    // Position 10 lies inside the root tag, so a read that started there could not succeed.
    // Afterwards the stream stands just behind the root element, not at the end of the input.
    in.seek(10);
    zq_data w;
    ASSERT_EQ(decode_xml(in, w), ZQDATA_OK);
    EXPECT_EQ(in.tell(), doc.size());
}

TEST(XmlReader, DuplicateKeys) {
    const auto doc = [](const std::string& items) {
        return R"(<zq_data type="map">)" + items + "</zq_data>";
    };
    // Both arguments are inserted without escaping, so the value has to be a finished element and
    // the key must be plain text.
    const auto item = [](const std::string& key, const std::string& value) {
        return R"(<item key=")" + key + R"(">)" + value + "</item>";
    };
    const std::string list12 = R"(<zq_data type="list"><zq_data type="int">1</zq_data>)"
                               R"(<zq_data type="int">2</zq_data></zq_data>)";
    const std::string list3 = R"(<zq_data type="list"><zq_data type="int">3</zq_data></zq_data>)";
    const std::string map_a =
        R"(<zq_data type="map">)" + item("a", str_element("A")) + "</zq_data>";
    const std::string map_b = R"(<zq_data type="map">)" + item("b", str_element("B")) +
                              item("a", str_element("A2")) + "</zq_data>";
    // A repeated key merges when the old and the new value are both lists or both maps; in the
    // other cases here the later value replaces the earlier. The entry keeps its first place: k
    // stays before z. Merging also applies this inside the map, so a becomes A2 and still precedes
    // b, although the second map names b first.
    const struct {
        const char* name;
        std::string doc;
        zq_data expected;
    } cases[] = {
        {"string replaces string",
         doc(item("k", str_element("x")) + item("z", str_element("z")) +
             item("k", str_element("y"))),
         M({{"k", W("y")}, {"z", W("z")}})},
        {"integer replaces string",
         doc(item("k", str_element("x")) + item("k", R"(<zq_data type="int">5</zq_data>)")),
         M({{"k", I(5)}})},
        {"list appends to list",
         doc(item("k", list12) + item("z", str_element("z")) + item("k", list3)),
         M({{"k", L({I(1), I(2), I(3)})}, {"z", W("z")}})},
        {"string replaces list", doc(item("k", list12) + item("k", str_element("s"))),
         M({{"k", W("s")}})},
        {"list replaces string", doc(item("k", str_element("s")) + item("k", list3)),
         M({{"k", L({I(3)})}})},
        {"map adds to map", doc(item("k", map_a) + item("k", map_b)),
         M({{"k", M({{"a", W("A2")}, {"b", W("B")}})}})},
        {"list in list appends",
         doc(item("k", R"(<zq_data type="list">)" + list3 + "</zq_data>") +
             item("k", R"(<zq_data type="list">)" + list12 + "</zq_data>")),
         M({{"k", L({L({I(3)}), L({I(1), I(2)})})}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        decoded d = decode(c.doc);
        ASSERT_EQ(d.rc, ZQDATA_OK);
        EXPECT_EQ(d.used, c.doc.size());
        EXPECT_TRUE(same_tree(d.value, c.expected));
    }
}

// Maps of many keys, some repeated, beside siblings of other sizes at the same depth; lists
// nested in lists with maps between them.
TEST(XmlReader, ManyKeysAndNestedLists) {
    const auto item = [](const std::string& key, uint32_t n) {
        return R"(<item key=")" + key + R"("><zq_data type="int">)" + std::to_string(n) +
               "</zq_data></item>";
    };
    zq_data expected;
    expected.set_type(ZQDATA_LIST);
    std::string doc = R"(<zq_data type="list">)";
    // The sizes go up and down and include 0, so state kept from one map must not leak into the
    // next at the same depth. The expected tree is built in step with the text.
    for (uint32_t keys : {3u, 40u, 1u, 17u, 0u, 16u}) {
        zq_data& m = expected.as_list().append();
        m.set_type(ZQDATA_MAP);
        doc += R"(<zq_data type="map">)";
        for (uint32_t i = 0; i < keys; ++i) {
            doc += item("k" + std::to_string(i), i);
            m.map_item("k" + std::to_string(i)).set_uint64(i);
        }
        // Steps of seven repeat k0, k7, k14 and so on, so the map of 40 keys gets six repeats and
        // the empty one none. Each replaces the value where it stands: k7 ends as 1007 in its
        // original position.
        for (uint32_t i = 0; i < keys; i += 7) { // repeats, early and late in the map
            doc += item("k" + std::to_string(i), 1000 + i);
            m.map_item("k" + std::to_string(i)).set_uint64(1000 + i);
        }
        doc += "</zq_data>";
    }
    const std::string nested = R"(<zq_data type="list"><zq_data type="int">1</zq_data>)"
                               R"(<zq_data type="map"><item key="l"><zq_data type="list">)"
                               R"(<zq_data type="int">2</zq_data><zq_data type="list"/>)"
                               R"(</zq_data></item></zq_data><zq_data type="int">3</zq_data>)"
                               "</zq_data>";
    // The nested block is added twice, so the second copy is read after the first has opened and
    // closed lists at the same depths. The loop below adds two matching subtrees.
    doc += nested + nested + "</zq_data>";
    for (int k = 0; k < 2; ++k)
        expected.as_list().append().assign(L({I(1), M({{"l", L({I(2), L({})})}}), I(3)}));
    decoded d = decode(doc);
    ASSERT_EQ(d.rc, ZQDATA_OK);
    EXPECT_EQ(d.used, doc.size());
    EXPECT_TRUE(same_tree(d.value, expected));
}

// A failure leaves what was read before it in the target, the elements of every list still
// open included.
TEST(XmlReader, FailureKeepsWhatWasRead) {
    // Elements enter the tree when their tag opens, not when it closes. Key x is therefore present
    // with a NONE value when the bad element stops the reader, and an element without a type
    // leaves a NONE in its list. In the last case the input simply ends, and both inner lists are
    // still there.
    const struct {
        std::string doc;
        uint32_t code;
        zq_data expected;
    } cases[] = {
        {R"(<zq_data type="list"><zq_data type="int">1</zq_data><zq_data type="list">)"
         R"(<zq_data type="str">a</zq_data><zq_data type="map"><item key="k">)"
         R"(<zq_data type="int">2</zq_data></item><item key="x"><bad/>)",
         ZQDATA_E_XML_ELEMENT, L({I(1), L({W("a"), M({{"k", I(2)}, {"x", zq_data()}})})})},
        {R"(<zq_data type="list"><zq_data type="int">1</zq_data><zq_data/></zq_data>)",
         ZQDATA_E_SHAPE, L({I(1), zq_data()})},
        {R"(<zq_data type="list"><zq_data type="list"><zq_data type="int">1</zq_data>)"
         R"(</zq_data><zq_data type="list"><zq_data type="int">2</zq_data>)",
         ZQDATA_E_XML_SYNTAX, L({L({I(1)}), L({I(2)})})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        decoded d = decode(c.doc);
        EXPECT_EQ(d.rc, c.code);
        // The byte count stays 0 although part of the tree was delivered, so the return code, not
        // the value, tells whether the document was complete.
        EXPECT_EQ(d.used, 0u);
        EXPECT_TRUE(same_tree(d.value, c.expected));
    }
}

// Documents whose end tag, multi-byte character, entity or trailing bytes lie across the
// 1024-byte chunk edge, at every offset across it.
TEST(XmlReader, ChunkEdges) {
    const std::string open = R"(<zq_data type="str">)";
    const std::string close = "</zq_data>";
    const struct {
        const char* name;
        std::string piece; // as written
        std::string text;  // as read
    } pieces[] = {
        {"end tag", "", ""},
        {"two-byte character", "\xC3\xA9", "\xC3\xA9"},
        {"three-byte character", "\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"four-byte character", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"entity", "&amp;", "&"},
        {"character reference", "&#x20AC;", "\xE2\x82\xAC"},
        {"CDATA", "<![CDATA[<>]]>", "<>"},
        {"CR LF", "\r\n", "\n"},
    };
    for (const auto& p : pieces) {
        // The piece (or, for the end tag, the end tag itself) starts at every offset from
        // where it ends exactly at the edge to where it starts exactly at it.
        const size_t width = p.piece.empty() ? close.size() : p.piece.size();
        // For the closing tag of 10 bytes the start runs from 1014, where its last byte is the
        // last of the first chunk, to 1024, where its first byte opens the second. The starts
        // between them split it at each inner position.
        for (size_t start = 1024 - width; start <= 1024; ++start) {
            SCOPED_TRACE(std::string(p.name) + " at " + std::to_string(start));
            // The opening tag takes 20 bytes, so filling up to start puts the piece exactly at
            // that offset: 994 letters for a start of 1014.
            const std::string pad(start - open.size(), 'x');
            const std::string doc = open + pad + p.piece + close;
            // With a tail the parser is handed bytes beyond the root, in the same chunk or the
            // next. The reported count must still end at the closing tag and not at a chunk
            // boundary.
            for (const std::string& tail : {""s, "~trailing bytes"s}) {
                decoded d = decode(doc + tail);
                ASSERT_EQ(d.rc, ZQDATA_OK);
                EXPECT_EQ(d.used, doc.size());
                EXPECT_EQ(d.value.get_string(), pad + p.text);
            }
        }
    }
    // Whole documents of one and two chunks, and one byte more.
    for (size_t size : {1023u, 1024u, 1025u, 2048u, 2049u}) {
        SCOPED_TRACE(size);
        // The two tags take 30 bytes together, so a size of 1024 leaves 994 letters of text and
        // the closing tag ends exactly at the edge.
        const std::string doc = open + std::string(size - open.size() - close.size(), 'y') + close;
        decoded d = decode(doc);
        ASSERT_EQ(d.rc, ZQDATA_OK);
        EXPECT_EQ(d.used, size);
        // Cut one byte short, it never closes.
        EXPECT_EQ(decode(doc.substr(0, size - 1)).rc, ZQDATA_E_XML_SYNTAX);
    }
}

// A document past the size from which the parser's blocks are asked for in huge pages.
TEST(XmlReader, LargeDocument) {
    std::string text;
    // The text grows to at least 5 MiB, and its many ampersands make the escaped form longer
    // still, as one byte becomes five.
    for (uint32_t i = 0; text.size() < (size_t(5) << 20); ++i) text += std::to_string(i) + " & ";
    std::string escaped = text;
    // Escapes in place with Base64 switched off, so the element can be written without an encoding
    // mark and reads back as wide text.
    xml_escape(escaped, false);
    const std::string doc = R"(<zq_data type="list">)" + str_element(escaped) +
                            R"(<zq_data type="int">7</zq_data></zq_data>)";
    decoded d = decode(doc + "tail");
    ASSERT_EQ(d.rc, ZQDATA_OK);
    EXPECT_EQ(d.used, doc.size());
    EXPECT_TRUE(same_tree(d.value, L({W(text), I(7)})));
}

TEST(XmlReader, NestingLimit) {
    // Depth counts the lists alone. The leaf goes inside the innermost one, and the cases below
    // expect it to be accepted at the full limit, so a plain value does not use up a level.
    const auto lists = [](uint32_t depth, const std::string& leaf) {
        std::string doc;
        for (uint32_t i = 0; i < depth; ++i) doc += R"(<zq_data type="list">)";
        doc += leaf;
        for (uint32_t i = 0; i < depth; ++i) doc += "</zq_data>";
        return doc;
    };
    const auto maps = [](uint32_t depth) {
        std::string doc;
        // Counting from 1 leaves room for the innermost empty map, so the document has exactly the
        // given number of maps. The item elements between them are not levels of their own.
        for (uint32_t i = 1; i < depth; ++i) doc += R"(<zq_data type="map"><item key="k">)";
        doc += R"(<zq_data type="map"></zq_data>)";
        for (uint32_t i = 1; i < depth; ++i) doc += "</item></zq_data>";
        return doc;
    };
    const std::string leaf = R"(<zq_data type="int">1</zq_data>)";
    for (const std::string& doc :
         {lists(max_decode_depth, ""), lists(max_decode_depth, leaf), maps(max_decode_depth)}) {
        decoded d = decode(doc);
        ASSERT_EQ(d.rc, ZQDATA_OK);
        EXPECT_EQ(d.used, doc.size());
        // What decoded can be written and read again.
        decoded again = decode(encode(d.value, false));
        ASSERT_EQ(again.rc, ZQDATA_OK);
        EXPECT_TRUE(same_tree(again.value, d.value));
    }
    // One container over the limit is refused with or without a leaf. The document with 100000
    // lists has to end in the same error code instead of exhausting the stack.
    for (const std::string& doc :
         {lists(max_decode_depth + 1, ""), lists(max_decode_depth + 1, leaf),
          maps(max_decode_depth + 1), lists(100000, "")}) {
        decoded d = decode(doc);
        EXPECT_EQ(d.rc, ZQDATA_E_SHAPE);
        EXPECT_EQ(d.used, 0u);
    }
    // A second list under a key seen twice is no deeper than the first.
    const std::string twice = R"(<zq_data type="map"><item key="k">)" +
                              lists(max_decode_depth - 1, "") + R"(</item><item key="k">)" +
                              lists(max_decode_depth - 1, "") + "</item></zq_data>";
    // The outer map and max_decode_depth - 1 lists reach the limit exactly. The second value is
    // merged into the first, so a count that added up over both would refuse this document.
    EXPECT_EQ(decode(twice).rc, ZQDATA_OK);

    // Entities declared up to the limit still expand.
    std::string entities = "<!DOCTYPE d [<!ENTITY e0 'x'>";
    // The loop stops below the limit, so e0 to e511 make 512 declarations at a limit of 512, one
    // fewer than in the Errors test. Reading e511 follows the whole chain down to the text of e0.
    for (uint32_t i = 1; i < max_decode_depth; ++i)
        entities += "<!ENTITY e" + std::to_string(i) + " '&e" + std::to_string(i - 1) + ";'>";
    entities += "]>" + str_element("&e511;");
    decoded d = decode(entities);
    ASSERT_EQ(d.rc, ZQDATA_OK);
    EXPECT_EQ(d.value.get_string(), "x");
}

// ---- round trips ----

TEST(XmlRoundTrip, EveryShape) {
    // None of these trees holds a carriage return in plain wide text, or a tab or line break in a
    // key written plainly, because the parser would change those. The ones with control bytes go
    // out as Base64 and come back byte for byte.
    const zq_data trees[] = {
        S("plain"),
        S(""),
        W("wide \xC3\xA9 <&>'\""),
        S("bytes\0\x01\xFF\n"s),
        W("wide\0with control"s),
        W("\xFF not UTF-8"),
        I(0),
        I(42),
        I(uint64_t(1) << 63),
        I(UINT64_MAX),
        L({}),
        M({}),
        L({I(1), S("a"), L({}), M({})}),
        M({{"z", I(1)}, {"a", S("x")}, {"m", M({{"inner", L({I(2), I(3)})}})}}),
        M({{"", S("empty key")}, {"<&\"'>", I(1)}, {"\xC3\xA9", I(2)}}),
        M({{"ctl\x01", S("v")}, {"\xFF\xFE", L({})}, {"\0"s, I(3)}, {"ok", I(4)}}),
        L({L({L({M({{"deep", L({S("leaf")})}})}), L({})}), M({{"k", M({})}})}),
    };
    for (const zq_data& tree : trees) {
        for (bool compact : {true, false}) {
            const std::string doc = encode(tree, compact);
            SCOPED_TRACE(doc);
            decoded d = decode(doc);
            ASSERT_EQ(d.rc, ZQDATA_OK);
            EXPECT_EQ(d.used, doc.size());
            // same_tree names the place of a difference, while is_equal tests the value's own
            // comparison. Both have to hold even though the narrow text "plain" returns as wide,
            // so neither may depend on the subtype.
            EXPECT_TRUE(same_tree(d.value, tree));
            EXPECT_TRUE(d.value.is_equal(tree));
        }
    }
}

TEST(XmlRoundTrip, Subtypes) {
    // Text comes back as wide text, Base64 as bytes, integers as unsigned 64-bit.
    zq_data v = L({S("text"), S("bin\x01"), W("wide"), W("wide\x01"), I(5)});
    // The element is changed to a signed byte, so it is written as 254, and the reader, having no
    // record of the width or sign, returns 254 as an unsigned 64-bit integer.
    v.as_list()[4]->set_int8(-2);
    decoded d = decode(encode(v, true));
    ASSERT_EQ(d.rc, ZQDATA_OK);
    const list_type& items = d.value.list();
    EXPECT_EQ(items[0]->subtype, subtype_wide);
    EXPECT_EQ(items[1]->subtype, subtype_narrow);
    EXPECT_EQ(items[2]->subtype, subtype_wide);
    // This string went in as wide, but its control byte forced Base64, and the document does not
    // record why. It returns with the same bytes and the narrow subtype.
    EXPECT_EQ(items[3]->subtype, subtype_narrow);
    EXPECT_EQ(items[3]->get_string(), "wide\x01");
    EXPECT_EQ(items[4]->subtype, subtype_uint64);
    EXPECT_EQ(items[4]->get_int(), 254u);
}

TEST(XmlRoundTrip, WhiteSpaceXmlNormalises) {
    // Text XML can carry goes out as it is; the parser's end-of-line and attribute rules
    // then turn CR into LF in text and tab and line breaks into spaces in keys.
    zq_data v = M({{"a\tb\r\n", W("x\r\ny\rz\t")}});
    decoded d = decode(encode(v, false));
    ASSERT_EQ(d.rc, ZQDATA_OK);
    EXPECT_TRUE(same_tree(d.value, M({{"a b ", W("x\ny\nz\t")}})));
}
