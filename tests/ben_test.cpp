// Bencoding format: exact encodings, decoding rules and errors, nesting limit, torrent files.
#include <gtest/gtest.h>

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
#include "codecs/ben.h"
#include "codecs/limits.h"
#include "value/zq_data.h"

using namespace zq::encoding;
using namespace zq::encoding::test_support;

namespace {

std::pair<uint32_t, std::string> encode(const zq_data& v) { return encode_with(encode_ben, v); }

std::pair<uint32_t, size_t> decode(const std::string& bytes, zq_data& target) {
    return decode_exact(decode_ben, bytes, target);
}

std::string describe(const zq_data& v) { return describe_tree(v, '"'); }

std::string read_file(const std::string& name) { return read_data_file("ben/" + name); }

// A byte string as bencoding writes it.
std::string ben_text(const std::string& s) { return std::to_string(s.size()) + ":" + s; }

std::string repeat(const std::string& s, size_t n) {
    std::string r;
    for (size_t i = 0; i < n; ++i) r += s;
    return r;
}

// Runs f on a new thread with the default stack, as a host's worker thread would.
template <class F> void on_default_thread(F f) { std::thread(f).join(); }

} // namespace

// ---- encoder ----

TEST(BenEncode, ExactBytes) {
    zq_data keys;
    keys.map_item("b").set_uint32(2);
    keys.map_item("a").set_text("xy");

    zq_data nested;
    nested.list_item(0).set_text(std::string("\0:e\xff", 4));
    nested.list_item(1).as_list();
    nested.list_item(2).map_item("").as_map();
    nested.list_item(3).set_int8(-1);
    nested.list_item(4).set_int32(-1);

    zq_data empty_str, empty_list, empty_map, big, wide;
    empty_str.set_text("");
    empty_list.as_list();
    empty_map.as_map();
    big.set_uint64(UINT64_MAX);
    wide.set_wide_text(u"\u00e9");

    const std::pair<const zq_data*, std::string> cases[] = {
        {&keys, "d1:bi2e1:a2:xye"}, // key order, never sorted
        {&nested, "l4:" + std::string("\0:e\xff", 4) + "led0:deei255ei4294967295ee"},
        {&empty_str, "0:"},
        {&empty_list, "le"},
        {&empty_map, "de"},
        {&big, "i18446744073709551615e"},
        {&wide, "2:\xc3\xa9"},
    };
    for (const auto& [v, bytes] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(encode(*v), std::make_pair(uint32_t(ZQDATA_OK), bytes));
    }
}

TEST(BenEncode, Failures) {
    zq_data none;
    zq_data none_inside;
    none_inside.list_item(0).set_uint8(1);
    none_inside.list_item(1); // NONE
    zq_data map;
    map.map_item("a").set_uint8(1);
    zq_data fine;
    fine.set_text("x");

    EXPECT_EQ(encode(none).first, ZQDATA_E_SHAPE);
    EXPECT_EQ(encode(none_inside).first, ZQDATA_E_SHAPE);

    byte_ostream failed;
    failed.setstate(stream_fail);
    EXPECT_EQ(encode_ben(failed, fine), ZQDATA_E_STREAM);
    EXPECT_EQ(encode_ben(failed, map), ZQDATA_E_STREAM);
}

TEST(BenEncode, TreesDeeperThanTheDecoderLimit) {
    const size_t depth = 100000;
    zq_data root;
    zq_data* node = &root;
    for (size_t i = 0; i < depth; ++i) node = &node->list_item(0);
    node->set_uint8(7);
    auto [rc, bytes] = encode(root);
    EXPECT_EQ(rc, ZQDATA_OK);
    EXPECT_EQ(bytes, repeat("l", depth) + "i7e" + repeat("e", depth));
}

// ---- decoder ----

