// INI codec benchmark: our encoder and decoder beside inih, in MB/s.
//
// Two generated files of typical shape: a service configuration (12 sections, about 2 KB)
// and a large one (2000 sections of 12 entries, about 400 KB, like a device inventory).
// Both peers read the bytes our encoder wrote: inih's callback parser with a callback that
// only counts (its floor), and its C++ INIReader, which builds a map of every entry as our
// decoder builds a tree. inih has no writer; our encoder is set beside a memcpy of its output.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <INIReader.h>
#include <ini.h>

#include "bench_support.h"

namespace {

using namespace zq::encoding;
using namespace zq::bench;

// A service configuration: a dozen sections of the usual keys.
zq_data make_service_config() {
    zq_data root;
    root.set_format(ZQDATA_FORMAT_INI);
    auto sec = [&root](const char* name) -> zq_data& { return root.map_item(name); };
    zq_data& g = sec("general");
    g.map_item("name").set_text("order-service");
    g.map_item("environment").set_text("production");
    g.map_item("log_level").set_text("info");
    g.map_item("log_file").set_text("/var/log/order-service/service.log");
    g.map_item("pid_file").set_text("/run/order-service.pid");
    g.map_item("workers").set_uint32(8);
    zq_data& h = sec("http");
    h.map_item("listen").set_text("0.0.0.0");
    h.map_item("port").set_uint32(8080);
    h.map_item("read_timeout_ms").set_uint32(15000);
    h.map_item("write_timeout_ms").set_uint32(15000);
    h.map_item("max_body_bytes").set_uint32(1048576);
    h.map_item("cors_origins").set_text("https://shop.example.org,https://admin.example.org");
    zq_data& t = sec("tls");
    t.map_item("enabled").set_text("true");
    t.map_item("certificate").set_text("/etc/order-service/tls/server.crt");
    t.map_item("private_key").set_text("/etc/order-service/tls/server.key");
    t.map_item("min_version").set_text("1.2");
    for (const char* db : {"database", "database.replica"}) {
        zq_data& d = sec(db);
        d.map_item("driver").set_text("postgres");
        d.map_item("host").set_text("db1.internal.example.org");
        d.map_item("port").set_uint32(5432);
        d.map_item("name").set_text("orders");
        d.map_item("user").set_text("orders_rw");
        d.map_item("password_file").set_text("/etc/order-service/secrets/db");
        d.map_item("pool_min").set_uint32(4);
        d.map_item("pool_max").set_uint32(32);
        d.map_item("statement_timeout_ms").set_uint32(5000);
    }
    zq_data& c = sec("cache");
    c.map_item("backend").set_text("redis");
    c.map_item("url").set_text("redis://cache.internal.example.org:6379/2");
    c.map_item("ttl_seconds").set_uint32(300);
    zq_data& q = sec("queue");
    q.map_item("broker").set_text("amqp://mq.internal.example.org:5672/orders");
    q.map_item("prefetch").set_uint32(64);
    q.map_item("retry_delays").set_text("1s,5s,30s,5m");
    zq_data& m = sec("metrics");
    m.map_item("enabled").set_text("true");
    m.map_item("path").set_text("/metrics");
    m.map_item("namespace").set_text("orders");
    zq_data& s = sec("smtp");
    s.map_item("host").set_text("smtp.example.org");
    s.map_item("port").set_uint32(587);
    s.map_item("from").set_text("Orders <no-reply@example.org>");
    zq_data& f = sec("features");
    for (const char* k : {"new_checkout", "gift_cards", "split_shipping", "loyalty_points"})
        f.map_item(k).set_text("on");
    zq_data& l = sec("limits");
    l.map_item("orders_per_minute").set_uint32(600);
    l.map_item("items_per_order").set_uint32(200);
    zq_data& p = sec("paths");
    p.map_item("templates").set_text("/usr/share/order-service/templates");
    p.map_item("uploads").set_text("/var/lib/order-service/uploads");
    return root;
}

// An inventory: many sections of the same dozen keys.
zq_data make_inventory(uint32_t sections) {
    zq_data root;
    root.set_format(ZQDATA_FORMAT_INI);
    lcg r(99);
    char buf[96];
    static const char* const models[] = {"RX-200", "RX-210", "TX-9", "Edge 4", "Core 12"};
    static const char* const sites[] = {"north-hall", "east-wing", "dock-3", "lab-b"};
    for (uint32_t i = 0; i < sections; ++i) {
        std::snprintf(buf, sizeof buf, "device.%05u", i);
        zq_data& d = root.map_item(buf);
        d.map_item("model").set_text(models[r.next() % 5]);
        std::snprintf(buf, sizeof buf, "SN%08u", r.next() % 100000000);
        d.map_item("serial").set_text(buf);
        d.map_item("site").set_text(sites[r.next() % 4]);
        d.map_item("rack").set_uint32(r.next() % 40);
        d.map_item("slot").set_uint32(r.next() % 24);
        std::snprintf(buf, sizeof buf, "10.%u.%u.%u", r.next() % 256, r.next() % 256,
                      r.next() % 256);
        d.map_item("address").set_text(buf);
        std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", r.next() % 256,
                      r.next() % 256, r.next() % 256, r.next() % 256, r.next() % 256,
                      r.next() % 256);
        d.map_item("mac").set_text(buf);
        std::snprintf(buf, sizeof buf, "%u.%u.%u", r.next() % 5, r.next() % 20, r.next() % 100);
        d.map_item("firmware").set_text(buf);
        d.map_item("owner").set_text("infrastructure team");
        std::snprintf(buf, sizeof buf, "2023-%02u-%02u", 1 + r.next() % 12, 1 + r.next() % 28);
        d.map_item("installed").set_text(buf);
        d.map_item("power_watts").set_uint32(20 + r.next() % 400);
        d.map_item("notes").set_text(r.next() % 2 ? "spare parts in cabinet 4" : "");
    }
    return root;
}

