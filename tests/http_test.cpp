// HTTP message format: encoding, decoding, limits, bodies and captured messages.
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
#include "codecs/http.h"
#include "value/zq_data.h"

using namespace zq::encoding;
using namespace zq::encoding::test_support;

namespace {

std::pair<uint32_t, std::string> encode(const zq_data& v) { return encode_with(encode_http, v); }

std::pair<uint32_t, size_t> decode(const std::string& bytes, zq_data& target) {
    return decode_exact(decode_http, bytes, target);
}

std::string read_file(const std::string& name) { return read_data_file("http/" + name); }

const std::string& text_at(const zq_data& v, const char* part, const char* field) {
    const ordered_map::handle* p = v.map().find(part);
    if (!p || (*p)->type != ZQDATA_MAP) return shared_empty_string;
    const ordered_map::handle* f = (*p)->map().find(field);
    return f ? (*f)->get_string() : shared_empty_string;
}

const zq_data* entry(const zq_data& v, const char* key) {
    if (v.type != ZQDATA_MAP) return nullptr;
    const ordered_map::handle* h = v.map().find(key);
    return h ? h->get() : nullptr;
}

std::string keys_of(const zq_data& m) {
    std::string s;
    for (const ordered_map::entry& e : m.map()) s += std::string(e.key()) + ";";
    return s;
}

} // namespace

// ---- encoder ----

