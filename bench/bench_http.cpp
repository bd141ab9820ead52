// HTTP message codec benchmark: our encoder and decoder beside http-parser, in MB/s.
//
// Two realistic messages, written by our encoder: a browser's GET request (about 700 bytes
// of head, no body) and an API response (about 600 bytes of head and a 4 KB JSON body with
// its Content-Length). http-parser reads the same bytes twice over: with no callbacks (its
// tokenizer alone, the floor) and with callbacks that keep the URL, status, header names and
// values and the body in strings, the work our decoder does when it builds the message map.
// http-parser has no writer; our encoder is set beside a memcpy of its output.
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http.hpp>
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

// ---- the ratio table: a stream of messages, requests and responses by turns ----

namespace http = boost::beast::http;
using beast_request = http::request<http::string_body>;
using beast_response = http::response<http::string_body>;

// The header map of tree as Beast fields, in key order.
template <class Msg> void copy_fields(zq_data& tree, Msg& m) {
    zq_data& h = tree.map_item("Header");
    std::string key;
    for (uint32_t i = 0; h.key_at(i, key); ++i) {
        const zq_data& e = h.lookup_item(key);
        m.insert(key, e.type == ZQDATA_INT ? std::to_string(e.get_int()) : e.get_string());
    }
    if (tree.has_key("Body")) m.body() = tree.map_item("Body").get_string();
}

// Beast's serializer into out.
template <class Msg> void beast_write(Msg& m, std::string& out) {
    http::serializer<Msg::is_request::value, http::string_body> sr{m};
    boost::beast::error_code ec;
    do {
        sr.next(ec, [&sr, &out](boost::beast::error_code& e, const auto& buffers) {
            e = {};
            size_t n = 0;
            for (const auto b : boost::beast::buffers_range_ref(buffers)) {
                out.append(static_cast<const char*>(b.data()), b.size());
                n += b.size();
            }
            sr.consume(n);
        });
    } while (!ec && !sr.is_done());
}

// One message of the kind of Parser from data; the bytes it used, 0 on a failure.
template <class Parser> size_t beast_read(const char* data, size_t size) {
    Parser p;
    p.eager(true);
    boost::beast::error_code ec;
    size_t used = 0;
    while (!p.is_done()) {
        used += p.put(boost::asio::buffer(data + used, size - used), ec);
        if (ec) return 0;
    }
    benchmark::DoNotOptimize(p.get().body().data());
    return used;
}

void ratios(size_t bytes, std::vector<comparison>& out) {
    struct doc {
        zq_data trees[2];
        beast_request request;
        beast_response response;
        size_t count = 0; // messages in the stream, a request first
        std::string text;
    };
    static std::vector<std::unique_ptr<doc>> docs;
    docs.push_back(std::make_unique<doc>());
    doc& d = *docs.back();
    d.trees[0] = make_request();
    d.trees[1] = make_response();
    d.request.method_string("GET");
    d.request.target(d.trees[0].map_item("Request-Line").map_item("Request-URI").get_string());
    d.request.version(11);
    copy_fields(d.trees[0], d.request);
    d.response.result(200);
    d.response.reason("OK");
    d.response.version(11);
    copy_fields(d.trees[1], d.response);
    const std::string texts[2] = {encoded(d.trees[0]), encoded(d.trees[1])};
    while (d.text.size() < bytes) d.text += texts[d.count++ % 2];
    std::string beast_text;
    for (size_t i = 0; i < d.count; ++i)
        i % 2 ? beast_write(d.response, beast_text) : beast_write(d.request, beast_text);
    if (beast_text != d.text) std::fprintf(stderr, "Beast writes other bytes than ours\n");
    const std::string& text = d.text;
    comparison dec{"HTTP (message stream)", "decode", text.size(), {}};
    dec.contenders.push_back({"zq_data", true, [&text](lap& l) {
                                  l.begin();
                                  zq_data v;
                                  v.set_format(ZQDATA_FORMAT_HTTP);
                                  for (size_t at = 0; at < text.size();) {
                                      byte_istream in(text.data() + at, text.size() - at);
                                      if (v.decode(in) != 0) return false;
                                      at += in.tell();
                                  }
                                  l.end();
                                  return true;
                              }});
    dec.contenders.push_back(
        {"Beast parser", false, [&d](lap& l) {
             const std::string& t = d.text;
             l.begin();
             size_t at = 0;
             for (size_t i = 0; i < d.count; ++i) {
                 const size_t n = i % 2 ? beast_read<http::response_parser<http::string_body>>(
                                              t.data() + at, t.size() - at)
                                        : beast_read<http::request_parser<http::string_body>>(
                                              t.data() + at, t.size() - at);
                 if (!n) return false;
                 at += n;
             }
             l.end();
             return at == t.size();
         }});
    out.push_back(std::move(dec));
    comparison enc{"HTTP (message stream)", "encode", text.size(), {}};
    enc.contenders.push_back({"zq_data", true, [&d](lap& l) {
                                  l.begin();
                                  byte_ostream os;
                                  for (size_t i = 0; i < d.count; ++i)
                                      if (d.trees[i % 2].encode(os) != 0) return false;
                                  const size_t n = os.size();
                                  l.end();
                                  return n == d.text.size();
                              }});
    enc.contenders.push_back({"Beast serializer", false, [&d](lap& l) {
                                  l.begin();
                                  std::string s;
                                  for (size_t i = 0; i < d.count; ++i)
                                      i % 2 ? beast_write(d.response, s)
                                            : beast_write(d.request, s);
                                  const size_t n = s.size();
                                  l.end();
                                  return n == d.text.size();
                              }});
    out.push_back(std::move(enc));
}

} // namespace

int main(int argc, char** argv) {
    return run_main(argc, argv, check_peers, register_cases, ratios);
}
