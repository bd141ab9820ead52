// The zqdata command: conversions between the formats on the shipped examples, flags, the SHAPE
// notation and its errors, and, through the built command, exit statuses, error lines and files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/errors.h"
#include "codecs/hex_base64.h"
#include "process_test_support.h"
#include "zqdata_cli.h"

using namespace zq::encoding;
using namespace zq::tools;

namespace {

std::string example(const std::string& name) {
    std::ifstream f(ZQ_EXAMPLES "/" + name, std::ios::binary);
    EXPECT_TRUE(f) << name;
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct converted {
    convert_result result;
    std::string bytes;
};

converted run_convert(const std::string& from, const std::string& to, std::string_view input,
                      const std::string& shape = "", std::vector<std::string> flags = {},
                      std::vector<std::string> in_flags = {}) {
    convert_options opt;
    EXPECT_TRUE(parse_format(from, opt.from)) << from;
    EXPECT_TRUE(parse_format(to, opt.to)) << to;
    opt.has_shape = !shape.empty();
    opt.shape = shape;
    for (const std::string& f : flags) {
        uint32_t mask = 0;
        EXPECT_TRUE(parse_flag(f, mask)) << f;
        opt.out_flags |= mask;
    }
    for (const std::string& f : in_flags) {
        uint32_t mask = 0;
        EXPECT_TRUE(parse_flag(f, mask)) << f;
        opt.in_flags |= mask;
    }
    byte_ostream out;
    converted c{convert(input, opt, out), out.str()};
    EXPECT_EQ(c.result.outcome, convert_result::converted) << describe(c.result, opt);
    return c;
}

std::string hex(const std::string& bytes) { return hex_encode(bytes); }

// An encoding that fails with code at the node path, with a message that holds message.
void expect_encode_failure(const convert_options& opt, std::string_view input, uint32_t code,
                           const std::string& path, const std::string& message) {
    byte_ostream out;
    const convert_result r = convert(input, opt, out);
    EXPECT_EQ(r.outcome, convert_result::encode_failed);
    EXPECT_EQ(r.code, code);
    EXPECT_EQ(r.fit.path, path);
    EXPECT_NE(r.fit.message.find(message), std::string::npos) << r.fit.message;
}

} // namespace

// ---- format pairs on the examples ----

// Each example through a chain of formats that can hold its data comes back byte for byte.
TEST(Zqdata, ExamplesRoundTripThroughEveryFormatThatHoldsThem) {
    struct chain {
        const char* file;
        std::vector<std::string> formats; // first and last: the file's own format
    };
    const chain chains[] = {
        {"sample.torrent", {"ben", "ben"}},
        {"sample.torrent", {"ben", "json", "ben"}},
        {"sample.torrent", {"ben", "xml", "ben"}}, // pieces travel in Base64
        {"record.json", {"json", "xml", "json"}},
        {"record.json", {"json", "ben", "json"}},
        {"record.json", {"json", "bin", "xml", "bin", "json"}},
        {"document.xml", {"xml", "xml"}},
        {"document.xml", {"xml", "json", "xml"}},
        {"document.xml", {"xml", "ben", "xml"}},
        {"request.http", {"http", "http"}},
        {"request.http", {"http", "json", "http"}},
        {"response.http", {"http", "xml", "http"}},
        {"settings.ini", {"ini", "json", "ini"}},
        {"settings.ini", {"ini", "xml", "ini"}},
        {"record.bin", {"bin", "bin"}},
        {"record.bin", {"bin", "json", "bin"}},
    };
    const std::string shape_text = example("record.shape");
    for (const chain& c : chains) {
        SCOPED_TRACE(c.file + (" via " + c.formats[1]));
        const std::string original = example(c.file);
        std::string bytes = original;
        for (size_t i = 1; i < c.formats.size(); ++i) {
            // Every chain through the binary form carries the record of record.shape.
            const bool binary = c.formats[i - 1] == "bin" || c.formats[i] == "bin";
            bytes =
                run_convert(c.formats[i - 1], c.formats[i], bytes, binary ? shape_text : "").bytes;
        }
        EXPECT_EQ(hex(bytes), hex(original));
    }
}

// Files made by other programs (torrent makers, Python's json, configparser, struct, a real
// HTTP client and server; tests/data/*/README.md) come back byte for byte through each format
// that holds their data. Bodies with double quotes, and the hybrid torrent's empty key, do not
// go through JSON.
TEST(Zqdata, ThirdPartyFilesRoundTripThroughEveryFormatThatHoldsThem) {
    auto data = [](const std::string& name) {
        std::ifstream f(ZQ_TEST_DATA "/" + name, std::ios::binary);
        EXPECT_TRUE(f) << name;
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    };
    struct file_case {
        const char* file;
        const char* format;
        std::vector<std::string> via;
    };
    const file_case cases[] = {
        {"ben/single_file.torrent", "ben", {"xml", "json"}},
        {"ben/multi_file.torrent", "ben", {"xml", "json"}},
        {"ben/transmission.torrent", "ben", {"xml", "json"}},
        {"ben/libtorrent_hybrid.torrent", "ben", {"xml"}},
        {"json/python_compact.json", "json", {"xml", "ben"}},
        {"json/python_records.json", "json", {"xml", "ben"}},
        {"http/curl_get.http", "http", {"xml", "ben", "json"}},
        {"http/curl_post.http", "http", {"xml", "ben"}},
        {"http/server_200.http", "http", {"xml", "ben", "json"}},
        {"http/server_404.http", "http", {"xml", "ben"}},
        {"ini/configparser_compact_crlf.ini", "ini", {"xml", "ben", "json"}},
        {"bin/records.bin", "bin", {"xml", "ben", "json"}},
    };
    const std::string shape = data("bin/records.shape");
    for (const file_case& c : cases) {
        const std::string original = data(c.file);
        const std::string s = c.format == std::string("bin") ? shape : "";
        for (const std::string& via : c.via) {
            SCOPED_TRACE(c.file + (" via " + via));
            const std::string there = run_convert(c.format, via, original, s).bytes;
            EXPECT_EQ(hex(run_convert(via, c.format, there, s).bytes), hex(original));
        }
    }
    // The struct records against the JSON Python wrote for them, both ways; a record whose
    // block ends early reads with its later fields empty.
    EXPECT_EQ(run_convert("bin", "json", data("bin/records.bin"), shape).bytes,
              data("bin/records.json"));
    EXPECT_EQ(hex(run_convert("json", "bin", data("bin/records.json"), shape).bytes),
              hex(data("bin/records.bin")));
    EXPECT_EQ(run_convert("bin", "json", data("bin/records_short.bin"), shape).bytes,
              data("bin/records_short.json"));
}

// Conversions whose output is stated exactly: the binary record against its bytes built by
// Python's struct, and renderings a reader looks at.
TEST(Zqdata, ConversionsGiveTheFormatsBytes) {
    const std::string shape = example("record.shape");
    EXPECT_EQ(hex(run_convert("json", "bin", example("record.json"), shape).bytes),
              hex(example("record.bin")));
    EXPECT_EQ(run_convert("bin", "json", example("record.bin"), shape).bytes,
              example("record.json"));
    EXPECT_EQ(run_convert("bin", "log", example("record.bin"), shape).bytes,
              "map size(4):\r\nid:7\r\nname:abc\r\ntags:list size(2):\r\n    0:1\r\n    1:7\r\n"
              "raw:map size(2):\r\n    a:513\r\n    b:0A1B\r\n");
    EXPECT_EQ(run_convert("http", "json", example("response.http")).bytes,
              R"({"Status-Line":{"HTTP-Version":"HTTP/1.1","Status-Code":"201",)"
              R"("Reason-Phrase":"Created"},"Header":{"Server":"records/2.3",)"
              R"("Content-Type":"text/plain","Location":"/records/7","Content-Length":"16"},)"
              R"("Body":"created record 7"})");
    EXPECT_EQ(run_convert("ini", "json", example("settings.ini")).bytes,
              R"({"server":{"host":"records.example.org","port":"8080"},)"
              R"("storage":{"path":"/var/lib/records","max_records":"100000"}})");
    // An INI file without sections is an empty map.
    EXPECT_EQ(run_convert("ini", "json", "# nothing yet\n").bytes, "{}");
    EXPECT_EQ(run_convert("ini", "ini", "").bytes, "");
    // Without --template, --to bin writes the tree as it is: integers from text are 64-bit.
    EXPECT_EQ(hex(run_convert("json", "bin", "[5]").bytes), "010000000500000000000000");
}

// A map block that ends early leaves the later fields as the shape has them: zero, empty
// strings and empty lists, also inside the items of a list, where the template's lists hold
// an element for the decoder's copies.
TEST(Zqdata, MapBlocksThatEndEarlyLeaveLaterFieldsEmpty) {
    struct early_case {
        const char* shape;
        const char* bytes;
        const char* json;
    };
    const early_case cases[] = {
        {"{a:u8, b:[u8], c:str}", "01000000 05", R"({"a":5,"b":[],"c":""})"},
        {"[{a:u8, b:[u8], c:str, d:u32}]", "01000000 01000000 05",
         R"([{"a":5,"b":[],"c":"","d":0}])"},
        {"[{a:u8, b:[[u8]], c:{d:[u8]}, e:flat{f:[hex]}}]", "01000000 01000000 05",
         R"([{"a":5,"b":[],"c":{"d":[]},"e":{"f":[]}}])"},
        // Lists read before the end keep their elements, zeros included.
        {"[{a:[u8], b:{c:[u8], d:[u8]}}]", "01000000 0E000000 0100000000 05000000 0100000000",
         R"([{"a":[0],"b":{"c":[0],"d":[]}}])"},
        {"[[{a:u8, b:[u8]}]]", "01000000 02000000 01000000 00 06000000 00 0100000000",
         R"([[{"a":0,"b":[]},{"a":0,"b":[0]}]])"},
    };
    for (const early_case& c : cases) {
        SCOPED_TRACE(std::string(c.shape) + " " + c.bytes);
        std::string digits = c.bytes;
        digits.erase(std::remove(digits.begin(), digits.end(), ' '), digits.end());
        EXPECT_EQ(run_convert("bin", "json", hex_decode(digits), c.shape).bytes, c.json);
    }
}

// ---- flags ----

TEST(Zqdata, FlagsByNameOrNumber) {
    struct flag_case {
        std::string from;
        std::string to;
        std::string input;
        std::vector<std::string> flags;
        std::vector<std::string> in_flags;
        std::string expected;
    };
    const std::string request = example("request.http");
    const std::string head = request.substr(0, request.find("\r\n\r\n") + 4);
    const std::string compact = R"(<?xml version="1.0" encoding="utf-8" ?><zq_data type="list">)"
                                R"(<zq_data type="int">1</zq_data></zq_data>)";
    const flag_case cases[] = {
        {"json", "xml", "[1]", {"xml-trim"}, {}, compact},
        {"json", "xml", "[1]", {"4096"}, {}, compact},
        {"json", "log", "\"a\tb\"", {}, {}, "[hex]610962\r\n"},
        {"json", "log", "\"a\tb\"", {"log-keep-text"}, {}, "a\tb\r\n"},
        {"json", "log", "\"a\tb\"", {"0x1000000"}, {}, "a\tb\r\n"},
        {"bin", "log", std::string("\x7f\0\0\x01", 4), {"log-ipv4"}, {}, "127.0.0.1\r\n"},
        {"json", "bin", R"({"a":"xy"})", {"bin-no-struct-size"}, {}, "020000007879"},
        {"json", "bin", R"("0a1B")", {"bin-hex-string"}, {}, "020000000A1B"},
        {"http", "http", request, {}, {"http-no-body"}, head},
        {"http", "http", request, {"http-no-body"}, {}, head},
    };
    for (const flag_case& c : cases) {
        SCOPED_TRACE(c.from + " to " + c.to + " " + c.input);
        const std::string shape = c.from == "bin" ? "u32" : "";
        std::string bytes = run_convert(c.from, c.to, c.input, shape, c.flags, c.in_flags).bytes;
        if (c.to == "bin") bytes = hex(bytes);
        EXPECT_EQ(bytes, c.expected);
    }
    uint32_t mask = 0;
    EXPECT_FALSE(parse_flag("xml_trim", mask));
    EXPECT_FALSE(parse_flag("0x100000000", mask));
    uint8_t format = 0;
    for (auto [text, number] : std::vector<std::pair<const char*, int>>{
             {"bin", 0}, {"0", 0}, {"ini", 5}, {"5", 5}, {"log", 255}, {"255", 255}}) {
        EXPECT_TRUE(parse_format(text, format)) << text;
        EXPECT_EQ(format, number) << text;
    }
    for (const char* bad : {"6", "254", "JSON", "", "0x"}) EXPECT_FALSE(parse_format(bad, format));
}

// ---- the SHAPE notation ----

// Each shape writes its JSON value as the stated bytes and reads them back.
TEST(Zqdata, ShapesWriteAndReadTheirBinaryForm) {
    struct shape_case {
        const char* shape;
        const char* json;
        const char* bytes;
        const char* back; // the JSON read back, when it differs
    };
    const shape_case cases[] = {
        {"u8", "200", "C8", nullptr},
        {"i8", "255", "FF", nullptr},
        {"i8", "18446744073709551615", "FF", "255"}, // a 64-bit -1 from text
        {"u16", "4660", "3412", nullptr},
        {"i16", "18446744073709518848", "0080", "32768"},
        {"u32", "1", "01000000", nullptr},
        {"i32", "4294967295", "FFFFFFFF", nullptr},
        {"u64", "18446744073709551615", "FFFFFFFFFFFFFFFF", nullptr},
        {"i64", "1", "0100000000000000", nullptr},
        {"str", R"("xy")", "020000007879", nullptr},
        {"str", R"("")", "00000000", nullptr},
        {"hex", R"("0a1B")", "020000000A1B", R"("0A1B")"},
        {"[u8]", "[1,2]", "020000000102", nullptr},
        {"[u8]", "[]", "00000000", nullptr},
        {"{a:u32, b:str}", R"({"a":1,"b":"xy"})", "0A000000010000000200000078 79", nullptr},
        {"flat{a:u32,b:str}", R"({"a":1,"b":"xy"})", "01000000020000007879", nullptr},
        {" {\n\ta : u8 ,\r\n b:u8 } ", R"({"a":1,"b":2})", "020000000102", nullptr},
        {"{b:u8, a:u8}", R"({"a":1,"b":2})", "020000000201", R"({"b":2,"a":1})"},
        {R"({"a b":u8, "x\\y":u8})", R"({"a b":1,"x\y":2})", "020000000102", nullptr},
        {"{k-1.x_2:u8}", R"({"k-1.x_2":9})", "0100000009", nullptr},
        {"[[u8]]", "[[1,2],[],[3]]", "03000000020000000102000000000100000003", nullptr},
        {"[{a:[u8]}]", R"([{"a":[1,2]},{"a":[3,4,5]}])",
         "020000000600000002000000010207000000030000000304 05", nullptr},
        {"flat{a:flat{b:u8}}", R"({"a":{"b":1}})", "01", nullptr},
        // Lists in lists in lists: every new element of every level gets the item shape.
        {"[[[u8]]]", "[[[1],[2,3]],[[4,5,6]]]",
         "02000000 02000000 0100000001 020000000203 01000000 03000000040506", nullptr},
        {"[{a:[{b:[u8]}]}]", R"([{"a":[{"b":[1]}]},{"a":[{"b":[2,3]},{"b":[]}]}])",
         "02000000 0D000000 01000000 0500000001000000 01"
         " 16000000 02000000 06000000020000000203 0400000000000000",
         nullptr},
    };
    // Lists nested as deep as a decoder reads: the template grows with the shape's text (a
    // copy of each item shape per level would make it cubic in the depth).
    const std::string deep_shape = std::string(511, '[') + "u8" + std::string(511, ']');
    const std::string deep_json = std::string(511, '[') + "1" + std::string(511, ']');
    std::string deep_bytes;
    for (int i = 0; i < 511; ++i) deep_bytes += "01000000";
    deep_bytes += "01";
    EXPECT_EQ(hex(run_convert("json", "bin", deep_json, deep_shape).bytes), deep_bytes);
    EXPECT_EQ(run_convert("bin", "json", hex_decode(deep_bytes), deep_shape).bytes, deep_json);
    for (const shape_case& c : cases) {
        SCOPED_TRACE(std::string(c.shape) + " " + c.json);
        std::string expected = c.bytes;
        expected.erase(std::remove(expected.begin(), expected.end(), ' '), expected.end());
        const std::string bytes = run_convert("json", "bin", c.json, c.shape).bytes;
        EXPECT_EQ(hex(bytes), expected);
        EXPECT_EQ(run_convert("bin", "json", bytes, c.shape).bytes, c.back ? c.back : c.json);
    }
}

TEST(Zqdata, MalformedShapesPointAtTheOffendingCharacter) {
    struct bad_shape {
        std::string shape;
        size_t offset;
        const char* message;
    };
    const bad_shape cases[] = {
        {"", 0, "expected a shape"},
        {"u17", 0, "expected a shape"},
        {"{a u8}", 3, "expected : after the key"},
        {"{a:u8,}", 6, "expected a key"},
        {"{a:u8 b:u8}", 6, "expected , or }"},
        {"{a:u8", 5, "expected , or }"},
        {"{}", 1, "at least one key"},
        {"[]", 1, "the shape of its items"},
        {"[u8", 3, "expected ]"},
        {"{a:u8, a:str}", 7, "given twice"},
        {R"({"ab:u8})", 1, "not closed"},
        {"{\"a\\", 1, "not closed"},
        {"u8 u8", 3, "unexpected text"},
        {"flat[u8]", 4, "expected { after flat"},
        {std::string(600, '['), 512, "nests too deep"},
    };
    for (const bad_shape& c : cases) {
        SCOPED_TRACE(c.shape.substr(0, 40));
        zq_data out;
        shape_error err;
        ASSERT_FALSE(parse_shape(c.shape, out, err));
        EXPECT_EQ(err.offset, c.offset);
        EXPECT_NE(err.message.find(c.message), std::string::npos) << err.message;
    }
    // The message names line and column and puts a caret under the character.
    EXPECT_EQ(describe_shape_error("{a:u8,\n\tb u8}", {10, "expected : after the key"}),
              "zqdata: bad --template at line 2, column 4: expected : after the key\n"
              "  \tb u8}\n"
              "  \t  ^\n");
    // Control bytes show as "?"; the caret counts a UTF-8 character as one column.
    EXPECT_EQ(describe_shape_error(std::string("{\"\xc3\xa9\"\0u8\x1b}", 10), {5, "expected :"}),
              "zqdata: bad --template at line 1, column 6: expected :\n"
              "  {\"\xc3\xa9\"?u8?}\n"
              "      ^\n");
    const std::string long_line =
        "{a:u8," + std::string(100, ' ') + "b u8," + std::string(100, ' ') + "c:u8}";
    EXPECT_EQ(describe_shape_error(long_line, {108, "expected : after the key"}),
              "zqdata: bad --template at line 1, column 109: expected : after the key\n  ..." +
                  std::string(38, ' ') + "b u8," + std::string(37, ' ') + "...\n  " +
                  std::string(43, ' ') + "^\n");
}