TEST(HttpEncode, ExactBytes) {
    struct {
        const char* name;
        zq_data v;
        std::string expected;
    } cases[] = {{"empty map", {}, "GET / HTTP/1.1\r\n\r\n"},
                 {"post", {}, "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nhi"},
                 {"status int", {}, "HTTP/1.1 404 OK\r\n\r\n"},
                 {"empty fields", {}, "HTTP/1.1 200 OK\r\n\r\n"},
                 {"raw start line", {}, "GET /x HTTP/1.0A: b\r\n\r\n"},
                 {"raw header", {}, "GET / HTTP/1.1\r\nX: 1\r\nY: 2\r\n\r\n"},
                 {"raw root", {}, "anything\r\nat all\n"},
                 {"request first", {}, "PUT / HTTP/1.1\r\n\r\n"},
                 {"empty header value", {}, "GET / HTTP/1.1\r\nB: 7\r\n\r\n"},
                 {"body alone", {}, "GET / HTTP/1.1\r\n\r\nbody"}};
    cases[0].v.as_map();
    {
        zq_data& v = cases[1].v;
        v.map_item("Request-Line").map_item("Method").set_text("POST");
        v.map_item("Request-Line").map_item("Request-URI").set_text("/a");
        v.map_item("Header").map_item("Host").set_text("h");
        v.map_item("Header").map_item("Content-Length").set_uint32(2);
        v.map_item("Body").set_text("hi");
    }
    cases[2].v.map_item("Status-Line").map_item("Status-Code").set_int32(404);
    for (const char* f : {"HTTP-Version", "Status-Code", "Reason-Phrase"})
        cases[3].v.map_item("Status-Line").map_item(f).set_text("");
    cases[4].v.map_item("Request-Line").set_text("GET /x HTTP/1.0");
    cases[4].v.map_item("Header").map_item("A").set_text("b");
    cases[5].v.map_item("Header").set_text("X: 1\r\nY: 2\r\n");
    cases[6].v.set_text("anything\r\nat all\n");
    cases[7].v.map_item("Status-Line").map_item("Status-Code").set_text("500");
    cases[7].v.map_item("Request-Line").map_item("Method").set_text("PUT");
    cases[8].v.map_item("Header").map_item("A").set_text("");
    cases[8].v.map_item("Header").map_item("B").set_uint64(7);
    cases[9].v.map_item("Body").set_text("body");
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [rc, text] = encode(c.v);
        EXPECT_EQ(rc, ZQDATA_OK);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(HttpEncode, NoBodyFlagLeavesTheBodyOut) {
    zq_data v;
    v.map_item("Body").set_text("secret");
    v.set_flag(ZQDATA_HTTP_NO_BODY, true);
    EXPECT_EQ(encode(v),
              std::make_pair(uint32_t(ZQDATA_OK), std::string("GET / HTTP/1.1\r\n\r\n")));
    v.map_item("Body").set_uint32(1); // not even looked at
    EXPECT_EQ(encode(v).first, ZQDATA_OK);
}

TEST(HttpEncode, Errors) {
    struct {
        const char* name;
        zq_data v;
        uint32_t code;
    } cases[] = {
        // not a message
        {"root none", {}, ZQDATA_E_SHAPE},
        {"root int", {}, ZQDATA_E_SHAPE},
        {"root list", {}, ZQDATA_E_SHAPE},
        // unusable types
        {"method int", {}, ZQDATA_E_INVALID_ARG},
        {"version list", {}, ZQDATA_E_INVALID_ARG},
        {"reason int", {}, ZQDATA_E_INVALID_ARG},
        {"request line int", {}, ZQDATA_E_INVALID_ARG},
        {"status line list", {}, ZQDATA_E_INVALID_ARG},
        {"header list value", {}, ZQDATA_E_INVALID_ARG},
        {"header none value", {}, ZQDATA_E_INVALID_ARG},
        {"header int", {}, ZQDATA_E_INVALID_ARG},
        {"body int", {}, ZQDATA_E_INVALID_ARG},
        // line breaks in fields, names and values of the map form
        {"method lf", {}, ZQDATA_E_INVALID_ARG},
        {"uri crlf", {}, ZQDATA_E_INVALID_ARG},
        {"version cr", {}, ZQDATA_E_INVALID_ARG},
        {"status code lf", {}, ZQDATA_E_INVALID_ARG},
        {"reason crlf", {}, ZQDATA_E_INVALID_ARG},
        {"header name lf", {}, ZQDATA_E_INVALID_ARG},
        {"header value crlf", {}, ZQDATA_E_INVALID_ARG},
        {"header value cr", {}, ZQDATA_E_INVALID_ARG},
    };
    int i = 1;
    cases[i++].v.set_uint32(1);
    cases[i++].v.as_list();
    cases[i++].v.map_item("Request-Line").map_item("Method").set_uint32(1);
    cases[i++].v.map_item("Request-Line").map_item("HTTP-Version").as_list();
    cases[i++].v.map_item("Status-Line").map_item("Reason-Phrase").set_uint32(1);
    cases[i++].v.map_item("Request-Line").set_uint32(1);
    cases[i++].v.map_item("Status-Line").as_list();
    cases[i++].v.map_item("Header").map_item("A").as_list();
    cases[i++].v.map_item("Header").map_item("A");
    cases[i++].v.map_item("Header").set_uint32(1);
    cases[i++].v.map_item("Body").set_uint32(1);
    cases[i++].v.map_item("Request-Line").map_item("Method").set_text("GET\nX: y");
    cases[i++].v.map_item("Request-Line").map_item("Request-URI").set_text("/ HTTP/1.1\r\nX: y");
    cases[i++].v.map_item("Request-Line").map_item("HTTP-Version").set_text("HTTP/1.1\r");
    cases[i++].v.map_item("Status-Line").map_item("Status-Code").set_text("200\n");
    cases[i++].v.map_item("Status-Line").map_item("Reason-Phrase").set_text("OK\r\n\r\nbody");
    cases[i++].v.map_item("Header").map_item("A\nB").set_text("c");
    cases[i++].v.map_item("Header").map_item("Set-Cookie").set_text("a=1\r\nLocation: /x");
    cases[i++].v.map_item("Header").map_item("A").set_text("b\rc");
    ASSERT_EQ(i, int(std::size(cases)));
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(c.v).first, c.code);
    }
}

// ---- decoder ----

TEST(HttpDecode, Request) {
    zq_data v;
    v.set_text("old");
    const std::string msg = "POST /a?b HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n"
                            "X-Sp:   two  spaces \r\n\r\nhi-and-more";
    EXPECT_EQ(decode(msg, v), std::make_pair(uint32_t(ZQDATA_OK), msg.size() - 9));
    EXPECT_EQ(keys_of(v), "Request-Line;Header;Body;");
    EXPECT_EQ(keys_of(*entry(v, "Request-Line")), "Method;Request-URI;HTTP-Version;");
    EXPECT_EQ(text_at(v, "Request-Line", "Method"), "POST");
    EXPECT_EQ(text_at(v, "Request-Line", "Request-URI"), "/a?b");
    EXPECT_EQ(text_at(v, "Request-Line", "HTTP-Version"), "HTTP/1.1");
    EXPECT_EQ(keys_of(*entry(v, "Header")), "Host;Content-Length;X-Sp;");
    EXPECT_EQ(text_at(v, "Header", "X-Sp"), "two  spaces ");
    EXPECT_EQ(entry(*entry(v, "Header"), "Host")->subtype, subtype_narrow);
    const zq_data* body = entry(v, "Body");
    ASSERT_TRUE(body);
    EXPECT_TRUE(body->equals_text("hi"));
    EXPECT_EQ(body->subtype, subtype_none);
}