TEST(BenDecode, Accepted) {
    const struct {
        std::string bytes;
        std::string tree;
        size_t used;
    } cases[] = {
        {"3:abcdef", "\"abc\"", 5},
        {"l i1e\ne", "[1]", 0},      // white space before tokens
        {"3: ab", "\" ab\"", 5},     // but not inside a string's bytes
        {"3 \t: abc", "\" ab\"", 7}, // or before its colon
        {" \t\n\v\f\r0:", "\"\"", 8},
        {"d1:ai1e1:ai2ee", "{a=2}", 14},
        {"d1:bi1e1:ai2e1:bi3ee", "{b=3,a=2}", 20}, // a repeated key keeps its place
        {"d0:0:e", "{=\"\"}", 6},
        {"d +1:ai1ee", "{a=1}", 10}, // a key's length is a signed number
        {"le", "[]", 2},
        {"de", "{}", 2},
        {"i18446744073709551615e", "18446744073709551615", 22},
        {"i007e", "7", 5},
        {"i 7 e", "7", 5},
        {"i+5e", "5", 4},
        {"i-1e", "18446744073709551615", 4}, // the extraction negates, as the standard one does
        {"i1ei2e", "1", 3},
        {"ll0:ed1:xle0:leee", "[[\"\"],{x=[],=[]}]", 0},
        {std::string("4:\0\n\x7f\xff", 6), std::string("\"\0\n\x7f\xff\"", 6), 6},
        {"i000000000000000000000000007e", "7", 0}, // leading zeros add no digits
        {"i000000000000000000018446744073709551615e", "18446744073709551615", 0},
        {"i-18446744073709551615e", "1", 0},
        {"000000000000000000003:abc", "\"abc\"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        zq_data v;
        auto [rc, used] = decode(c.bytes, v);
        EXPECT_EQ(rc, ZQDATA_OK);
        EXPECT_EQ(used, c.used ? c.used : c.bytes.size());
        EXPECT_EQ(describe(v), c.tree);
    }
}

TEST(BenDecode, Rejected) {
    const struct {
        std::string bytes;
        uint32_t code;
        size_t used;
    } cases[] = {
        // the input ends, a read fails or a number cannot be extracted
        {"", ZQDATA_E_STREAM, 0},
        {" \r\n", ZQDATA_E_STREAM, 3},
        {"4:abc", ZQDATA_E_STREAM, 5},
        {"10:abc", ZQDATA_E_STREAM, 6},
        {"3", ZQDATA_E_STREAM, 1},
        {"3:", ZQDATA_E_STREAM, 2},
        {"2147483647:x", ZQDATA_E_STREAM, 12}, // nothing is set aside for the claim
        {"2147483648:x", ZQDATA_E_STREAM, 10}, // beyond 32 bits, signed
        {"i", ZQDATA_E_STREAM, 1},
        {"ie", ZQDATA_E_STREAM, 1},
        {"i5", ZQDATA_E_STREAM, 2},
        {"i18446744073709551616e", ZQDATA_E_STREAM, 21},
        {"i000000000000000000018446744073709551616e", ZQDATA_E_STREAM, 40},
        {"00000000000000000002147483648:x", ZQDATA_E_STREAM, 29},
        {"l", ZQDATA_E_STREAM, 1},
        {"li1e", ZQDATA_E_STREAM, 4},
        {"d", ZQDATA_E_STREAM, 1},
        {"dxe", ZQDATA_E_STREAM, 1}, // a key must start with a number
        {"dl", ZQDATA_E_STREAM, 1},
        {"d-1:e", ZQDATA_E_STREAM, 4}, // a negative key length
        {"d-2147483648:e", ZQDATA_E_STREAM, 13},
        {"d3:ab", ZQDATA_E_STREAM, 5},
        {"d1:a", ZQDATA_E_STREAM, 4},
        {"d1:ai1e", ZQDATA_E_STREAM, 7},
        // a syntax error: no colon, no "e" after an integer, a byte that starts nothing
        {"3abc", ZQDATA_E_BEN_SYNTAX, 2},
        {"d1xi1ee", ZQDATA_E_BEN_SYNTAX, 3},
        {"d-1xe", ZQDATA_E_BEN_SYNTAX, 4},
        {"i12x", ZQDATA_E_BEN_SYNTAX, 4},
        {"i1 2e", ZQDATA_E_BEN_SYNTAX, 4},
        {"x", ZQDATA_E_BEN_SYNTAX, 1},
        {"e", ZQDATA_E_BEN_SYNTAX, 1},
        {"-1:a", ZQDATA_E_BEN_SYNTAX, 1},
        {"li1ex", ZQDATA_E_BEN_SYNTAX, 5},
        {"d1:a:e", ZQDATA_E_BEN_SYNTAX, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        zq_data v;
        EXPECT_EQ(decode(c.bytes, v), std::make_pair(c.code, c.used));
    }
}

TEST(BenDecode, FailureKeepsWhatWasBuilt) {
    const std::pair<std::string, std::string> cases[] = {
        {"li1ei2ex", "[1,2,none]"},
        {"d1:ai1e1:bl3:ab", "{a=1}"}, // an unfinished value makes no entry
        {"i99999999999999999999e", "0"},
        {"i12x", "0"},
    };
    for (const auto& [bytes, tree] : cases) {
        SCOPED_TRACE(bytes);
        zq_data v;
        v.set_text("old");
        EXPECT_NE(decode(bytes, v).first, ZQDATA_OK);
        EXPECT_EQ(describe(v), tree);
    }
}

// Lists and dictionaries past the size at which a map builds its index (the reader then
// appends a dictionary's keys unchecked and settles repeats at its end) read as any other:
// repeated keys keep their place and take the last value, lengths with a sign or white space
// before their colon still count, and failures leave what was built.
TEST(BenDecode, LargeListsAndDictionaries) {
    for (size_t n : {17, 40, 300}) {
        SCOPED_TRACE(n);
        std::string text = "d";
        std::vector<std::string> keys;
        for (size_t i = 0; i < n; ++i) {
            keys.push_back("key" + std::to_string(i));
            text += ben_text(keys.back()) + "i" + std::to_string(i) + "e";
        }
        text += "+4:odd1i1e 4 :odd2 i2e";
        keys.insert(keys.end(), {"odd1", "odd2"});
        for (size_t i = n; i-- > 0;) // again, from the last
            text += ben_text(keys[i]) + "li" + std::to_string(1000 + i) + "ee";
        zq_data v;
        EXPECT_EQ(decode(text + "e", v), std::make_pair(uint32_t(ZQDATA_OK), text.size() + 1));
        EXPECT_EQ(key_list(v), keys);
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(describe(v.map_item(keys[i])), "[" + std::to_string(1000 + i) + "]");

        EXPECT_EQ(decode(text + "5:freshli1e", v).first, ZQDATA_E_STREAM);
        EXPECT_EQ(key_list(v), keys); // an unfinished value makes no entry
        EXPECT_EQ(decode(text + "4:key0i99999999999999999999e", v).first, ZQDATA_E_STREAM);
        EXPECT_EQ(describe(v.map_item("key0")), "[1000]"); // nor replaces one
        EXPECT_EQ(decode(text + "4:key0" + repeat("l", 1000), v).first, ZQDATA_E_SHAPE);

        const std::string list = "l" + repeat("i7e", n) + " le 0:e";
        EXPECT_EQ(decode(list, v), std::make_pair(uint32_t(ZQDATA_OK), list.size()));
        EXPECT_EQ(v.size(), n + 2);
        EXPECT_EQ(decode("l" + repeat("i7e", n) + "x", v).first, ZQDATA_E_BEN_SYNTAX);
        EXPECT_EQ(v.size(), n + 1); // the element that failed stays, as NONE
    }
}

TEST(BenDecode, NestingLimit) {
    on_default_thread([] {
        const size_t limit = max_decode_depth;
        const std::string lists = repeat("l", limit) + repeat("e", limit);
        const std::string dicts = repeat("d1:k", limit - 1) + "de" + repeat("e", limit - 1);
        for (const std::string& bytes : {lists, dicts}) {
            zq_data v;
            EXPECT_EQ(decode(bytes, v), std::make_pair(uint32_t(ZQDATA_OK), bytes.size()));
            EXPECT_EQ(encode(v).second, bytes);
        }
        const std::string deeper[] = {
            repeat("l", limit + 1) + repeat("e", limit + 1),
            repeat("d1:k", limit) + "de" + repeat("e", limit),
            repeat("l", 100000),
        };
        for (const std::string& bytes : deeper) {
            zq_data v;
            EXPECT_EQ(decode(bytes, v).first, ZQDATA_E_SHAPE);
        }
    });
}

TEST(BenDecode, ThroughTheFrame) {
    zq_data v;
    v.set_format(ZQDATA_FORMAT_BEN);
    v.set_text("old");
    uint32_t length = 11;
    EXPECT_EQ(v.decode_from_buffer("d1:ali1eeeXYZ", length), ZQDATA_OK);
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(describe(v), "{a=[1]}");
    EXPECT_EQ(v.format, ZQDATA_FORMAT_BEN);

    char buf[16];
    length = sizeof buf;
    EXPECT_EQ(v.encode_to_buffer(buf, length), ZQDATA_OK);
    EXPECT_EQ(std::string(buf, length), "d1:ali1eee");
}

// ---- round trips and files of a torrent maker ----

TEST(BenRoundTrip, EveryShape) {
    zq_data root;
    root.map_item("z").set_text("");
    root.map_item("").set_uint64(UINT64_MAX);
    root.map_item("a").set_text(std::string("\0 \r\n:e\xff", 7));
    zq_data& l = root.map_item("list");
    l.list_item(0).as_list();
    l.list_item(1).as_map();
    l.list_item(2).set_uint16(65535);
    l.list_item(3).list_item(0).map_item("k").list_item(1).set_text("deep");
    l.list_item(3).list_item(0).map_item("k").list_item(0).set_uint8(0);
    zq_data scalars[3];
    scalars[0].set_text("only");
    scalars[1].set_uint32(0);
    scalars[2].as_list();

    for (const zq_data* v : {&root, &scalars[0], &scalars[1], &scalars[2]})
        expect_round_trip(encode_ben, decode_ben, *v);
}

TEST(BenFiles, TorrentsDecodeAndEncodeIdentically) {
    for (const char* name : {"single_file.torrent", "multi_file.torrent"}) {
        SCOPED_TRACE(name);
        const std::string bytes = read_file(name);
        zq_data v;
        ASSERT_EQ(decode(bytes, v), std::make_pair(uint32_t(ZQDATA_OK), bytes.size()));
        EXPECT_EQ(encode(v), std::make_pair(uint32_t(ZQDATA_OK), bytes));
    }
}

TEST(BenFiles, TorrentFields) {
    zq_data single;
    ASSERT_EQ(decode(read_file("single_file.torrent"), single).first, ZQDATA_OK);
    EXPECT_EQ(describe(single.lookup_item("announce")),
              "\"http://tracker.example.org:6969/announce\"");
    EXPECT_EQ(describe(single.lookup_item("comment")), "\"single file sample\"");
    EXPECT_FALSE(single.has_key("creation date"));
    zq_data& info = single.map_item("info");
    EXPECT_EQ(describe(info.lookup_item("name")), "\"sample.bin\"");
    EXPECT_EQ(describe(info.lookup_item("length")), "51200");
    EXPECT_EQ(describe(info.lookup_item("piece length")), "32768");
    EXPECT_EQ(info.lookup_item("pieces").size(), 2u * 20); // two SHA-1 digests, raw bytes

    zq_data multi;
    ASSERT_EQ(decode(read_file("multi_file.torrent"), multi).first, ZQDATA_OK);
    EXPECT_EQ(key_list(multi),
              (std::vector<std::string>{"announce", "announce-list", "comment", "created by",
                                        "creation date", "info", "url-list"}));
    EXPECT_EQ(describe(multi.lookup_item("announce-list")),
              "[[\"http://a.example.org/announce\"],"
              "[\"http://b.example.org/announce\",\"udp://c.example.org:80\"]]");
    EXPECT_EQ(multi.lookup_item("creation date").type, ZQDATA_INT);
    EXPECT_EQ(describe(multi.lookup_item("url-list")), "\"http://seed.example.org/album\"");
    zq_data& files = multi.map_item("info");
    EXPECT_EQ(describe(files.lookup_item("files")),
              "[{length=76800,path=[\"disc2\",\"two.bin\"]},{length=12,path=[\"one.txt\"]}]");
    EXPECT_EQ(describe(files.lookup_item("name")), "\"album\"");
    EXPECT_EQ(describe(files.lookup_item("piece length")), "65536");
    EXPECT_EQ(describe(files.lookup_item("private")), "1");
    EXPECT_EQ(describe(files.lookup_item("source")), "\"fixture\"");
    EXPECT_EQ(files.lookup_item("pieces").size(), 2u * 20);
}