// A tree that does not fit the shape names the node's path.
TEST(Zqdata, TreesThatDoNotFitTheShapeNameThePath) {
    struct misfit {
        const char* shape;
        const char* json;
        uint32_t code;
        const char* path;
        const char* message;
    };
    const misfit cases[] = {
        {"{id:u32, raw:flat{a:u16, b:hex}}", R"({"id":1,"raw":{"b":"00"}})", ZQDATA_E_SHAPE,
         ".raw.a", "the key is missing"},
        {"{a:u8}", R"({"a":"x"})", ZQDATA_E_SHAPE, ".a", "a string where the shape has an integer"},
        {"{a:str}", R"({"a":5})", ZQDATA_E_SHAPE, ".a", "an integer where the shape has a string"},
        {"{a:u8}", R"({"a":256})", ZQDATA_E_SHAPE, ".a", "too wide"},
        {"i8", "256", ZQDATA_E_SHAPE, ".", "too wide"},
        {"i8", "18446744073709551487", ZQDATA_E_SHAPE, ".", "too wide"}, // -129
        {"u32", "4294967296", ZQDATA_E_SHAPE, ".", "too wide"},
        {"{a:u8}", R"({"a":1,"b":2})", ZQDATA_E_SHAPE, ".b", "not in the shape"},
        {"[u8]", "[1,300]", ZQDATA_E_SHAPE, ".[1]", "too wide"},
        {"{t:[[u8]]}", R"({"t":[[1],[2,"x"]]})", ZQDATA_E_SHAPE, ".t[1][1]", "a string"},
        {R"({"a b":u8})", R"({"a b":[]})", ZQDATA_E_SHAPE, R"(."a b")", "a list where"},
        {"{a:hex}", R"({"a":"0g"})", ZQDATA_E_BIN_HEX, ".a", "not hexadecimal"},
        {"{a:u8}", "[1]", ZQDATA_E_SHAPE, ".", "a list where the shape has a map"},
        // Control bytes of a key are shown, not written to the terminal.
        {"{a:u8}", "{\"a\":1,\"\x1b[2J\\\":2}", ZQDATA_E_SHAPE, R"(."\x1B[2J\\")",
         "not in the shape"},
    };
    for (const misfit& c : cases) {
        SCOPED_TRACE(std::string(c.shape) + " " + c.json);
        convert_options opt;
        opt.from = ZQDATA_FORMAT_JSON;
        opt.to = ZQDATA_FORMAT_BIN;
        opt.has_shape = true;
        opt.shape = c.shape;
        expect_encode_failure(opt, c.json, c.code, c.path, c.message);
    }
}

// A tree the HTTP encoder would write in part fails instead, naming the part; a double quote
// that JSON cannot write is named too. Every decoded message fits.
TEST(Zqdata, PartsAnEncoderCannotWriteAreNamed) {
    struct part_case {
        const char* from;
        const char* to;
        const char* input;
        uint32_t code;
        const char* path;
        const char* message;
    };
    const part_case cases[] = {
        {"json", "http", R"({"server":{"port":"1"}})", ZQDATA_E_SHAPE, ".server",
         "no place for the key"},
        {"json", "http", R"({"Request-Line":{"Method":"GET","Verb":"x"}})", ZQDATA_E_SHAPE,
         ".Request-Line.Verb", "no place for the field"},
        {"json", "http", R"({"Request-Line":"GET / HTTP/1.0","Status-Line":{"Status-Code":"200"}})",
         ZQDATA_E_SHAPE, ".Status-Line", "not both"},
        // The JSON subset cannot carry a double quote in; bencoding can.
        {"ben", "json", R"(li1ed3:a bl1:x2:y"eee)", ZQDATA_E_UNEXPECTED_CONTENT, R"(.[1]."a b"[1])",
         "the string holds a double quote"},
        {"ben", "json", R"(d2:a"i1ee)", ZQDATA_E_UNEXPECTED_CONTENT, R"(."a\"")",
         "the key holds a double quote"},
    };
    for (const part_case& c : cases) {
        SCOPED_TRACE(c.input);
        convert_options opt;
        EXPECT_TRUE(parse_format(c.from, opt.from));
        EXPECT_TRUE(parse_format(c.to, opt.to));
        expect_encode_failure(opt, c.input, c.code, c.path, c.message);
    }
    // Every decoded message fits.
    for (const char* message : {"request.http", "response.http"}) {
        const std::string json = run_convert("http", "json", example(message)).bytes;
        EXPECT_EQ(run_convert("json", "http", json).bytes, example(message));
    }
}