TEST(HttpDecode, StartLines) {
    struct {
        std::string line;
        const char* part;
        const char* f1;
        const char* f2;
        const char* f3;
        const char* v1;
        const char* v2;
        const char* v3;
    } cases[] = {
        {"HTTP/1.1 404 Not Found", "Status-Line", "HTTP-Version", "Status-Code", "Reason-Phrase",
         "HTTP/1.1", "404", "Not Found"},
        {"HTTP/1.0 200 ", "Status-Line", "HTTP-Version", "Status-Code", "Reason-Phrase", "HTTP/1.0",
         "200", ""},
        {"HTTP/2 200 OK", "Request-Line", "Method", "Request-URI", "HTTP-Version", "HTTP/2", "200",
         "OK"},
        {"http/1.1 200 OK", "Request-Line", "Method", "Request-URI", "HTTP-Version", "http/1.1",
         "200", "OK"},
        {"  x", "Request-Line", "Method", "Request-URI", "HTTP-Version", "", "", "x"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.line);
        zq_data v;
        ASSERT_EQ(decode(c.line + "\r\n\r\n", v).first, ZQDATA_OK);
        EXPECT_EQ(keys_of(v), std::string(c.part) + ";");
        EXPECT_EQ(text_at(v, c.part, c.f1), c.v1);
        EXPECT_EQ(text_at(v, c.part, c.f2), c.v2);
        EXPECT_EQ(text_at(v, c.part, c.f3), c.v3);
    }
}

TEST(HttpDecode, Headers) {
    zq_data v;
    ASSERT_EQ(
        decode("GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nA: 3\r\nE: \r\nC:x:y\r\n:z\r\n\r\n", v).first,
        ZQDATA_OK);
    const zq_data& h = *entry(v, "Header");
    EXPECT_EQ(keys_of(h), "A;B;E;C;;");
    EXPECT_EQ(text_at(v, "Header", "A"), "3");
    EXPECT_TRUE(entry(h, "E")->equals_text(""));
    EXPECT_EQ(text_at(v, "Header", "C"), "x:y");
    EXPECT_EQ(text_at(v, "Header", ""), "z");
    // An empty value is left out when the message is written again.
    EXPECT_EQ(encode(v).second, "GET / HTTP/1.1\r\nA: 3\r\nB: 2\r\nC: x:y\r\n: z\r\n\r\n");
}

