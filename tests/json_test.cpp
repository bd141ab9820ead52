// JSON format: exact encodings, the accept and reject rules, nesting limit, serializer files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/byte_stream.h"
#include "base/errors.h"
#include "codec_test_support.h"
#include "codecs/json.h"
#include "codecs/limits.h"
#include "value/zq_data.h"

using namespace zq::encoding;
using namespace zq::encoding::test_support;

namespace {

std::pair<uint32_t, std::string> encode(const zq_data& v) { return encode_with(encode_json, v); }

std::pair<uint32_t, size_t> decode(const std::string& bytes, zq_data& target) {
    return decode_exact(decode_json, bytes, target);
}

std::string describe(const zq_data& v) { return describe_tree(v, '\''); }

std::string read_file(const std::string& name) { return read_data_file("json/" + name); }

std::string repeat(const std::string& s, size_t n) {
    std::string r;
    for (size_t i = 0; i < n; ++i) r += s;
    return r;
}

// Runs f on a new thread with the default stack, as a host's worker thread would.
template <class F> void on_default_thread(F f) { std::thread(f).join(); }

} // namespace

// ---- encoder ----

TEST(JsonEncode, ExactBytes) {
    zq_data keys;
    keys.map_item("b").set_uint32(2);
    keys.map_item("a").set_text("x");

    zq_data nested;
    nested.list_item(0).set_text(std::string("\\n\0\x01\xff", 5));
    nested.list_item(1).as_list();
    nested.list_item(2).map_item("\n").as_map();
    nested.list_item(3).set_int8(-1);
    nested.list_item(4).list_item(0).set_int64(-1);

    zq_data empty_str, empty_list, empty_map, big, wide;
    empty_str.set_text("");
    empty_list.as_list();
    empty_map.as_map();
    big.set_uint64(UINT64_MAX);
    wide.set_wide_text(u"\u00e9");

    const std::pair<const zq_data*, std::string> cases[] = {
        {&keys, "{\"b\":2,\"a\":\"x\"}"}, // key order, never sorted
        {&nested, std::string("[\"\\n\0\x01\xff\",[],{\"\n\":{}},255,[18446744073709551615]]", 48)},
        {&empty_str, "\"\""},
        {&empty_list, "[]"},
        {&empty_map, "{}"},
        {&big, "18446744073709551615"},
        {&wide, "\"\xc3\xa9\""},
    };
    for (const auto& [v, bytes] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(encode(*v), std::make_pair(uint32_t(ZQDATA_OK), bytes));
    }
    EXPECT_EQ(encode(keys).second.size(), 15u);
}

TEST(JsonEncode, Failures) {
    zq_data quote;
    quote.list_item(0).set_text("a\"b");
    zq_data quote_key;
    quote_key.map_item("k\"").set_uint8(1);
    zq_data none;
    zq_data none_inside;
    none_inside.map_item("a").as_list();
    none_inside.map_item("b"); // NONE
    zq_data fine;
    fine.set_uint8(1);

    EXPECT_EQ(encode(quote).first, ZQDATA_E_UNEXPECTED_CONTENT);
    EXPECT_EQ(encode(quote_key).first, ZQDATA_E_UNEXPECTED_CONTENT);
    EXPECT_EQ(encode(none).first, ZQDATA_E_SHAPE);
    EXPECT_EQ(encode(none_inside).first, ZQDATA_E_SHAPE);

    byte_ostream failed;
    failed.setstate(stream_fail);
    EXPECT_EQ(encode_json(failed, fine), ZQDATA_E_STREAM);
    EXPECT_EQ(encode_json(failed, none_inside), ZQDATA_E_STREAM); // after the empty list
}

// Strings and keys are scanned for a quote a word at a time (long ones by the library): a
// quote at any place of texts of every length up to a few words and past 64 bytes is found,
// and bytes one off a quote (0x21, 0x23, 0xA2) are not taken for one.
TEST(JsonEncode, QuoteFoundAtEveryPosition) {
    for (size_t n = 1; n <= 72; ++n) {
        const std::string near(n, '\xA2');
        zq_data fine;
        fine.map_item(std::string(n, '#')).set_text(std::string(n, '!') + near);
        EXPECT_EQ(encode(fine).first, ZQDATA_OK) << n;
        for (size_t at = 0; at < n; ++at) {
            std::string text(n, 'x');
            text[at] = '"';
            zq_data str, key;
            str.set_text(text);
            key.map_item(text).set_uint8(1);
            EXPECT_EQ(encode(str).first, ZQDATA_E_UNEXPECTED_CONTENT) << n << " " << at;
            EXPECT_EQ(encode(key).first, ZQDATA_E_UNEXPECTED_CONTENT) << n << " " << at;
        }
    }
}

