// INI sections format: encoding, decoding, merging, comments and files of a standard writer.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "base/byte_stream.h"
#include "base/errors.h"
#include "codec_test_support.h"
#include "codecs/ini.h"
#include "value/zq_data.h"

using namespace zq::encoding;
using namespace zq::encoding::test_support;

namespace {

std::pair<uint32_t, std::string> encode(const zq_data& v) { return encode_with(encode_ini, v); }

std::pair<uint32_t, size_t> decode(const std::string& bytes, zq_data& target) {
    return decode_exact(decode_ini, bytes, target);
}

// "[section]key=value;key=value;[section]...", in key order; "NONE" or "?" for other shapes.
std::string dump(const zq_data& v) {
    if (v.type == ZQDATA_NONE) return "NONE";
    if (v.type != ZQDATA_MAP) return "?";
    std::string s;
    for (const ordered_map::entry& se : v.map()) {
        const zq_data& sec = *se.value();
        s += "[" + std::string(se.key()) + "]";
        if (sec.type != ZQDATA_MAP) return s + "?";
        for (const ordered_map::entry& entry : sec.map()) {
            const zq_data& e = *entry.value();
            s += std::string(entry.key()) + "=" + (e.type == ZQDATA_STR ? e.get_string() : "?") +
                 ";";
        }
    }
    return s;
}

std::string read_file(const std::string& name) { return read_data_file("ini/" + name); }

} // namespace

// ---- encoder ----

TEST(IniEncode, ExactBytes) {
    zq_data one;
    one.map_item("s").map_item("a").set_text("x");
    one.map_item("s").map_item("b").set_uint32(5);
    auto [rc, text] = encode(one);
    EXPECT_EQ(rc, ZQDATA_OK);
    EXPECT_EQ(text, "[s]\r\na=x\r\nb=5\r\n\r\n");
    EXPECT_EQ(text.size(), 17u);

    zq_data two;
    two.map_item("empty").as_map();
    zq_data& s = two.map_item("main section");
    s.map_item(" k ").set_text(" v=w c ");
    s.map_item("big").set_uint64(UINT64_MAX);
    s.map_item("int8").set_int8(-1); // the payload's bits, unsigned
    s.map_item("none").set_text("");
    EXPECT_EQ(encode(two), std::make_pair(uint32_t(ZQDATA_OK),
                                          std::string("[empty]\r\n\r\n[main section]\r\n"
                                                      " k = v=w c \r\nbig=18446744073709551615\r\n"
                                                      "int8=255\r\nnone=\r\n\r\n")));

    zq_data empty;
    empty.as_map();
    EXPECT_EQ(encode(empty), std::make_pair(uint32_t(ZQDATA_OK), std::string()));
}

TEST(IniEncode, Errors) {
    struct {
        const char* name;
        zq_data v;
        uint32_t code;
    } cases[] = {
        // shapes the format cannot hold
        {"root none", {}, ZQDATA_E_SHAPE},
        {"root str", {}, ZQDATA_E_SHAPE},
        {"root list", {}, ZQDATA_E_SHAPE},
        {"section str", {}, ZQDATA_E_SHAPE},
        {"section none", {}, ZQDATA_E_SHAPE},
        {"entry list", {}, ZQDATA_E_SHAPE},
        {"entry map", {}, ZQDATA_E_SHAPE},
        {"entry none", {}, ZQDATA_E_SHAPE},
        // line breaks would add sections or entries
        {"section name lf", {}, ZQDATA_E_SHAPE},
        {"section name cr", {}, ZQDATA_E_SHAPE},
        {"key crlf", {}, ZQDATA_E_SHAPE},
        {"value lf", {}, ZQDATA_E_SHAPE},
        {"value cr", {}, ZQDATA_E_SHAPE},
    };
    int i = 1;
    cases[i++].v.set_text("[s]");
    cases[i++].v.as_list();
    cases[i++].v.map_item("s").set_text("a=1");
    cases[i++].v.map_item("s");
    cases[i++].v.map_item("s").map_item("a").as_list();
    cases[i++].v.map_item("s").map_item("a").as_map();
    cases[i++].v.map_item("s").map_item("a");
    cases[i++].v.map_item("s]\n[t").as_map();
    cases[i++].v.map_item("s\r").as_map();
    cases[i++].v.map_item("s").map_item("a\r\nb").set_text("1");
    cases[i++].v.map_item("s").map_item("a").set_text("1\n[admin]\nrole=root");
    cases[i++].v.map_item("s").map_item("a").set_text("1\r");
    ASSERT_EQ(i, int(std::size(cases)));
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(c.v).first, c.code);
    }
}