TEST(HttpDecode, BodyLength) {
    const std::string head = "GET / HTTP/1.1\r\n";
    struct {
        const char* name;
        std::string headers;
        const char* rest;
        uint32_t code;
        size_t body_used; // bytes used after the head
        const char* body; // nullptr: no "Body"
    } cases[] = {
        {"no length", "", "abc", ZQDATA_OK, 0, nullptr},
        {"lower case name", "content-length: 3\r\n", "abc", ZQDATA_OK, 0, nullptr},
        {"zero", "Content-Length: 0\r\n", "abc", ZQDATA_OK, 0, nullptr},
        {"no digits", "Content-Length: abc\r\n", "abc", ZQDATA_OK, 0, nullptr},
        {"minus zero", "Content-Length: -0\r\n", "abc", ZQDATA_OK, 0, nullptr},
        {"plus sign, tab, trailing text", "Content-Length: \t+2;x\r\n", "abc", ZQDATA_OK, 2, "ab"},
        {"last one counts", "Content-Length: 9\r\nContent-Length: 1\r\n", "abc", ZQDATA_OK, 1, "a"},
        {"exact", "Content-Length: 3\r\n", "abc", ZQDATA_OK, 3, "abc"},
        {"int32 max", "Content-Length: 2147483647\r\n", "abc", ZQDATA_E_SYNTAX, 3, "abc"},
        // short bodies keep what was read
        {"short", "Content-Length: 10\r\n", "abc", ZQDATA_E_SYNTAX, 3, "abc"},
        {"nothing after the head", "Content-Length: 10\r\n", "", ZQDATA_E_SYNTAX, 0, ""},
        {"beyond int32", "Content-Length: 2147483648\r\n", "abc", ZQDATA_E_SYNTAX, 3, "abc"},
        {"far beyond", "Content-Length: 99999999999999999999999\r\n", "abc", ZQDATA_E_SYNTAX, 3,
         "abc"},
        // negative lengths read nothing
        {"negative", "Content-Length: -5\r\n", "abc", ZQDATA_E_SYNTAX, 0, nullptr},
        {"negative beyond int32", "Content-Length: -99999999999\r\n", "abc", ZQDATA_E_SYNTAX, 0,
         nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string msg_head = head + c.headers + "\r\n";
        zq_data v;
        auto [rc, used] = decode(msg_head + c.rest, v);
        EXPECT_EQ(rc, c.code);
        if (rc == ZQDATA_OK) {
            EXPECT_EQ(used, msg_head.size() + c.body_used);
        }
        const zq_data* body = entry(v, "Body");
        if (!c.body) {
            EXPECT_FALSE(body);
        } else {
            ASSERT_TRUE(body);
            EXPECT_TRUE(body->equals_text(c.body));
            EXPECT_LT(body->get_string().capacity(), 1000u); // nothing sized by the claim
        }
    }
}

TEST(HttpDecode, NoBodyFlagReadsTheHeadOnly) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
    for (const char* rest : {"hello", "", "-"}) {
        SCOPED_TRACE(rest);
        zq_data v;
        v.set_flag(ZQDATA_HTTP_NO_BODY, true);
        EXPECT_EQ(decode(head + rest, v), std::make_pair(uint32_t(ZQDATA_OK), head.size()));
        EXPECT_FALSE(entry(v, "Body"));
        EXPECT_TRUE(v.has_flag(ZQDATA_HTTP_NO_BODY)); // the target's flags survive
    }
    // A negative length does not matter when no body is wanted.
    zq_data v;
    v.set_flag(ZQDATA_HTTP_NO_BODY, true);
    EXPECT_EQ(decode("GET / x\r\nContent-Length: -1\r\n\r\n", v).first, ZQDATA_OK);
}

TEST(HttpDecode, ThroughTheFrame) {
    zq_data v;
    ASSERT_TRUE(v.set_format(ZQDATA_FORMAT_HTTP));
    const char msg[] = "GET / HTTP/1.1\r\nContent-Length: 1\r\n\r\nxyz";
    uint32_t len = sizeof msg - 1;
    EXPECT_EQ(v.decode_from_buffer(msg, len), ZQDATA_OK);
    EXPECT_EQ(len, sizeof msg - 3);
    v.set_flag(ZQDATA_HTTP_NO_BODY, true);
    len = sizeof msg - 1;
    EXPECT_EQ(v.decode_from_buffer(msg, len), ZQDATA_OK);
    EXPECT_EQ(len, sizeof msg - 4);
}

TEST(HttpDecode, LineLimit) {
    // 1023 bytes before the line feed, the carriage return included, is the longest line.
    const std::string longest = "GET /" + std::string(1023 - 15, 'a') + " HTTP/1.1\r";
    ASSERT_EQ(longest.size(), 1023u);
    zq_data v;
    EXPECT_EQ(decode(longest + "\n\r\n", v).first, ZQDATA_OK);
    EXPECT_EQ(decode("GET / x\r\nA: " + std::string(1023 - 4, 'b') + "\r\n\r\n", v).first,
              ZQDATA_OK);
    const std::string too_long = "GET /" + std::string(1024 - 15, 'a') + " HTTP/1.1\r";
    EXPECT_EQ(decode(too_long + "\n\r\n", v).first, ZQDATA_E_STREAM);
    EXPECT_EQ(decode("GET / x\r\nA: " + std::string(1024 - 4, 'b') + "\r\n\r\n", v).first,
              ZQDATA_E_STREAM);
    // Without any line feed, the same holds for a line that runs to the end of the input.
    EXPECT_EQ(decode(std::string(5000, 'x'), v).first, ZQDATA_E_STREAM);
}

