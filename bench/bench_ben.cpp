// Bencoding codec benchmark: our encoder and decoder in MB/s, beside a memcpy floor.
//
// No Debian package ships a C++ bencoding library, so the reference is a plain memcpy of the
// same bytes: the speed no codec can pass. Two generated inputs of a few MB each:
// - a torrent's metainfo with a multi-file info dictionary: 15000 files with path lists and
//   a 2 MB "pieces" string of 20-byte hashes (one long byte string dominates);
// - a tracker's scrape answer for 30000 torrents: a dictionary keyed by 20-byte binary hashes
//   of small dictionaries of counters (structure and integers dominate).
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using namespace zq::encoding;
using namespace zq::bench;

constexpr uint32_t lcg_seed = 31337; // both generators start here

std::string hash20(lcg& r) {
    std::string h(20, '\0');
    for (char& c : h) c = char(r.next() >> 16); // high bits: the low ones repeat soon
    return h;
}

zq_data make_torrent() {
    zq_data root;
    lcg r(lcg_seed);
    char buf[96];
    root.map_item("announce").set_text("http://tracker.example.org:6969/announce");
    list_type& tiers = root.map_item("announce-list").as_list();
    for (const char* t :
         {"http://tracker.example.org:6969/announce", "udp://backup.example.net:1337/announce"})
        tiers.append().as_list().append().set_text(t);
    root.map_item("comment").set_text("Nightly build archive, all platforms");
    root.map_item("created by").set_text("archiver 2.1");
    root.map_item("creation date").set_uint64(1715934600);
    zq_data& info = root.map_item("info");
    list_type& files = info.map_item("files").as_list();
    static const char* const dirs[] = {"linux", "windows", "macos", "docs", "sources"};
    for (uint32_t i = 0; i < 15000; ++i) {
        zq_data& f = files.append();
        f.map_item("length").set_uint64(1000 + uint64_t(r.next()) * 7);
        list_type& path = f.map_item("path").as_list();
        path.append().set_text(dirs[r.next() % 5]);
        std::snprintf(buf, sizeof buf, "build-%04u", r.next() % 2000);
        path.append().set_text(buf);
        std::snprintf(buf, sizeof buf, "module_%05u.pkg", i);
        path.append().set_text(buf);
    }
    info.map_item("name").set_text("nightly-2024-05-17");
    info.map_item("piece length").set_uint32(262144);
    std::string pieces;
    pieces.reserve(100000 * 20);
    for (uint32_t i = 0; i < 100000; ++i) pieces += hash20(r);
    info.map_item("pieces").set_text(pieces);
    return root;
}

zq_data make_scrape() {
    zq_data root;
    lcg r(lcg_seed);
    zq_data& files = root.map_item("files");
    for (uint32_t i = 0; i < 30000; ++i) {
        zq_data& t = files.map_item(hash20(r));
        t.map_item("complete").set_uint32(r.next() % 5000);
        t.map_item("downloaded").set_uint32(r.next() % 100000);
        t.map_item("incomplete").set_uint32(r.next() % 800);
        t.map_item("name").set_text(r.next() % 2 ? "nightly build" : "release candidate");
    }
    zq_data& flags = root.map_item("flags");
    flags.map_item("min_request_interval").set_uint32(1800);
    return root;
}

struct input_case {
    const char* name;
    zq_data tree;
    std::string text;
};

std::vector<input_case>& cases() {
    static std::vector<input_case> all = [] {
        std::vector<input_case> out(2);
        out[0].name = "torrent";
        out[0].tree = make_torrent();
        out[1].name = "scrape";
        out[1].tree = make_scrape();
        for (input_case& c : out) {
            c.tree.set_format(ZQDATA_FORMAT_BEN);
            c.text = encoded(c.tree);
        }
        return out;
    }();
    return all;
}

void encode_ours(benchmark::State& st, const input_case* c) {
    time_encode(st, c->tree, c->text, true);
}

void decode_ours(benchmark::State& st, const input_case* c) {
    time_decode(st, ZQDATA_FORMAT_BEN, c->text, true);
}

void copy_floor(benchmark::State& st, const input_case* c) { time_copy(st, c->text); }

bool check_round_trip() {
    for (const input_case& c : cases()) {
        zq_data v;
        v.set_format(ZQDATA_FORMAT_BEN);
        byte_istream in(c.text);
        if (v.decode(in) != 0 || !v.is_equal(c.tree)) {
            std::fprintf(stderr, "%s does not read back\n", c.name);
            return false;
        }
        std::fprintf(stderr, "%s: %zu bytes\n", c.name, c.text.size());
    }
    return true;
}

void register_cases() {
    for (const input_case& c : cases()) {
        std::string n = c.name;
        benchmark::RegisterBenchmark(("encode/zq_data/" + n).c_str(), encode_ours, &c)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("decode/zq_data/" + n).c_str(), decode_ours, &c)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("memcpy_floor/" + n).c_str(), copy_floor, &c)
            ->Unit(benchmark::kMillisecond);
    }
}

} // namespace

int main(int argc, char** argv) { return run_main(argc, argv, check_round_trip, register_cases); }