// ---- error lines and trailing bytes ----

TEST(Zqdata, ErrorLinesNameDirectionFormatCodeAndOffset) {
    struct line_case {
        uint8_t from, to;
        std::string input;
        bool strict;
        convert_result::outcome_t outcome;
        std::string line;
    };
    const std::string no_length = "GET / HTTP/1.1\r\nHost: h\r\n\r\nbody";
    const line_case cases[] = {
        {ZQDATA_FORMAT_JSON, ZQDATA_FORMAT_XML, "-1", false, convert_result::decode_failed,
         "zqdata: cannot decode json: 25000021 text syntax error (at byte offset 1)\n"},
        {ZQDATA_FORMAT_JSON, ZQDATA_FORMAT_XML, "[1,2", false, convert_result::decode_failed,
         "zqdata: cannot decode json: 25000005 " + std::string(error_message(25000005)) +
             " (at byte offset 4)\n"},
        {ZQDATA_FORMAT_BEN, ZQDATA_FORMAT_JSON, "li12xe", false, convert_result::decode_failed,
         "zqdata: cannot decode ben: 25000017 bencoding: syntax error (at byte offset 5)\n"},
        // The XML reader does not tell where it stopped.
        {ZQDATA_FORMAT_XML, ZQDATA_FORMAT_JSON, "<foo/>", false, convert_result::decode_failed,
         "zqdata: cannot decode xml: 25000012 " + std::string(error_message(25000012)) + "\n"},
        {ZQDATA_FORMAT_JSON, ZQDATA_FORMAT_INI, R"({"a":"x"})", false,
         convert_result::encode_failed,
         "zqdata: cannot encode ini: 25000001 " + std::string(error_message(25000001)) + "\n"},
        {ZQDATA_FORMAT_JSON, ZQDATA_FORMAT_JSON, "[1] \r\n\t", true, convert_result::converted, ""},
        {ZQDATA_FORMAT_JSON, ZQDATA_FORMAT_JSON, "[1] xyz\n", false, convert_result::converted,
         "zqdata: warning: 5 bytes after the json value were not read, from byte offset 3\n"},
        {ZQDATA_FORMAT_JSON, ZQDATA_FORMAT_JSON, "[1] xyz\n", true, convert_result::trailing_bytes,
         "zqdata: cannot decode json: 5 bytes after the json value were not read, from byte "
         "offset 3 (--strict)\n"},
        // A body without Content-Length is not read: the warning counts it.
        {ZQDATA_FORMAT_HTTP, ZQDATA_FORMAT_JSON, no_length, false, convert_result::converted,
         "zqdata: warning: 4 bytes after the http value were not read, from byte offset 27\n"},
        {ZQDATA_FORMAT_XML, ZQDATA_FORMAT_JSON, example("document.xml") + "<x/>", false,
         convert_result::converted,
         "zqdata: warning: 4 bytes after the xml value were not read, from byte offset " +
             std::to_string(example("document.xml").size()) + "\n"},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.input);
        convert_options opt;
        opt.from = c.from;
        opt.to = c.to;
        opt.strict = c.strict;
        byte_ostream out;
        const convert_result r = convert(c.input, opt, out);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(describe(r, opt), c.line);
    }
}