struct file_case {
    const char* name;
    zq_data tree;
    std::string text;
};

std::vector<file_case>& cases() {
    static std::vector<file_case> all = [] {
        std::vector<file_case> out(2);
        out[0].name = "service_config";
        out[0].tree = make_service_config();
        out[1].name = "inventory_2000";
        out[1].tree = make_inventory(2000);
        for (file_case& c : out) {
            c.tree.set_format(ZQDATA_FORMAT_INI);
            c.text = encoded(c.tree);
        }
        return out;
    }();
    return all;
}

// The INI loops check only the codec's result, not the byte counts.
void encode_ours(benchmark::State& st, const file_case* c) {
    time_encode(st, c->tree, c->text, false);
}

void copy_floor(benchmark::State& st, const file_case* c) { time_copy(st, c->text); }

void decode_ours(benchmark::State& st, const file_case* c) {
    time_decode(st, ZQDATA_FORMAT_INI, c->text, false);
}

int count_entry(void* user, const char*, const char*, const char*) {
    ++*static_cast<size_t*>(user);
    return 1;
}

void decode_inih(benchmark::State& st, const file_case* c) {
    for (auto _ : st) {
        size_t entries = 0;
        int rc = ini_parse_string(c->text.c_str(), count_entry, &entries); // NUL-ended text
        benchmark::DoNotOptimize(entries);
        if (rc != 0) {
            st.SkipWithError("inih failed");
            break;
        }
    }
    bytes_done(st, c->text.size());
}

void decode_inireader(benchmark::State& st, const file_case* c) {
    for (auto _ : st) {
        INIReader reader(c->text.data(), c->text.size());
        benchmark::DoNotOptimize(reader.ParseError());
        if (reader.ParseError() != 0) {
            st.SkipWithError("INIReader failed");
            break;
        }
    }
    bytes_done(st, c->text.size());
}

// Both peers must read every entry of the text ours wrote.
bool check_peers() {
    for (const file_case& c : cases()) {
        size_t expected = 0;
        for (const auto& section : c.tree.map()) expected += section.value()->map().key_count();
        size_t entries = 0;
        if (ini_parse_string(c.text.c_str(), count_entry, &entries) != 0 || entries != expected) {
            std::fprintf(stderr, "inih reads %zu of %zu entries of %s\n", entries, expected,
                         c.name);
            return false;
        }
        std::fprintf(stderr, "%s: %u sections, %zu entries, %zu bytes\n", c.name, c.tree.size(),
                     expected, c.text.size());
    }
    return true;
}

void register_cases() {
    for (const file_case& c : cases()) {
        std::string n = c.name;
        benchmark::RegisterBenchmark(("encode/zq_data/" + n).c_str(), encode_ours, &c);
        benchmark::RegisterBenchmark(("encode/memcpy_floor/" + n).c_str(), copy_floor, &c);
        benchmark::RegisterBenchmark(("decode/zq_data/" + n).c_str(), decode_ours, &c);
        benchmark::RegisterBenchmark(("decode/inih_callback/" + n).c_str(), decode_inih, &c);
        benchmark::RegisterBenchmark(("decode/inih_INIReader/" + n).c_str(), decode_inireader, &c);
    }
}

void ratios(size_t bytes, std::vector<comparison>& out) {
    struct doc {
        zq_data tree;
        std::string text;
    };
    static std::vector<std::unique_ptr<doc>> docs;
    docs.push_back(std::make_unique<doc>());
    doc& d = *docs.back();
    d.tree = scaled<zq_data>(bytes, 200, make_inventory,
                             [](const zq_data& t) { return encoded(t).size(); });
    d.text = encoded(d.tree);
    const std::string& text = d.text;
    comparison dec{"INI", "decode", text.size(), {}};
    dec.contenders.push_back(ours_decode("zq_data", ZQDATA_FORMAT_INI, text, true));
    dec.contenders.push_back({"inih, no storing", false, [&text](lap& l) {
                                  size_t entries = 0;
                                  l.begin();
                                  const int rc =
                                      ini_parse_string(text.c_str(), count_entry, &entries);
                                  l.end();
                                  return rc == 0;
                              }});
    dec.contenders.push_back({"INIReader", false, [&text](lap& l) {
                                  l.begin();
                                  INIReader reader(text.data(), text.size());
                                  l.end();
                                  l.held();
                                  return reader.ParseError() == 0;
                              }});
    out.push_back(std::move(dec));
    comparison enc{"INI", "encode", text.size(), {}};
    enc.contenders.push_back(ours_encode("zq_data", d.tree, text.size()));
    out.push_back(std::move(enc));
}

} // namespace

int main(int argc, char** argv) {
    return run_main(argc, argv, check_peers, register_cases, ratios);
}
