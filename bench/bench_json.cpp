// JSON codec benchmark: our encoder and decoder beside RapidJSON and simdjson, in MB/s.
//
// The input is a generated order feed of about 4 MB (nested objects, arrays, numbers and
// plain strings, nothing that needs an escape, as our JSON subset holds no escapes). Every
// contender reads the same bytes: ours into a zq_data tree, RapidJSON into a Document (keys
// and strings copied into its pool), simdjson into its DOM (the parser is kept across
// iterations, as simdjson is meant to be used). Encoding writes compact text: ours from the
// tree, RapidJSON's Writer from a Document parsed from the same bytes; both give the same bytes.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include "bench_support.h"

namespace {

using namespace zq::encoding;
using namespace zq::bench;

constexpr uint32_t default_orders = 9000;

const char* const cities[] = {"Lisbon", "Oslo", "Tallinn", "Porto",
                              "Gdansk", "Lyon", "Graz",    "Brno"};
const char* const statuses[] = {"pending", "paid", "shipped", "delivered", "returned"};

// An order feed: {"generated":..., "count":N, "orders":[{...}, ...]}.
zq_data make_feed(uint32_t order_count = default_orders) {
    zq_data root;
    root.set_format(ZQDATA_FORMAT_JSON);
    lcg r(4242);
    char buf[64];
    root.map_item("generated").set_text("2024-05-17T08:30:00Z");
    root.map_item("count").set_uint32(order_count);
    list_type& orders = root.map_item("orders").as_list();
    for (uint32_t i = 0; i < order_count; ++i) {
        zq_data& o = orders.append();
        o.map_item("id").set_uint32(100000 + i);
        o.map_item("status").set_text(statuses[r.next() % 5]);
        std::snprintf(buf, sizeof buf, "2024-%02u-%02uT%02u:%02u:%02uZ", 1 + r.next() % 12,
                      1 + r.next() % 28, r.next() % 24, r.next() % 60, r.next() % 60);
        o.map_item("created").set_text(buf);
        zq_data& c = o.map_item("customer");
        uint32_t cid = r.next() % 50000;
        c.map_item("id").set_uint32(cid);
        std::snprintf(buf, sizeof buf, "Customer %u", cid);
        c.map_item("name").set_text(buf);
        std::snprintf(buf, sizeof buf, "user%u@example.org", cid);
        c.map_item("email").set_text(buf);
        c.map_item("city").set_text(cities[r.next() % 8]);
        list_type& items = o.map_item("items").as_list();
        uint64_t total = 0;
        for (uint32_t k = 0, n = 1 + r.next() % 5; k < n; ++k) {
            zq_data& it = items.append();
            std::snprintf(buf, sizeof buf, "K%u-%04u", r.next() % 10, r.next() % 10000);
            it.map_item("sku").set_text(buf);
            it.map_item("title").set_text(phrase(r, 2, 5));
            uint32_t qty = 1 + r.next() % 4, price = 99 + r.next() % 50000;
            it.map_item("qty").set_uint32(qty);
            it.map_item("price").set_uint32(price);
            total += uint64_t(qty) * price;
        }
        o.map_item("total").set_uint64(total);
        o.map_item("notes").set_text(r.next() % 3 ? "" : phrase(r, 4, 8));
    }
    return root;
}

struct fixture {
    zq_data tree;
    std::string text;
    simdjson::padded_string padded;
};

const fixture& data() {
    static const fixture f = [] {
        fixture out;
        out.tree = make_feed();
        out.tree.set_format(ZQDATA_FORMAT_JSON);
        out.text = encoded(out.tree);
        out.padded = simdjson::padded_string(out.text);
        return out;
    }();
    return f;
}

void encode_ours(benchmark::State& st) { time_encode(st, data().tree, data().text, true); }

void decode_ours(benchmark::State& st) { time_decode(st, ZQDATA_FORMAT_JSON, data().text, true); }

// The same, with the tree's destruction left out of the time: the share of a decode that goes
// to taking the previous result apart.
void decode_ours_keep(benchmark::State& st) {
    const fixture& f = data();
    for (auto _ : st) {
        auto v = std::make_unique<zq_data>();
        v->set_format(ZQDATA_FORMAT_JSON);
        byte_istream in(f.text);
        uint32_t rc = v->decode(in);
        benchmark::DoNotOptimize(int(v->type));
        st.PauseTiming();
        v.reset();
        st.ResumeTiming();
        if (rc != 0) {
            st.SkipWithError("decode failed");
            break;
        }
    }
    bytes_done(st, f.text.size());
}

void encode_rapidjson(benchmark::State& st) {
    const fixture& f = data();
    rapidjson::Document d;
    d.Parse(f.text.data(), f.text.size());
    for (auto _ : st) {
        rapidjson::StringBuffer sb;
        rapidjson::Writer<rapidjson::StringBuffer> w(sb);
        d.Accept(w);
        benchmark::DoNotOptimize(sb.GetString());
        if (sb.GetSize() != f.text.size()) {
            st.SkipWithError("RapidJSON wrote other bytes");
            break;
        }
    }
    bytes_done(st, f.text.size());
}

void decode_rapidjson(benchmark::State& st) {
    const fixture& f = data();
    for (auto _ : st) {
        rapidjson::Document d;
        d.Parse(f.text.data(), f.text.size());
        benchmark::DoNotOptimize(d.IsObject());
        if (d.HasParseError()) {
            st.SkipWithError("RapidJSON parse failed");
            break;
        }
    }
    bytes_done(st, f.text.size());
}

void decode_simdjson(benchmark::State& st) {
    const fixture& f = data();
    simdjson::dom::parser parser;
    for (auto _ : st) {
        simdjson::dom::element doc;
        auto err = parser.parse(f.padded).get(doc);
        benchmark::DoNotOptimize(doc);
        if (err) {
            st.SkipWithError("simdjson parse failed");
            break;
        }
    }
    bytes_done(st, f.text.size());
}

// The peers must see the text ours writes, and RapidJSON must write it back byte for byte.
bool check_peers() {
    const fixture& f = data();
    rapidjson::Document d;
    d.Parse(f.text.data(), f.text.size());
    if (d.HasParseError()) return false;
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    d.Accept(w);
    if (std::string(sb.GetString(), sb.GetSize()) != f.text) {
        std::fprintf(stderr, "RapidJSON writes other bytes than ours\n");
        return false;
    }
    simdjson::dom::parser p;
    simdjson::dom::element e;
    if (p.parse(f.padded).get(e)) return false;
    std::fprintf(stderr, "order feed: %u orders, %zu bytes of JSON\n", default_orders,
                 f.text.size());
    return true;
}

} // namespace