// The encoder refuses what the reader would read back otherwise or refuse; everything else
// it writes reads back as it was.
TEST(IniEncode, WhatIsWrittenReadsBackAsItWas) {
    struct {
        std::string section, key, value;
        bool written;
    } cases[] = {
        {"s", "k", "v", true},    {"[s", "k", "v", true},  {"s=#[", "k", "v", true},
        {"s", "k]#[", "v", true}, {"s", " #k", "v", true}, {"s", "k", "=v[]=", true},
        {"s", "k", "", true},     {"", "k", "v", false}, // [] is refused by the reader
        {"s]t", "k", "v", false},                        // the name ends at the first ]
        {"s", "", "v", false},                           // =v is refused by the reader
        {"s", "k=j", "v", false},                        // the key ends at the first =
        {"s", "#k", "v", false},                         // a comment
        {"s", "[k", "v", false},                         // a section
        {"s", "k", "v#c", false},                        // the value is cut at its last #
        {"s", "k", "#", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("[" + c.section + "] " + c.key + "=" + c.value);
        zq_data v;
        v.map_item(c.section).map_item(c.key).set_text(c.value);
        auto [rc, text] = encode(v);
        if (!c.written) {
            EXPECT_EQ(rc, ZQDATA_E_SHAPE);
            continue;
        }
        ASSERT_EQ(rc, ZQDATA_OK);
        zq_data back;
        ASSERT_EQ(decode(text, back), std::make_pair(uint32_t(ZQDATA_OK), text.size()));
        EXPECT_TRUE(back.is_equal(v)) << dump(back);
    }
    // An integer entry is checked by its key as well.
    zq_data n;
    n.map_item("s").map_item("k=").set_uint32(1);
    EXPECT_EQ(encode(n).first, ZQDATA_E_SHAPE);
}

// ---- decoder ----

TEST(IniDecode, Lines) {
    struct {
        std::string text;
        const char* expected;
    } cases[] = {
        {"", "NONE"},
        {"# only a comment\n\nno equals sign\n", "NONE"},
        {"[s]\r\na=x\r\nb=5\r\n\r\n", "[s]a=x;b=5;"},
        {"[s]\na=x\nb=5\n\n", "[s]a=x;b=5;"},
        {"[s]\na=x\nb=5", "[s]a=x;b=5;"},
        {"[s]\r\na=x # note\r\n", "[s]a=x ;"},
        {"[s]\nb=b#c#d\n", "[s]b=b#c;"},
        {"[s]\nb=#\n", "[s]b=;"},
        {"[s] extra text\na=1\n", "[s]a=1;"},
        {"[s]]\n[a=b]\n", "[s][a=b]"},
        {"[s]\nno equals\n\n a = 1\n", "[s] a = 1;"},
        {"[s]\n#a=1\n", "[s]"},
        {"[s]\na=\nc==b\n", "[s]a=;c==b;"},
        {"[s]\na\r=\rb\r\r\n", "[s]a=b;"},
        {"[\rs]\n", "[s]"},
        {"[s]\na=1\n[t]\nb=2\n[s]\nc=3\na=4\n", "[s]a=4;c=3;[t]b=2;"},
        {std::string("[s\0]\na=\0\xff\n", 10), nullptr}, // any bytes but the line ends
        // Lines longer than the reader's 16-byte steps, the marks in later steps.
        {"[a section name past sixteen bytes] and ] more\n"
         "a key past sixteen bytes=a # b # value that goes on past the next step #c#d\r\n"
         "key#with#hashes, long enough=v\n"
         "a key with a carriage return\r inside=value, long as well #\r\n",
         "[a section name past sixteen bytes]a key past sixteen bytes=a # b # value that goes "
         "on past the next step #c;key#with#hashes, long enough=v;a key with a carriage return "
         "inside=value, long as well ;"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        zq_data v;
        v.set_text("old");
        EXPECT_EQ(decode(c.text, v), std::make_pair(uint32_t(ZQDATA_OK), c.text.size()));
        EXPECT_EQ(dump(v), c.expected ? std::string(c.expected) : std::string("[s\0]a=\0\xff;", 9));
    }
}

// Large sections and many of them: keys repeated far apart, sections reopened, and lines with
// carriage returns inside among those read in place, against the tree built entry by entry.
TEST(IniDecode, LargeSectionsMatchTheEntriesAsRead) {
    std::string text;
    zq_data expected;
    auto section = [&](const std::string& name) {
        text += "[" + name + "]\n";
        expected.map_item(name).as_map();
    };
    auto entry = [&](const std::string& section_name, const std::string& key,
                     const std::string& value, bool carriage_return) {
        text += key + (carriage_return ? "\r=" : "=") + value + " # c\n";
        expected.map_item(section_name).map_item(key).set_text(value + " ");
    };
    for (int s = 0; s < 40; ++s) {
        const std::string name = "section" + std::to_string(s);
        section(name);
        const int entries = s % 10 == 3 ? 1000 : s % 5;
        for (int i = 0; i < entries; ++i)
            entry(name, "k" + std::to_string(i % 700), "v" + std::to_string(i), i % 97 == 5);
    }
    section("section13");
    for (int i = 0; i < 300; ++i) entry("section13", "k" + std::to_string(i * 3), "w", i == 150);
    zq_data v;
    ASSERT_EQ(decode(text, v), std::make_pair(uint32_t(ZQDATA_OK), text.size()));
    EXPECT_EQ(dump(v), dump(expected));
}

TEST(IniDecode, ValuesAreNarrowStrings) {
    zq_data v;
    ASSERT_EQ(decode("[s]\nb=5\n", v).first, ZQDATA_OK);
    const zq_data& b = **(*v.map().find("s"))->map().find("b");
    EXPECT_EQ(b.type, ZQDATA_STR);
    EXPECT_EQ(b.subtype, subtype_narrow);
    EXPECT_TRUE(b.equals_text("5"));
}

TEST(IniDecode, Errors) {
    struct {
        std::string text;
        uint32_t code;
        const char* kept; // what the target holds afterwards
    } cases[] = {
        {"[]\n", ZQDATA_E_SYNTAX, "NONE"},
        {"[\r]\n", ZQDATA_E_SYNTAX, "NONE"},
        {"[s\n", ZQDATA_E_SYNTAX, "NONE"},
        {"[s", ZQDATA_E_SYNTAX, "NONE"},
        {"a=1\n[s]\n", ZQDATA_E_SYNTAX, "NONE"},
        {"[s]\na=1\n=x\nb=2\n", ZQDATA_E_SYNTAX, "[s]a=1;"},
        {"[s]\na=1\n[t]\n[]\n", ZQDATA_E_SYNTAX, "[s]a=1;[t]"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        zq_data v;
        EXPECT_EQ(decode(c.text, v).first, c.code);
        EXPECT_EQ(dump(v), c.kept);
    }
}

TEST(IniDecode, FailedStreamLeavesTargetAlone) {
    zq_data v;
    v.set_text("keep");
    byte_istream in("[s]\na=1\n");
    in.setstate(stream_fail);
    EXPECT_EQ(decode_ini(in, v), ZQDATA_E_INVALID_ARG);
    EXPECT_TRUE(v.equals_text("keep"));
}

TEST(IniDecode, ThroughTheFrameUsesTheWholeInput) {
    zq_data v;
    ASSERT_TRUE(v.set_format(ZQDATA_FORMAT_INI));
    const char text[] = "[s]\na=1\nb=2";
    uint32_t len = sizeof text - 1;
    EXPECT_EQ(v.decode_from_buffer(text, len), ZQDATA_OK);
    EXPECT_EQ(len, sizeof text - 1);
    EXPECT_EQ(dump(v), "[s]a=1;b=2;");
}

TEST(Ini, RoundTrip) {
    zq_data v;
    v.map_item("empty").as_map();
    zq_data& s = v.map_item("s p a c e d");
    s.map_item(" key").set_text(" value with = and [x] ");
    s.map_item("n").set_uint32(42);
    s.map_item("utf8").set_text("caf\xc3\xa9");
    s.map_item("raw").set_text(std::string("\0\t\xff", 3));
    v.map_item("[odd=name#").map_item("k").set_text("");
    auto [rc, text] = encode(v);
    ASSERT_EQ(rc, ZQDATA_OK);
    zq_data back;
    ASSERT_EQ(decode(text, back), std::make_pair(uint32_t(ZQDATA_OK), text.size()));
    s.map_item("n").set_text("42"); // integers come back as strings
    EXPECT_TRUE(back.is_equal(v)) << dump(back);
    EXPECT_EQ(dump(back), dump(v));
}

// Files written by python3's configparser; see data/ini/README.md.
TEST(IniWriterFiles, DefaultLayout) {
    zq_data v;
    const std::string text = read_file("configparser_default.ini");
    ASSERT_EQ(decode(text, v), std::make_pair(uint32_t(ZQDATA_OK), text.size()));
    // The writer puts " = " between key and value; neither side is trimmed. The continuation
    // line of the two-line value holds no "=" and is skipped.
    EXPECT_EQ(dump(v), "[DEFAULT]timeout = 30;"
                       "[server]host = 127.0.0.1;port = 8080;name = main server;"
                       "[paths]root = /var/lib/app;empty = ;motto = caf\xc3\xa9 ol\xc3\xa9;"
                       "notes = first line;");
}

TEST(IniWriterFiles, CompactLayoutAndLineEnds) {
    const char* expected = "[Window]Width=640;Height=480;Title=Main window;"
                           "[Recent Files]File1=C:\\docs\\a.txt;File2=/home/user/b.txt;";
    for (const char* name : {"configparser_compact.ini", "configparser_compact_crlf.ini"}) {
        SCOPED_TRACE(name);
        zq_data v;
        const std::string text = read_file(name);
        ASSERT_EQ(decode(text, v), std::make_pair(uint32_t(ZQDATA_OK), text.size()));
        EXPECT_EQ(dump(v), expected);
        // Written again, it is the writer's file with CR LF line ends.
        EXPECT_EQ(encode(v).second, read_file("configparser_compact_crlf.ini"));
    }
}
