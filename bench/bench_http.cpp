// HTTP message codec benchmark: our encoder and decoder beside http-parser, in MB/s.
//
// Two realistic messages, written by our encoder: a browser's GET request (about 700 bytes
// of head, no body) and an API response (about 600 bytes of head and a 4 KB JSON body with
// its Content-Length). http-parser reads the same bytes twice over: with no callbacks (its
// tokenizer alone, the floor) and with callbacks that keep the URL, status, header names and
// values and the body in strings, the work our decoder does when it builds the message map.
// http-parser has no writer; our encoder is set beside a memcpy of its output.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <http_parser.h>

#include "bench_support.h"

namespace {

using namespace zq::encoding;
using namespace zq::bench;

void add_headers(zq_data& h, std::initializer_list<std::pair<const char*, const char*>> list) {
    for (const auto& kv : list) h.map_item(kv.first).set_text(kv.second);
}

zq_data make_request() {
    zq_data m;
    m.set_format(ZQDATA_FORMAT_HTTP);
    zq_data& rl = m.map_item("Request-Line");
    rl.map_item("Method").set_text("GET");
    rl.map_item("Request-URI")
        .set_text("/api/v2/orders?status=shipped&page=3&per_page=50"
                  "&sort=-created&fields=id,total,customer");
    rl.map_item("HTTP-Version").set_text("HTTP/1.1");
    add_headers(m.map_item("Header"),
                {{"Host", "shop.example.org"},
                 {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64; rv:125.0) Gecko/20100101 "
                                "Firefox/125.0"},
                 {"Accept", "application/json, text/plain, */*"},
                 {"Accept-Language", "en-GB,en;q=0.7,de;q=0.3"},
                 {"Accept-Encoding", "gzip, deflate, br"},
                 {"Referer", "https://shop.example.org/admin/orders?status=shipped"},
                 {"Authorization", "Bearer eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIx"
                                   "MjM0NTY3ODkwIiwicm9sZSI6ImFkbWluIn0.dBjftJeZ4CVP-mB92K27"
                                   "uhbUJU1p1r_wW1gFWFOEjXk"},
                 {"Cookie", "session=8f14e45fceea167a5a36dedd4bea2543; theme=dark; "
                            "consent=analytics:0,ads:0; _ga=GA1.2.1234567890.1712345678"},
                 {"DNT", "1"},
                 {"Connection", "keep-alive"},
                 {"Sec-Fetch-Dest", "empty"},
                 {"Sec-Fetch-Mode", "cors"},
                 {"Sec-Fetch-Site", "same-origin"},
                 {"If-None-Match", "W/\"5e1a-18f2a3b4c5d\""}});
    return m;
}

std::string json_body(size_t min_size) {
    std::string b = "{\"orders\":[";
    for (uint32_t i = 0; b.size() < min_size; ++i) {
        char buf[160];
        std::snprintf(buf, sizeof buf,
                      "%s{\"id\":%u,\"status\":\"shipped\",\"total\":%u,\"customer\":{\"id\":%u,"
                      "\"city\":\"Lisbon\"}}",
                      i ? "," : "", 100000 + i, 1999 + 37 * i, 4000 + 13 * i);
        b += buf;
    }
    return b + "]}";
}

zq_data make_response() {
    zq_data m;
    m.set_format(ZQDATA_FORMAT_HTTP);
    zq_data& sl = m.map_item("Status-Line");
    sl.map_item("HTTP-Version").set_text("HTTP/1.1");
    sl.map_item("Status-Code").set_uint32(200);
    sl.map_item("Reason-Phrase").set_text("OK");
    std::string body = json_body(4096);
    zq_data& h = m.map_item("Header");
    add_headers(h, {{"Date", "Fri, 17 May 2024 08:30:00 GMT"},
                    {"Server", "order-service/4.2"},
                    {"Content-Type", "application/json; charset=utf-8"}});
    h.map_item("Content-Length").set_uint64(body.size());
    add_headers(h, {{"Cache-Control", "private, max-age=0, must-revalidate"},
                    {"ETag", "W/\"5e1a-18f2a3b4c5e\""},
                    {"Vary", "Accept-Encoding, Authorization"},
                    {"X-Request-Id", "0f8c2d1e-7b3a-4c5d-9e6f-123456789abc"},
                    {"X-RateLimit-Limit", "600"},
                    {"X-RateLimit-Remaining", "587"},
                    {"Strict-Transport-Security", "max-age=63072000; includeSubDomains"},
                    {"Set-Cookie", "session=8f14e45fceea167a5a36dedd4bea2543; Path=/; "
                                   "Secure; HttpOnly; SameSite=Lax"},
                    {"Connection", "keep-alive"}});
    m.map_item("Body").set_text(body);
    return m;
}

struct message_case {
    const char* name;
    http_parser_type kind;
    zq_data tree;
    std::string text;
};