// ---- through the built command ----

#if ZQ_CAN_RUN_PROGRAMS

using zq::test_support::process_result;
using zq::test_support::read_file;
using zq::test_support::run_process;
using zq::test_support::scratch_dir;
using zq::test_support::write_file;

namespace {

process_result zqdata(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), ZQDATA_COMMAND);
    return run_process(args, input);
}

} // namespace

TEST(ZqdataCommand, ExitStatusesAndMessages) {
    struct status_case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string out;       // exact standard output (for status 0)
        std::string err_start; // standard error starts with this
        bool usage_on_err;     // usage follows on standard error
    };
    const std::string usage = usage_text();
    const status_case cases[] = {
        {{"--version"}, "", 0, "zqdata " ZQ_VERSION "\n", "", false},
        {{"convert", "--from", "json", "--to", "xml", "--flag", "xml-trim"},
         "[7]",
         0,
         R"(<?xml version="1.0" encoding="utf-8" ?><zq_data type="list"><zq_data type="int">7</zq_data></zq_data>)",
         "",
         false},
        {{"convert", "--from=3", "--to=2", "-", "-"}, "[7]", 0, "li7ee", "", false},
        {{"convert", "--from", "json", "--help"}, "", 0, help_text(), "", false},
        {{"convert", "--from", "json", "--to", "log", "--strict"},
         "[1] x",
         1,
         "",
         "zqdata: cannot decode json: 2 bytes",
         false},
        {{"convert", "--from", "json", "--to", "xml"},
         "-1",
         1,
         "",
         "zqdata: cannot decode json: 25000021 text syntax error (at byte offset 1)\n",
         false},
        {{"convert", "--from", "json", "--to", "xml", "/nonexistent/in.json"},
         "",
         1,
         "",
         "zqdata: cannot read /nonexistent/in.json: No such file or directory\n",
         false},
        {{}, "", 2, "", "zqdata: no command given\n", true},
        {{"frobnicate"}, "", 2, "", "zqdata: unknown command 'frobnicate'\n", true},
        {{"convert", "--from", "json"}, "", 2, "", "zqdata: convert needs --from and --to\n", true},
        {{"convert", "--from", "yaml", "--to", "json"},
         "",
         2,
         "",
         "zqdata: unknown format 'yaml'",
         true},
        {{"convert", "--from", "log", "--to", "json"}, "", 2, "", "zqdata: log is an output", true},
        {{"convert", "--from", "bin", "--to", "json"},
         "",
         2,
         "",
         "zqdata: --from bin needs --template SHAPE\n",
         true},
        {{"convert", "--from", "json", "--to", "xml", "--template", "u8"},
         "",
         2,
         "",
         "zqdata: --template is for --from bin or --to bin\n",
         true},
        {{"convert", "--from", "json", "--to", "bin", "--template", "{a u8}"},
         "",
         2,
         "",
         "zqdata: bad --template at line 1, column 4: expected : after the key\n  {a u8}\n     ^\n",
         true},
        {{"convert", "--from", "json", "--to", "bin", "--template", "@/nonexistent.shape"},
         "",
         2,
         "",
         "zqdata: cannot read the --template file: /nonexistent.shape:",
         true},
        {{"convert", "--from", "json", "--to", "xml", "--flag", "bogus"},
         "",
         2,
         "",
         "zqdata: unknown flag 'bogus'",
         true},
        {{"convert", "--from", "json", "--to", "xml", "--verbose"},
         "",
         2,
         "",
         "zqdata: unknown option '--verbose'\n",
         true},
        {{"convert", "--from", "json", "--to", "xml", "a", "b", "c"},
         "",
         2,
         "",
         "zqdata: too many files: 'c'\n",
         true},
        {{"convert", "--from", "json", "--to"}, "", 2, "", "zqdata: --to needs a value\n", true},
    };
    for (const status_case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += " " + a;
        SCOPED_TRACE(joined);
        const process_result r = zqdata(c.args, c.input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err.compare(0, c.err_start.size(), c.err_start), 0) << r.err;
        if (c.usage_on_err) {
            EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), usage.size())), usage);
        } else if (c.status != 1) {
            EXPECT_EQ(r.err, c.err_start);
        }
    }
}