TEST(HttpDecode, Errors) {
    const std::string long_line(1024, 'x');
    struct {
        std::string bytes;
        uint32_t code;
    } cases[] = {
        // no line to read: the input ends before the empty line, or a line is too long
        {"", ZQDATA_E_STREAM},
        {"GET / HTTP/1.1\r\n", ZQDATA_E_STREAM},
        {"GET / HTTP/1.1\r\nHost: h\r\n", ZQDATA_E_STREAM},
        {long_line + "\r\n\r\n", ZQDATA_E_STREAM},
        {"GET / HTTP/1.1\r\n" + long_line + "\r\n\r\n", ZQDATA_E_STREAM},
        // syntax of the head
        {"\n", ZQDATA_E_SYNTAX},
        {"\r\n", ZQDATA_E_SYNTAX},
        {"GET / HTTP/1.1", ZQDATA_E_SYNTAX},
        {"GET / HTTP/1.1\n\n", ZQDATA_E_SYNTAX},
        {"GET / HTTP/1.1\nHost: h\n\n", ZQDATA_E_SYNTAX},
        {"GET /\r\n\r\n", ZQDATA_E_SYNTAX},
        {"GET\r\n\r\n", ZQDATA_E_SYNTAX},
        {"GET / HTTP/1.1\r\n\n", ZQDATA_E_SYNTAX},
        {"GET / HTTP/1.1\r\nHost: h\n\r\n", ZQDATA_E_SYNTAX},
        {"GET / HTTP/1.1\r\nHost h\r\n\r\n", ZQDATA_E_SYNTAX},
        {"GET / HTTP/1.1\r\nHost:\r\n\r\n", ZQDATA_E_SYNTAX},
        {"GET / HTTP/1.1\r\nHost: h", ZQDATA_E_SYNTAX},
        {"GET / HTTP/1.1\r\nContent-Length: 4\r\n\r\nabc", ZQDATA_E_SYNTAX},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 40));
        zq_data v;
        EXPECT_EQ(decode(c.bytes, v).first, c.code);
    }
}

TEST(HttpDecode, FailureKeepsWhatWasRead) {
    zq_data v;
    EXPECT_EQ(decode("HTTP/1.1 200 OK\r\nA: b\r\nbad\r\n\r\n", v).first, ZQDATA_E_SYNTAX);
    EXPECT_EQ(text_at(v, "Status-Line", "Status-Code"), "200");
    EXPECT_EQ(text_at(v, "Header", "A"), "b");
}

TEST(Http, RoundTrip) {
    zq_data request;
    zq_data& rl = request.map_item("Request-Line");
    rl.map_item("Method").set_text("DELETE");
    rl.map_item("Request-URI").set_text("/items/7?force=1");
    rl.map_item("HTTP-Version").set_text("HTTP/1.0");
    request.map_item("Header").map_item("Content-Length").set_text("5");
    request.map_item("Header").map_item("X-Id").set_text("a b:c");
    request.map_item("Body").set_text(std::string("\0\r\n\xff!", 5));

    zq_data response;
    zq_data& sl = response.map_item("Status-Line");
    sl.map_item("HTTP-Version").set_text("HTTP/1.1");
    sl.map_item("Status-Code").set_text("301");
    sl.map_item("Reason-Phrase").set_text("Moved Permanently");
    response.map_item("Header").map_item("Location").set_text("/new");

    zq_data bare_response; // start line only
    bare_response.map_item("Status-Line").map_item("HTTP-Version").set_text("HTTP/1.0");
    bare_response.map_item("Status-Line").map_item("Status-Code").set_text("204");
    bare_response.map_item("Status-Line").map_item("Reason-Phrase").set_text("No Content");

    for (const zq_data* v : {&request, &response, &bare_response}) {
        auto [rc, text] = encode(*v);
        ASSERT_EQ(rc, ZQDATA_OK);
        zq_data back;
        auto [drc, used] = decode(text, back);
        EXPECT_EQ(drc, ZQDATA_OK);
        EXPECT_EQ(used, text.size());
        EXPECT_TRUE(back.is_equal(*v)) << text;
    }
}