std::vector<message_case>& cases() {
    static std::vector<message_case> all = [] {
        std::vector<message_case> out(2);
        out[0].name = "request";
        out[0].kind = HTTP_REQUEST;
        out[0].tree = make_request();
        out[1].name = "response";
        out[1].kind = HTTP_RESPONSE;
        out[1].tree = make_response();
        for (message_case& c : out) {
            c.tree.set_format(ZQDATA_FORMAT_HTTP);
            c.text = encoded(c.tree);
        }
        return out;
    }();
    return all;
}

void encode_ours(benchmark::State& st, const message_case* c) {
    time_encode(st, c->tree, c->text, true);
}

void copy_floor(benchmark::State& st, const message_case* c) { time_copy(st, c->text); }

void decode_ours(benchmark::State& st, const message_case* c) {
    time_decode(st, ZQDATA_FORMAT_HTTP, c->text, true);
}

// What the collecting callbacks keep of a message.
struct collected {
    std::string url, status, body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool in_value = false;
    bool complete = false;
};

collected& of(http_parser* p) { return *static_cast<collected*>(p->data); }

http_parser_settings collecting_settings() {
    http_parser_settings s;
    http_parser_settings_init(&s);
    s.on_url = [](http_parser* p, const char* at, size_t n) {
        of(p).url.append(at, n);
        return 0;
    };
    s.on_status = [](http_parser* p, const char* at, size_t n) {
        of(p).status.append(at, n);
        return 0;
    };
    s.on_header_field = [](http_parser* p, const char* at, size_t n) {
        collected& c = of(p);
        if (c.in_value || c.headers.empty()) c.headers.emplace_back();
        c.in_value = false;
        c.headers.back().first.append(at, n);
        return 0;
    };
    s.on_header_value = [](http_parser* p, const char* at, size_t n) {
        collected& c = of(p);
        c.in_value = true;
        c.headers.back().second.append(at, n);
        return 0;
    };
    s.on_body = [](http_parser* p, const char* at, size_t n) {
        of(p).body.append(at, n);
        return 0;
    };
    s.on_message_complete = [](http_parser* p) {
        of(p).complete = true;
        return 0;
    };
    return s;
}

bool parse_with(const http_parser_settings& s, const message_case& c, collected* out) {
    http_parser p;
    http_parser_init(&p, c.kind);
    p.data = out;
    size_t used = http_parser_execute(&p, &s, c.text.data(), c.text.size());
    return used == c.text.size() && HTTP_PARSER_ERRNO(&p) == HPE_OK;
}

void decode_http_parser(benchmark::State& st, const message_case* c) {
    http_parser_settings s;
    http_parser_settings_init(&s);
    for (auto _ : st) {
        bool ok = parse_with(s, *c, nullptr);
        benchmark::DoNotOptimize(ok);
        if (!ok) {
            st.SkipWithError("http-parser failed");
            break;
        }
    }
    bytes_done(st, c->text.size());
}

void decode_http_parser_collect(benchmark::State& st, const message_case* c) {
    const http_parser_settings s = collecting_settings();
    for (auto _ : st) {
        collected got;
        bool ok = parse_with(s, *c, &got);
        benchmark::DoNotOptimize(got.headers.data());
        if (!ok) {
            st.SkipWithError("http-parser failed");
            break;
        }
    }
    bytes_done(st, c->text.size());
}

// http-parser must see every header and the whole body of what ours wrote.
bool check_peers() {
    const http_parser_settings s = collecting_settings();
    for (const message_case& c : cases()) {
        collected got;
        const zq_data& h = *c.tree.map().find("Header")->get();
        const std::string want_body =
            c.tree.has_key("Body") ? (*c.tree.map().find("Body"))->get_string() : std::string();
        if (!parse_with(s, c, &got) || !got.complete || got.headers.size() != h.size() ||
            got.body != want_body) {
            std::fprintf(stderr, "http-parser does not read our %s\n", c.name);
            return false;
        }
        std::fprintf(stderr, "%s: %zu headers, %zu bytes of body, %zu bytes in all\n", c.name,
                     got.headers.size(), got.body.size(), c.text.size());
    }
    return true;
}

void register_cases() {
    for (const message_case& c : cases()) {
        std::string n = c.name;
        benchmark::RegisterBenchmark(("encode/zq_data/" + n).c_str(), encode_ours, &c);
        benchmark::RegisterBenchmark(("encode/memcpy_floor/" + n).c_str(), copy_floor, &c);
        benchmark::RegisterBenchmark(("decode/zq_data/" + n).c_str(), decode_ours, &c);
        benchmark::RegisterBenchmark(("decode/http_parser_bare/" + n).c_str(), decode_http_parser,
                                     &c);
        benchmark::RegisterBenchmark(("decode/http_parser_collect/" + n).c_str(),
                                     decode_http_parser_collect, &c);
    }
}

} // namespace

int main(int argc, char** argv) { return run_main(argc, argv, check_peers, register_cases); }