BENCHMARK(encode_ours)->Name("encode/zq_data")->Unit(benchmark::kMillisecond);
BENCHMARK(encode_rapidjson)->Name("encode/rapidjson_writer")->Unit(benchmark::kMillisecond);
BENCHMARK(decode_ours)->Name("decode/zq_data")->Unit(benchmark::kMillisecond);
BENCHMARK(decode_ours_keep)->Name("decode/zq_data/teardown_untimed")->Unit(benchmark::kMillisecond);
BENCHMARK(decode_rapidjson)->Name("decode/rapidjson")->Unit(benchmark::kMillisecond);
BENCHMARK(decode_simdjson)->Name("decode/simdjson_dom")->Unit(benchmark::kMillisecond);

namespace {

// RapidJSON's Writer over a parsed document, as a contender that must write expect bytes.
contender rapidjson_writer(const rapidjson::Document& parsed, size_t expect) {
    return {"RapidJSON Writer", false, [&parsed, expect](lap& l) {
                l.begin();
                rapidjson::StringBuffer sb;
                rapidjson::Writer<rapidjson::StringBuffer> w(sb);
                parsed.Accept(w);
                l.held();
                const size_t n = sb.GetSize();
                l.end();
                return n == expect;
            }};
}

// The ratio table's documents: order feeds of the size asked for, kept for the whole run.
void ratios(size_t bytes, std::vector<comparison>& out) {
    struct doc {
        zq_data tree;
        std::string text;
        simdjson::padded_string padded;
        rapidjson::Document parsed;
        nlohmann::ordered_json ordered;
    };
    static std::vector<std::unique_ptr<doc>> docs;
    docs.push_back(std::make_unique<doc>());
    doc& d = *docs.back();
    d.tree = scaled<zq_data>(bytes, 1000, make_feed, [](const zq_data& t) {
        zq_data j = t;
        j.set_format(ZQDATA_FORMAT_JSON);
        return encoded(j).size();
    });
    d.tree.set_format(ZQDATA_FORMAT_JSON);
    d.text = encoded(d.tree);
    d.padded = simdjson::padded_string(d.text);
    d.parsed.Parse(d.text.data(), d.text.size());
    const std::string& text = d.text;
    comparison dec{"JSON", "decode", text.size(), {}};
    dec.contenders.push_back(ours_decode("zq_data", ZQDATA_FORMAT_JSON, text, true));
    dec.contenders.push_back(ours_decode("zq_data +free", ZQDATA_FORMAT_JSON, text, false));
    dec.contenders.push_back({"RapidJSON Parse", false, [&text](lap& l) {
                                  rapidjson::Document doc;
                                  l.begin();
                                  doc.Parse(text.data(), text.size());
                                  l.end();
                                  l.held();
                                  return !doc.HasParseError();
                              }});
    dec.contenders.push_back({"RapidJSON Parse +free", false,
                              [&text](lap& l) {
                                  l.begin();
                                  bool ok;
                                  {
                                      rapidjson::Document doc;
                                      doc.Parse(text.data(), text.size());
                                      l.held();
                                      ok = !doc.HasParseError();
                                  }
                                  l.end();
                                  return ok;
                              },
                              "zq_data +free"});
    dec.contenders.push_back({"simdjson DOM", false, [&d](lap& l) {
                                  static simdjson::dom::parser parser; // reused, as meant
                                  simdjson::dom::element e;
                                  l.begin();
                                  const bool ok = !parser.parse(d.padded).get(e);
                                  l.end();
                                  l.held();
                                  return ok;
                              }});
    dec.contenders.push_back({"ordered_json parse", false, [&text](lap& l) {
                                  l.begin();
                                  nlohmann::ordered_json j = nlohmann::ordered_json::parse(text);
                                  l.end();
                                  l.held();
                                  return j.is_object();
                              }});
    out.push_back(std::move(dec));
    comparison enc{"JSON", "encode", text.size(), {}};
    enc.contenders.push_back(ours_encode("zq_data", d.tree, text.size()));
    enc.contenders.push_back(rapidjson_writer(d.parsed, d.text.size()));
    out.push_back(std::move(enc));
}

// Text of about bytes bytes in another shape than the order feed, for the shapes table.
std::string shape_text(int kind, size_t bytes) {
    lcg r(77);
    std::string s;
    const auto number = [&r] { return std::to_string(uint64_t(r.next()) * r.next() * 977); };
    switch (kind) {
    case 0: // a flat list of large integers
        s = "[";
        while (s.size() < bytes) s += number() + ",";
        break;
    case 1: // a list of 200-byte strings
        s = "[";
        while (s.size() < bytes) {
            s += '"';
            for (int i = 0; i < 200; ++i) s += char('a' + r.next() % 26);
            s += "\",";
        }
        break;
    case 2: // records of 40 keys, past the size maps are scanned at
        s = "[";
        while (s.size() < bytes) {
            s += '{';
            for (int k = 0; k < 40; ++k)
                s += "\"field_" + std::to_string(k) + "\":" + std::to_string(r.next() % 1000) + ",";
            s.back() = '}';
            s += ',';
        }
        break;
    case 3: // lists nested 200 deep
        s = "[";
        while (s.size() < bytes) s += std::string(200, '[') + "1" + std::string(200, ']') + ",";
        break;
    case 4: { // one object of many keys
        s = "{";
        for (uint32_t k = 0; s.size() < bytes; ++k)
            s += "\"key_" + std::to_string(k) + "\":" + std::to_string(r.next() % 100000) + ",";
        s.back() = '}';
        return s;
    }
    case 5: // small records, indented
        s = "[\n";
        while (s.size() < bytes)
            s += "  {\n    \"id\": " + std::to_string(r.next() % 100000) +
                 ",\n    \"name\": \"abcdefghij\",\n    \"tags\": [ 1, 2, 3 ]\n  },\n";
        s.resize(s.size() - 2);
        s += "\n]";
        return s;
    case 6: // a list of two-byte strings
        s = "[";
        while (s.size() < bytes) s += "\"ab\",";
        break;
    default: // small maps nested in maps and lists
        s = "[";
        while (s.size() < bytes) s += "{\"a\":{\"b\":{\"c\":[1,2,{\"d\":\"e\"}]}}},";
        break;
    }
    s.back() = ']';
    return s;
}

// With --shapes: ours against RapidJSON on 1 MiB documents of other shapes than the feed.
int run_shapes() {
    const char* const names[] = {"large integers", "200-byte strings",        "records of 40 keys",
                                 "lists 200 deep", "one object of many keys", "indented records",
                                 "2-byte strings", "small nested maps"};
    struct doc {
        zq_data tree;
        std::string text, compact;
        rapidjson::Document parsed;
    };
    std::printf("| format | direction | size | contender | MB/s | heap B/B | ours / peer |\n"
                "|---|---|---|---|---:|---:|---:|\n");
    std::vector<ratio_result> results;
    for (int kind = 0; kind < 8; ++kind) {
        static std::vector<std::unique_ptr<doc>> docs;
        docs.push_back(std::make_unique<doc>());
        doc& d = *docs.back();
        d.text = shape_text(kind, size_t(1) << 20);
        d.tree.set_format(ZQDATA_FORMAT_JSON);
        byte_istream in(d.text);
        if (d.tree.decode(in) != 0) return 1;
        d.compact = encoded(d.tree);
        d.parsed.Parse(d.text.data(), d.text.size());
        if (d.parsed.HasParseError()) return 1;
        const std::string format = std::string("JSON (") + names[kind] + ")";
        comparison dec{format, "decode", d.text.size(), {}};
        dec.contenders.push_back(ours_decode("zq_data", ZQDATA_FORMAT_JSON, d.text, true));
        dec.contenders.push_back({"RapidJSON Parse", false, [&d](lap& l) {
                                      rapidjson::Document parsed;
                                      l.begin();
                                      parsed.Parse(d.text.data(), d.text.size());
                                      l.end();
                                      l.held();
                                      return !parsed.HasParseError();
                                  }});
        comparison enc{format, "encode", d.compact.size(), {}};
        enc.contenders.push_back(ours_encode("zq_data", d.tree, d.compact.size()));
        enc.contenders.push_back(rapidjson_writer(d.parsed, d.compact.size()));
        if (!run_comparison(dec, results) || !run_comparison(enc, results)) return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--shapes") == 0) return run_shapes();
    return run_main(argc, argv, check_peers, nullptr, ratios);
}