// Messages captured from a real client and a real server; see data/http/README.md.
TEST(HttpCaptured, ClientGet) {
    zq_data v;
    const std::string msg = read_file("curl_get.http");
    ASSERT_EQ(decode(msg, v), std::make_pair(uint32_t(ZQDATA_OK), msg.size()));
    EXPECT_EQ(keys_of(v), "Request-Line;Header;");
    EXPECT_EQ(text_at(v, "Request-Line", "Method"), "GET");
    EXPECT_EQ(text_at(v, "Request-Line", "Request-URI"), "/index.html?q=1");
    EXPECT_EQ(text_at(v, "Request-Line", "HTTP-Version"), "HTTP/1.1");
    EXPECT_EQ(keys_of(*entry(v, "Header")), "Host;User-Agent;Accept;");
    EXPECT_EQ(text_at(v, "Header", "Host"), "127.0.0.1:18461");
    EXPECT_EQ(text_at(v, "Header", "User-Agent"), "curl/7.88.1");
    EXPECT_EQ(text_at(v, "Header", "Accept"), "*/*");
    EXPECT_EQ(encode(v).second, msg); // written back byte for byte
}

TEST(HttpCaptured, ClientPost) {
    zq_data v;
    const std::string msg = read_file("curl_post.http");
    ASSERT_EQ(decode(msg, v), std::make_pair(uint32_t(ZQDATA_OK), msg.size()));
    EXPECT_EQ(text_at(v, "Request-Line", "Method"), "POST");
    EXPECT_EQ(text_at(v, "Request-Line", "Request-URI"), "/api/items");
    EXPECT_EQ(keys_of(*entry(v, "Header")), "Host;User-Agent;Accept;Content-Type;Content-Length;");
    EXPECT_EQ(text_at(v, "Header", "Content-Type"), "application/json");
    EXPECT_EQ(text_at(v, "Header", "Content-Length"), "20");
    EXPECT_TRUE(entry(v, "Body")->equals_text(R"({"name":"abc","n":5})"));
    EXPECT_EQ(encode(v).second, msg);
}

TEST(HttpCaptured, ServerResponses) {
    zq_data ok;
    const std::string msg = read_file("server_200.http");
    ASSERT_EQ(decode(msg, ok), std::make_pair(uint32_t(ZQDATA_OK), msg.size()));
    EXPECT_EQ(text_at(ok, "Status-Line", "HTTP-Version"), "HTTP/1.0");
    EXPECT_EQ(text_at(ok, "Status-Line", "Status-Code"), "200");
    EXPECT_EQ(text_at(ok, "Status-Line", "Reason-Phrase"), "OK");
    EXPECT_EQ(keys_of(*entry(ok, "Header")),
              "Server;Date;Content-type;Content-Length;Last-Modified;");
    EXPECT_EQ(text_at(ok, "Header", "Server"), "SimpleHTTP/0.6 Python/3.11.7");
    EXPECT_EQ(text_at(ok, "Header", "Content-type"), "text/plain");
    EXPECT_EQ(text_at(ok, "Header", "Content-Length"), "18");
    EXPECT_TRUE(entry(ok, "Body")->equals_text("hello from a file\n"));
    EXPECT_EQ(encode(ok).second, msg);

    zq_data missing;
    const std::string msg404 = read_file("server_404.http");
    ASSERT_EQ(decode(msg404, missing), std::make_pair(uint32_t(ZQDATA_OK), msg404.size()));
    EXPECT_EQ(text_at(missing, "Status-Line", "Status-Code"), "404");
    EXPECT_EQ(text_at(missing, "Status-Line", "Reason-Phrase"), "File not found");
    EXPECT_EQ(text_at(missing, "Header", "Connection"), "close");
    EXPECT_EQ(text_at(missing, "Header", "Content-Type"), "text/html;charset=utf-8");
    const std::string& body = entry(missing, "Body")->get_string();
    EXPECT_EQ(body.size(), 335u);
    EXPECT_EQ(body.rfind("<!DOCTYPE HTML>\n", 0), 0u);
    EXPECT_EQ(body.substr(body.size() - 8), "</html>\n");
    EXPECT_EQ(encode(missing).second, msg404);
}