TEST(ZqdataCommand, HelpAndFormatsListEverything) {
    const process_result help = zqdata({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("flat{KEY:SHAPE, ...}"), std::string::npos);
    const process_result formats = zqdata({"formats"});
    ASSERT_EQ(formats.status, 0);
    for (const char* name :
         {"bin", "xml", "ben", "json", "http", "ini", "log", "xml-trim", "log-keep-text",
          "log-ipv4", "bin-no-struct-size", "bin-hex-string", "http-no-body"})
        EXPECT_NE(formats.out.find(std::string("  ") + name + " "), std::string::npos) << name;
    for (uint32_t code :
         {0u,        20100001u, 20100006u, 20100007u, 20100008u, 25000001u, 25000002u,
          25000003u, 25000004u, 25000005u, 25000006u, 25000007u, 25000008u, 25000009u,
          25000010u, 25000011u, 25000012u, 25000017u, 25000020u, 25000021u}) {
        EXPECT_NE(formats.out.find(std::to_string(code) + "  " + error_message(code) + "\n"),
                  std::string::npos)
            << code;
    }
}

// OUTPUT is replaced only by a whole, successful conversion, and keeps its permissions.
TEST(ZqdataCommand, OutputFileIsWrittenOnlyOnSuccess) {
    scratch_dir dir;
    const std::string out = dir / "out.json";
    const std::string good = dir / "good.ben", bad = dir / "bad.ben", junk = dir / "junk.ben";
    write_file(good, "d1:ai1ee");
    write_file(bad, "d1:ai1e");
    write_file(junk, "d1:ai1ee!");
    write_file(out, "old");
    ::chmod(out.c_str(), 0640);
    auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto before = listing();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"convert", "--from", "ben", "--to", "json", bad, out},
          {"convert", "--from", "ben", "--to", "ini", good, out},
          {"convert", "--from", "ben", "--to", "json", "--strict", junk, out}}) {
        EXPECT_EQ(zqdata(args).status, 1) << args[6];
        EXPECT_EQ(read_file(out), "old");
        EXPECT_EQ(listing(), before); // no temporary left behind
    }
    const process_result r = zqdata({"convert", "--from", "ben", "--to", "json", good, out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(out), R"({"a":1})");
    struct stat st;
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(listing(), before);
    // The input may be the output.
    EXPECT_EQ(zqdata({"convert", "--from", "json", "--to", "ben", out, out}).status, 0);
    EXPECT_EQ(read_file(out), "d1:ai1ee");
    // A folder cannot be read, nor replaced.
    EXPECT_EQ(zqdata({"convert", "--from", "json", "--to", "ben", dir.path()}).status, 1);
    EXPECT_EQ(zqdata({"convert", "--from", "ben", "--to", "json", good, dir.path()}).status, 1);
    EXPECT_EQ(listing(), before);
}

