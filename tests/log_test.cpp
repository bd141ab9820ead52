// Log rendering: node lines, per-node flags, indentation, keys, failures and utf8_to_ansi.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "ansi_code_page.h"
#include "base/byte_stream.h"
#include "base/errors.h"
#include "codec_test_support.h"
#include "codecs/log.h"
#include "value/zq_data.h"

using namespace zq::encoding;
using namespace zq::encoding::test_support;

namespace {

std::pair<uint32_t, std::string> render(const zq_data& v) {
    byte_ostream out;
    uint32_t rc = encode_log(out, v);
    return {rc, out.str()};
}

zq_data text(const std::string& bytes, data_subtype st = subtype_narrow, uint32_t flags = 0) {
    zq_data v;
    v.set_text(bytes);
    v.subtype = st;
    v.flags = flags;
    return v;
}

zq_data integer(uint64_t n, data_subtype st, uint32_t flags = 0) {
    zq_data v;
    v.set_uint64(n);
    v.subtype = st;
    v.flags = flags;
    return v;
}

std::string read_expected(const std::string& name) { return read_data_file("log/" + name); }

const std::string cafe = "caf\xc3\xa9";
const uint64_t localhost = 0x0100007F; // 127, 0, 0, 1 from the least significant byte up

} // namespace