// Short texts are moved in whole words, from the string's buffer past its size and into the
// output past the text: the bytes written are exactly the text's, at every length, whatever lies
// in the buffer beyond it (here a quote, left behind by a longer text in the inline buffer and
// in a heap buffer alike), and what follows the text lands right after it.
TEST(JsonEncode, ShortTextsWriteExactlyTheirBytes) {
    for (size_t n = 0; n <= 17; ++n) {
        for (size_t before : {size_t(15), size_t(40)}) {
            SCOPED_TRACE(testing::Message() << n << " " << before);
            zq_data list;
            std::string expect = "[";
            for (int k = 0; k < 3; ++k) {
                std::string& text = list.as_list().append().as_string();
                text.assign(std::max(before, n + 2), '"');
                for (size_t i = 0; i < n; ++i) text[i] = char('a' + (i + k) % 26);
                text.resize(n);
                expect += (k ? ",\"" : "\"") + text + "\"";
            }
            list.as_list().append().set_uint8(7);
            EXPECT_EQ(encode(list).second, expect + ",7]");
        }
    }
}

TEST(JsonEncode, TreesDeeperThanTheDecoderLimit) {
    const size_t depth = 100000;
    zq_data root;
    zq_data* node = &root;
    for (size_t i = 0; i < depth; ++i) node = &node->map_item("a");
    node->set_uint8(7);
    auto [rc, text] = encode(root);
    EXPECT_EQ(rc, ZQDATA_OK);
    EXPECT_EQ(text, repeat("{\"a\":", depth) + "7" + repeat("}", depth));
}

// Erasing from a large map leaves dead slots in its entry array until it closes up: the walk
// passes over them, the first one included, and separates only the live entries.
TEST(JsonEncode, MapsWithErasedKeys) {
    for (const std::vector<int>& erased : std::vector<std::vector<int>>{{0}, {0, 1, 7}, {19}, {}}) {
        zq_data root;
        ordered_map& m = root.list_item(1).map_item("m").as_map();
        root.list_item(0).set_uint8(1);
        for (int k = 0; k < 20; ++k) m.get_or_create("k" + std::to_string(k)).set_uint32(k);
        for (int k : erased) ASSERT_TRUE(m.erase("k" + std::to_string(k)));
        root.list_item(2).set_uint8(2);
        std::string expect;
        for (int k = 0; k < 20; ++k)
            if (std::find(erased.begin(), erased.end(), k) == erased.end())
                expect += (expect.empty() ? "\"k" : ",\"k") + std::to_string(k) +
                          "\":" + std::to_string(k);
        EXPECT_EQ(encode(root).second, "[1,{\"m\":{" + expect + "}},2]");
    }
}

// ---- decoder ----