// OUTPUT that is not a plain file is written through: a link keeps pointing at its file, a
// link to nowhere gets its file, and a pipe (like a device such as /dev/null) is written to,
// never replaced by a new file.
TEST(ZqdataCommand, OutputThroughLinksAndPipes) {
    scratch_dir dir;
    const std::string file = dir / "file.ben", link = dir / "link.ben", pipe = dir / "pipe";
    write_file(file, "old");
    ::symlink("file.ben", link.c_str());
    EXPECT_EQ(zqdata({"convert", "--from", "json", "--to", "ben", "-", link}, "[1]").status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(file), "li1ee");
    const std::string dangling = dir / "dangling.ben";
    ::symlink("made.ben", dangling.c_str());
    EXPECT_EQ(zqdata({"convert", "--from", "json", "--to", "ben", "-", dangling}, "[2]").status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dangling));
    EXPECT_EQ(read_file(dir / "made.ben"), "li2ee");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK); // a writer may now open it
    ASSERT_GE(reader, 0);
    EXPECT_EQ(zqdata({"convert", "--from", "json", "--to", "ben", "-", pipe}, "[3]").status, 0);
    char got[16] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 5);
    ::close(reader);
    EXPECT_EQ(std::string(got), "li3ee");
    EXPECT_EQ(std::filesystem::status(pipe).type(), std::filesystem::file_type::fifo);
}