TEST(LogRender, Scalars) {
    struct {
        const char* name;
        zq_data v;
        std::string expected;
    } cases[] = {
        {"printable", text("abc"), "abc\r\n"},
        {"empty", text(""), "\r\n"},
        {"256 bytes shown", text(std::string(256, 'x')), std::string(256, 'x') + "\r\n"},
        {"257 bytes cut", text(std::string(257, 'x')), "...[size=257]\r\n"},
        {"cut before keep text", text(std::string(300, '\t'), subtype_narrow, ZQDATA_LOG_KEEP_TEXT),
         "...[size=300]\r\n"},
        {"tab", text("a\tb"), "[hex]610962\r\n"},
        {"tab kept", text("a\tb", subtype_narrow, ZQDATA_LOG_KEEP_TEXT), "a\tb\r\n"},
        {"line feed kept", text("a\nb", subtype_none, ZQDATA_LOG_KEEP_TEXT), "a\nb\r\n"},
        {"del", text("\x7f"), "[hex]7F\r\n"},
        {"utf-8 narrow", text(cafe), "[hex]636166C3A9\r\n"},
        {"utf-8 raw bytes", text(cafe, subtype_none), "[hex]636166C3A9\r\n"},
        {"nul", text(std::string("\0", 1)), "[hex]00\r\n"},
        {"wide converted", text(cafe, subtype_wide), cafe + "\r\n"},
        {"wide printable", text("plain text", subtype_wide), "plain text\r\n"},
        {"wide invalid utf-8", text("a\xff", subtype_wide), "a\xef\xbf\xbd\r\n"},
        {"ipv4 uint32", integer(localhost, subtype_uint32, ZQDATA_LOG_IPV4), "127.0.0.1\r\n"},
        {"ipv4 int32", integer(0xFFFFFFFE, subtype_int32, ZQDATA_LOG_IPV4), "254.255.255.255\r\n"},
        {"ipv4 low bits only", integer(0x1234567801020304, subtype_uint32, ZQDATA_LOG_IPV4),
         "4.3.2.1\r\n"},
        {"ipv4 other subtype", integer(localhost, subtype_uint64, ZQDATA_LOG_IPV4), "16777343\r\n"},
        {"ipv4 machine int", integer(localhost, subtype_int, ZQDATA_LOG_IPV4), "16777343\r\n"},
        {"no ipv4 flag", integer(localhost, subtype_uint32), "16777343\r\n"},
        {"max", integer(UINT64_MAX, subtype_uint64), "18446744073709551615\r\n"},
        {"zero", integer(0, subtype_int8), "0\r\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Wide text is rendered in the ANSI code page, spelt out here as UTF-8.
        if (!AnsiCodePageIsUtf8() && std::string(c.name).rfind("wide", 0) == 0) continue;
        EXPECT_EQ(render(c.v), std::make_pair(uint32_t(ZQDATA_OK), c.expected));
    }
}

TEST(LogRender, Containers) {
    zq_data m;
    m.map_item("a").set_text("x");
    m.map_item("b").list_item(1).set_uint32(2);
    m.map_item("b").list_item(0).set_uint32(1);
    EXPECT_EQ(render(m).second, "map size(2):\r\na:x\r\nb:list size(2):\r\n    0:1\r\n    1:2\r\n");

    zq_data empty_list, empty_map;
    empty_list.as_list();
    empty_map.as_map();
    EXPECT_EQ(render(empty_list).second, "list size(0):\r\n");
    EXPECT_EQ(render(empty_map).second, "map size(0):\r\n");

    // Flags count on their own node only.
    zq_data root;
    root.set_flag(ZQDATA_LOG_KEEP_TEXT | ZQDATA_LOG_IPV4, true);
    root.map_item("t").set_text("a\tb");
    root.map_item("ip").set_uint32(uint32_t(localhost));
    EXPECT_EQ(render(root).second, "map size(2):\r\nt:[hex]610962\r\nip:16777343\r\n");
    root.map_item("t").set_flag(ZQDATA_LOG_KEEP_TEXT, true);
    root.map_item("ip").set_flag(ZQDATA_LOG_IPV4, true);
    EXPECT_EQ(render(root).second, "map size(2):\r\nt:a\tb\r\nip:127.0.0.1\r\n");
}

TEST(LogRender, Keys) {
    struct {
        std::string key;
        std::string shown;
    } cases[] = {
        {"plain", "plain"},
        {"with space: and colon", "with space: and colon"},
        {cafe, cafe}, // UTF-8 keys stay as they are
        {"\xff\xfe", "\xff\xfe"},
        {"", ""},
        {"a\nb:forged", "[hex]610A623A666F72676564"},
        {"cr\r", "[hex]63720D"},
        {"tab\t", "[hex]74616209"},
        {std::string("\0", 1), "[hex]00"},
        {"\x1f", "[hex]1F"},
        {"del\x7f", "[hex]64656C7F"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.shown);
        zq_data m;
        m.map_item(c.key).set_text("v");
        EXPECT_EQ(render(m).second, "map size(1):\r\n" + c.shown + ":v\r\n");
    }
}

TEST(LogRender, NestedTree) {
    ZQ_SKIP_UNLESS_UTF8_ANSI();
    zq_data v;
    v.map_item("name").set_text("zq");
    zq_data& ids = v.map_item("ids");
    ids.list_item(0).set_uint8(1);
    ids.list_item(1).list_item(0).set_text(std::string("\0\xff", 2));
    ids.list_item(1).list_item(1).as_map();
    ids.list_item(2).set_uint64(UINT64_MAX);
    zq_data& hosts = v.map_item("hosts");
    hosts.map_item("local").set_uint32(uint32_t(localhost));
    hosts.map_item("local").set_flag(ZQDATA_LOG_IPV4, true);
    hosts.map_item("plain").set_uint32(uint32_t(localhost));
    v.map_item("line\nforged").as_list();
    zq_data& leaf = v.map_item("deep").map_item("a").map_item("b").list_item(0);
    leaf.map_item("text") = text(cafe, subtype_wide);
    leaf.map_item("long").set_text(std::string(300, 'y'));
    EXPECT_EQ(render(v), std::make_pair(uint32_t(ZQDATA_OK), read_expected("nested.expected")));
}

TEST(LogRender, ThroughTheFrame) {
    zq_data v;
    ASSERT_TRUE(v.set_format(ZQDATA_FORMAT_LOG));
    v.set_flag(ZQDATA_LOG_KEEP_TEXT, true);
    v.set_text("a\tb");
    char buf[8];
    uint32_t len = sizeof buf;
    EXPECT_EQ(v.encode_to_buffer(buf, len), ZQDATA_OK);
    EXPECT_EQ(std::string(buf, len), "a\tb\r\n");
}

TEST(LogRender, Errors) {
    struct {
        const char* name;
        zq_data v;
        uint32_t code;
    } cases[] = {
        {"none root", {}, ZQDATA_E_SHAPE},
        {"none element", {}, ZQDATA_E_SHAPE},
        {"none map value", {}, ZQDATA_E_SHAPE},
        {"none deep inside", {}, ZQDATA_E_SHAPE},
    };
    cases[1].v.list_item(1).set_text("x");
    cases[1].v.list_item(0);
    cases[2].v.map_item("a");
    cases[3].v.map_item("a").list_item(0).map_item("b").list_item(2);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render(c.v).first, c.code);
    }

    // A stream that has failed is reported after the node; a NONE node still fails first.
    for (const zq_data& v : {text("abc"), zq_data()}) {
        byte_ostream out;
        out.setstate(stream_fail);
        EXPECT_EQ(encode_log(out, v), v.type == ZQDATA_NONE ? ZQDATA_E_SHAPE : ZQDATA_E_STREAM);
    }
    zq_data list;
    list.as_list();
    byte_ostream out;
    out.setstate(stream_bad);
    EXPECT_EQ(encode_log(out, list), ZQDATA_E_STREAM);
}

TEST(Utf8ToAnsi, Conversions) {
    ZQ_SKIP_UNLESS_UTF8_ANSI();
    struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {cafe, cafe},
        {"\xe2\x82\xac \xf0\x9f\x98\x80", "\xe2\x82\xac \xf0\x9f\x98\x80"}, // BMP and beyond
        {"\xff", "\xef\xbf\xbd"},
        {"a\xc3", "a\xef\xbf\xbd"}, // cut sequence
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string out = "previous content";
        utf8_to_ansi(c.in.data(), c.in.size(), out);
        EXPECT_EQ(out, c.out);
    }
}