TEST(JsonDecode, Accepted) {
    const struct {
        std::string text;
        std::string tree;
        size_t used; // 0: all of it
    } cases[] = {
        {"007", "7", 0},
        {"18446744073709551615", "18446744073709551615", 0},
        {" \t\r\n5", "5", 0},
        {"1.5", "1", 1}, // a number ends before a point or an exponent
        {"12e3", "12", 2},
        {"[1,2]xyz", "[1,2]", 5},
        {"{\"a\":1}}", "{a=1}", 7},
        {"\"\"", "''", 0},
        {"\"a\\nb\\\"", "'a\\nb\\'", 0}, // no escapes: backslashes are bytes
        {std::string("\"\0\x01\n\x7f\xff\"", 7), std::string("'\0\x01\n\x7f\xff'", 7), 0},
        {"[]", "[]", 0},
        {"{}", "{}", 0},
        {"[1,]", "[1]", 0}, // a comma right before the bracket
        {"{\"a\":1,}", "{a=1}", 0},
        {"[ 1]", "[1]", 0},
        {"[1 ,2]", "[1,2]", 0},
        {"[1\n]", "[1]", 0},
        {"[[],{},\"\"]", "[[],{},'']", 0},
        {"{ \"a\" : [ 1 , 2 ] }", "{a=[1,2]}", 0},
        {"{\"b\":1,\"a\":2,\"b\":3}", "{b=3,a=2}", 0}, // a repeated key keeps its place
        {"{\"\n\":\"x\"}", "{\n='x'}", 0},
        {"000000000000000000000000000001", "1", 0}, // leading zeros add no digits
        {"0000000000000000000018446744073709551615", "18446744073709551615", 0},
        {"[9999999999999999999,10000000000000000000]", "[9999999999999999999,10000000000000000000]",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        zq_data v;
        auto [rc, used] = decode(c.text, v);
        EXPECT_EQ(rc, ZQDATA_OK);
        EXPECT_EQ(used, c.used ? c.used : c.text.size());
        EXPECT_EQ(describe(v), c.tree);
    }
}

TEST(JsonDecode, Rejected) {
    const struct {
        std::string text;
        uint32_t code;
        size_t used;
    } cases[] = {
        // the input ends before the value is complete, or a number cannot be extracted
        {"", ZQDATA_E_STREAM, 0},
        {" \n", ZQDATA_E_STREAM, 2},
        {"\"abc", ZQDATA_E_STREAM, 4},
        {"[", ZQDATA_E_STREAM, 1},
        {"[1", ZQDATA_E_STREAM, 2},
        {"[1,", ZQDATA_E_STREAM, 3},
        {"[1 ", ZQDATA_E_STREAM, 3},
        {"{", ZQDATA_E_STREAM, 1},
        {"{\"a\"", ZQDATA_E_STREAM, 4},
        {"{\"a\" ", ZQDATA_E_STREAM, 5},
        {"{\"a\":", ZQDATA_E_STREAM, 5},
        {"{\"a\":1", ZQDATA_E_STREAM, 6},
        {"18446744073709551616", ZQDATA_E_STREAM, 20},
        {"[99999999999999999999]", ZQDATA_E_STREAM, 21},
        {"[000000000000000000018446744073709551616]", ZQDATA_E_STREAM, 40},
        // a value that starts with a byte that cannot start one; a key that is no string
        {"-1", ZQDATA_E_SYNTAX, 1},
        {"true", ZQDATA_E_SYNTAX, 1},
        {"false", ZQDATA_E_SYNTAX, 1},
        {"null", ZQDATA_E_SYNTAX, 1},
        {"\v1", ZQDATA_E_SYNTAX, 1}, // JSON white space is tab, LF, CR and space only
        {",", ZQDATA_E_SYNTAX, 1},
        {":", ZQDATA_E_SYNTAX, 1},
        {"]", ZQDATA_E_SYNTAX, 1},
        {"}", ZQDATA_E_SYNTAX, 1},
        {"[ ]", ZQDATA_E_SYNTAX, 3},
        {"{ }", ZQDATA_E_SYNTAX, 3},
        {"[1, ]", ZQDATA_E_SYNTAX, 5},
        {"[,1]", ZQDATA_E_SYNTAX, 2},
        {"[1,,2]", ZQDATA_E_SYNTAX, 4},
        {"{1:2}", ZQDATA_E_SYNTAX, 2},
        {"{\"\":1}", ZQDATA_E_SYNTAX, 3},
        {"{[\"a\"]:1}", ZQDATA_E_SYNTAX, 6},
        // a stray byte after an element or entry, or between a key and its value
        {"[1 2]", ZQDATA_E_UNEXPECTED_CONTENT, 4},
        {"[1.5]", ZQDATA_E_UNEXPECTED_CONTENT, 3},
        {"[1e5]", ZQDATA_E_UNEXPECTED_CONTENT, 3},
        {"[1}", ZQDATA_E_UNEXPECTED_CONTENT, 3},
        {"[\"a\"\"b\"]", ZQDATA_E_UNEXPECTED_CONTENT, 5},
        {"{\"a\" 1}", ZQDATA_E_UNEXPECTED_CONTENT, 6},
        {"{\"a\",1}", ZQDATA_E_UNEXPECTED_CONTENT, 5},
        {"{\"a\":1 x}", ZQDATA_E_UNEXPECTED_CONTENT, 8},
        {"{\"a\":1]", ZQDATA_E_UNEXPECTED_CONTENT, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        zq_data v;
        EXPECT_EQ(decode(c.text, v), std::make_pair(c.code, c.used));
    }
}

// Strings are scanned for their closing quote a word at a time, then by the library: the quote
// is found at any place, and a string that runs to the end of the input (read from a buffer
// of its exact size) fails there.
TEST(JsonDecode, StringsOfEveryLength) {
    for (size_t n = 0; n <= 72; ++n) {
        const std::string text(n, '!'), key(n + 1, '#');
        SCOPED_TRACE(n);
        zq_data v;
        EXPECT_EQ(decode("\"" + text + "\"", v), std::make_pair(uint32_t(ZQDATA_OK), n + 2));
        EXPECT_TRUE(v.equals_text(text));
        EXPECT_EQ(decode("{\"" + key + "\":1}", v), std::make_pair(uint32_t(ZQDATA_OK), n + 7));
        EXPECT_EQ(key_list(v), std::vector<std::string>{key});
        EXPECT_EQ(decode("\"" + text, v), std::make_pair(uint32_t(ZQDATA_E_STREAM), n + 1));
        EXPECT_EQ(decode("{\"" + key, v), std::make_pair(uint32_t(ZQDATA_E_STREAM), n + 3));
    }
}

// Repeated keys in maps of every size, small ones and ones with an index: the first position
// stays and the last value wins, whichever keys share the reader's signature bits.
TEST(JsonDecode, RepeatedKeysInMapsOfEverySize) {
    for (size_t n : {2, 8, 16, 17, 70, 300, 3000}) {
        SCOPED_TRACE(n);
        std::string text = "{";
        std::vector<std::string> keys;
        for (size_t i = 0; i < n; ++i) {
            keys.push_back("key" + std::to_string(i));
            text += "\"" + keys.back() + "\":" + std::to_string(i) + ",";
        }
        for (size_t i = n; i-- > 0;) // again, from the last
            text += "\"" + keys[i] + "\":" + std::to_string(1000 + i) + ",";
        zq_data v;
        EXPECT_EQ(decode(text + "\"key0\":" + repeat("[", 3000), v).first, ZQDATA_E_SHAPE);
        EXPECT_EQ(key_list(v), keys);
        EXPECT_TRUE(v.map_item("key0").equals_uint64(1000)); // the failed value is not taken
        EXPECT_EQ(decode(text + "\"fresh\":[1,", v).first, ZQDATA_E_STREAM);
        EXPECT_EQ(key_list(v), keys); // nor does it make an entry
        EXPECT_EQ(decode(text + "}", v).first, ZQDATA_OK);
        EXPECT_EQ(key_list(v), keys);
        for (size_t i = 0; i < n; ++i)
            EXPECT_TRUE(v.map_item(keys[i]).equals_uint64(1000 + i)) << keys[i];
    }
}

// Large objects inside a large object (each past the size at which a map is indexed), repeated
// keys at both levels, and the maps afterwards found, erased from and appended to as any other.
TEST(JsonDecode, LargeObjectsInsideLargeObjects) {
    std::string text = "{";
    for (int i = 0; i < 30; ++i) {
        const std::string key = "outer key number " + std::to_string(i);
        std::string inner = "{";
        for (int k = 0; k < 40; ++k)
            inner += "\"i" + std::to_string(k) + "\":" + std::to_string(k) + ",";
        inner += "\"i3\":\"again\", \"i39\" : [ 1,2 ] }";
        text += "\"" + key + "\":" + inner + ",";
        if (i == 20) text += "\"outer key number 7\":\"overwritten\",";
    }
    text += "\"outer key number 29\":{\"i0\":5}}";
    zq_data v;
    ASSERT_EQ(decode(text, v).first, ZQDATA_OK);
    ASSERT_EQ(v.size(), 30u);
    EXPECT_EQ(key_list(v)[29], "outer key number 29");
    EXPECT_EQ(v.map_item("outer key number 7").get_string(), "overwritten");
    EXPECT_EQ(encode(v.map_item("outer key number 29")).second, "{\"i0\":5}");
    zq_data& inner = v.map_item("outer key number 3");
    ASSERT_EQ(inner.size(), 40u);
    EXPECT_EQ(key_list(inner)[3], "i3");
    EXPECT_EQ(inner.lookup_item("i3").get_string(), "again");
    EXPECT_EQ(encode(inner.lookup_item("i39")).second, "[1,2]");
    EXPECT_TRUE(inner.lookup_item("i38").equals_uint64(38));
    ordered_map& m = v.map_item("outer key number 4").as_map();
    EXPECT_TRUE(m.erase("i3"));
    EXPECT_FALSE(m.erase("i3"));
    m.get_or_create("i40").set_uint32(40);
    m.get_or_create("i0").set_uint32(100);
    EXPECT_EQ(m.key_count(), 40u);
    std::string key;
    ASSERT_TRUE(m.key_at(3, key));
    EXPECT_EQ(key, "i4");
    ASSERT_TRUE(m.key_at(39, key));
    EXPECT_EQ(key, "i40");
    EXPECT_TRUE(m.find("i0")->get()->equals_uint64(100));
}

TEST(JsonDecode, FailureKeepsWhatWasBuilt) {
    const std::pair<std::string, std::string> cases[] = {
        {"[1,2,x", "[1,2,none]"},      {"[1,[2", "[1,[2]]"},
        {"[[[7]", "[[[7]]]"}, // lists of one element, closed and not
        {"[[x", "[[none]]"},           {"[[7 x]]", "[[7]]"},
        {"{\"a\":1,\"b\":[", "{a=1}"}, // an unfinished value makes no entry
        {"99999999999999999999", "0"},
    };
    for (const auto& [text, tree] : cases) {
        SCOPED_TRACE(text);
        zq_data v;
        v.set_text("old");
        EXPECT_NE(decode(text, v).first, ZQDATA_OK);
        EXPECT_EQ(describe(v), tree);
    }
}

TEST(JsonDecode, NestingLimit) {
    on_default_thread([] {
        const size_t limit = max_decode_depth;
        const std::string arrays = repeat("[", limit) + repeat("]", limit);
        const std::string objects = repeat("{\"k\":", limit - 1) + "{}" + repeat("}", limit - 1);
        for (const std::string& text : {arrays, objects}) {
            zq_data v;
            EXPECT_EQ(decode(text, v), std::make_pair(uint32_t(ZQDATA_OK), text.size()));
            EXPECT_EQ(encode(v).second, text);
        }
        const std::string deeper[] = {
            repeat("[", limit + 1) + repeat("]", limit + 1),
            repeat("{\"k\":", limit) + "{}" + repeat("}", limit),
            repeat("{", 100000), // nesting through keys counts too
            repeat("[{\"k\":", 100000),
        };
        for (const std::string& text : deeper) {
            zq_data v;
            EXPECT_EQ(decode(text, v).first, ZQDATA_E_SHAPE);
        }
    });
}

TEST(JsonDecode, ThroughTheFrame) {
    zq_data v;
    v.set_format(ZQDATA_FORMAT_JSON);
    v.set_uint8(1);
    uint32_t length = 0; // up to the NUL
    EXPECT_EQ(v.decode_from_buffer("{\"name\":\"abc\"} ", length), ZQDATA_OK);
    EXPECT_EQ(length, 14u);
    EXPECT_EQ(describe(v), "{name='abc'}");
    EXPECT_EQ(v.format, ZQDATA_FORMAT_JSON);

    char buf[14];
    length = sizeof buf;
    EXPECT_EQ(v.encode_to_buffer(buf, length), ZQDATA_OK);
    EXPECT_EQ(std::string(buf, length), "{\"name\":\"abc\"}");
}

// ---- round trips and files of a standard serializer ----

TEST(JsonRoundTrip, EveryShape) {
    zq_data root;
    root.map_item("z").set_text("");
    root.map_item("max").set_uint64(UINT64_MAX);
    root.map_item("\x01\t\\").set_text(std::string("\0 \r\n\\u0041\xff", 11));
    zq_data& l = root.map_item("list");
    l.list_item(0).as_list();
    l.list_item(1).as_map();
    l.list_item(2).set_uint16(65535);
    l.list_item(3).list_item(0).map_item("k").list_item(1).set_text("deep");
    l.list_item(3).list_item(0).map_item("k").list_item(0).set_uint8(0);
    zq_data scalars[3];
    scalars[0].set_text("only");
    scalars[1].set_uint32(0);
    scalars[2].as_map();

    for (const zq_data* v : {&root, &scalars[0], &scalars[1], &scalars[2]})
        expect_round_trip(encode_json, decode_json, *v);
}

TEST(JsonFiles, SerializerOutputDecodesToItsFields) {
    const std::string config =
        "{name='sample service',port=8080,max=18446744073709551615,zero=0,"
        "tags=['alpha','beta',''],limits={cpu=4,memory=2048,paths=['/var/lib/app','C:/data']},"
        "empty_list=[],empty_map={},motto='caf\xc3\xa9 ol\xc3\xa9 \xe2\x9c\x93'}";
    const struct {
        const char* name;
        std::string tree;
        bool compact; // encodes back to the same bytes
        size_t unread;
    } files[] = {
        {"python_compact.json", config, true, 0},
        {"python_records.json",
         "[{id=1,label='item 1',parts=[1,1,[1]]},{id=2,label='item 2',parts=[2,4,[2]]},"
         "{id=3,label='item 3',parts=[3,9,[3]]}]",
         true, 0},
        {"python_indented.json", config, false, 1}, // the final line feed stays unread
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string text = read_file(f.name);
        zq_data v;
        EXPECT_EQ(decode(text, v), std::make_pair(uint32_t(ZQDATA_OK), text.size() - f.unread));
        EXPECT_EQ(describe(v), f.tree);
        if (f.compact) {
            EXPECT_EQ(encode(v), std::make_pair(uint32_t(ZQDATA_OK), text));
        }
    }
}