// An existing OUTPUT is replaced only as its user's rights allow: a file the user may not
// write is refused, not replaced by the rename; root, who may write any file and give it
// away, keeps the replaced file's owner and group. Each user checks the half it can.
TEST(ZqdataCommand, ExistingOutputFollowsItsUsersRights) {
    scratch_dir dir;
    const std::string out = dir / "out.ben";
    write_file(out, "old");
    if (::geteuid() != 0) {
        ::chmod(out.c_str(), 0444);
        const process_result r =
            zqdata({"convert", "--from", "json", "--to", "ben", "-", out}, "[1]");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "zqdata: cannot write " + out + ": Permission denied\n");
        EXPECT_EQ(read_file(out), "old");
        return;
    }
    ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
    EXPECT_EQ(zqdata({"convert", "--from", "json", "--to", "ben", "-", out}, "[1]").status, 0);
    struct stat st;
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(read_file(out), "li1ee");
}

// A SHAPE file with zero or control bytes is shown whole, its bytes as "?".
TEST(ZqdataCommand, BinaryShapeFileIsShownAsText) {
    scratch_dir dir;
    write_file(dir / "bad.shape", std::string("{a:u8\0\x1b}", 8));
    const process_result r =
        zqdata({"convert", "--from", "json", "--to", "bin", "--template", "@" + dir / "bad.shape"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find("usage:")),
              "zqdata: bad --template at line 1, column 6: expected , or } after a map entry\n"
              "  {a:u8??}\n"
              "       ^\n");
}

// The warning for bytes after the value goes to standard error; the output is still written.
TEST(ZqdataCommand, TrailingBytesWarnOrFailWithStrict) {
    const std::string input = example("request.http") + "GET / HTTP/1.1\r\n\r\n";
    const process_result warned = zqdata({"convert", "--from", "http", "--to", "http"}, input);
    EXPECT_EQ(warned.status, 0);
    EXPECT_EQ(warned.out, example("request.http"));
    EXPECT_EQ(warned.err, "zqdata: warning: 18 bytes after the http value were not read, from "
                          "byte offset " +
                              std::to_string(example("request.http").size()) + "\n");
    const process_result strict =
        zqdata({"convert", "--from", "http", "--to", "http", "--strict"}, input);
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(strict.out, "");
    const process_result spaces =
        zqdata({"convert", "--from", "json", "--to", "json", "--strict"}, "[1]\n\n");
    EXPECT_EQ(spaces.status, 0);
    EXPECT_EQ(spaces.err, "");
}

#endif // ZQ_CAN_RUN_PROGRAMS
