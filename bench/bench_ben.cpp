// Bencoding codec benchmark: our encoder and decoder in MB/s, beside a memcpy floor.
//
// No Debian package ships a C++ bencoding library, so the reference is a plain memcpy of the
// same bytes: the speed no codec can pass. Two generated inputs of a few MB each:
// - a torrent's metainfo with a multi-file info dictionary: 15000 files with path lists and
//   a 2 MB "pieces" string of 20-byte hashes (one long byte string dominates);
// - a tracker's scrape answer for 30000 torrents: a dictionary keyed by 20-byte binary hashes
//   of small dictionaries of counters (structure and integers dominate).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>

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

zq_data make_torrent(uint32_t file_count = 15000) {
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
    for (uint32_t i = 0; i < file_count; ++i) {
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
    const uint32_t piece_count = file_count / 3 * 20; // 100000 for the default 15000 files
    pieces.reserve(size_t(piece_count) * 20);
    for (uint32_t i = 0; i < piece_count; ++i) pieces += hash20(r);
    info.map_item("pieces").set_text(pieces);
    return root;
}

zq_data make_scrape(uint32_t torrent_count = 30000) {
    zq_data root;
    lcg r(lcg_seed);
    zq_data& files = root.map_item("files");
    for (uint32_t i = 0; i < torrent_count; ++i) {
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

namespace {

// libtorrent's limits would refuse large documents: depth and token count left open.
lt::bdecode_node lt_decode(const std::string& text, bool& ok) {
    lt::error_code ec;
    lt::bdecode_node n = lt::bdecode(lt::span<char const>(text.data(), long(text.size())), ec,
                                     nullptr, 1000, 1 << 30);
    ok = !ec;
    return n;
}

void ratios(size_t bytes, std::vector<comparison>& out) {
    struct doc {
        zq_data tree;
        std::string text;
        lt::entry parsed;
    };
    static std::vector<std::unique_ptr<doc>> docs;
    auto size_of = [](const zq_data& t) {
        zq_data b = t;
        b.set_format(ZQDATA_FORMAT_BEN);
        return encoded(b).size();
    };
    for (int kind = 0; kind < 2; ++kind) {
        docs.push_back(std::make_unique<doc>());
        doc& d = *docs.back();
        d.tree = kind ? scaled<zq_data>(bytes, 1000, make_scrape, size_of)
                      : scaled<zq_data>(bytes, 300, make_torrent, size_of);
        d.tree.set_format(ZQDATA_FORMAT_BEN);
        d.text = encoded(d.tree);
        bool ok;
        d.parsed = lt::entry(lt_decode(d.text, ok));
        const std::string& text = d.text;
        const std::string format = kind ? "bencoding (scrape)" : "bencoding (torrent)";
        comparison dec{format, "decode", text.size(), {}};
        dec.contenders.push_back(ours_decode("zq_data", ZQDATA_FORMAT_BEN, text, true));
        dec.contenders.push_back({"lt::bdecode", false, [&text](lap& l) {
                                      bool ok;
                                      l.begin();
                                      lt::bdecode_node n = lt_decode(text, ok);
                                      l.end();
                                      l.held();
                                      return ok;
                                  }});
        dec.contenders.push_back({"lt::entry", false, [&text](lap& l) {
                                      bool ok;
                                      l.begin();
                                      lt::entry e(lt_decode(text, ok));
                                      l.end();
                                      l.held();
                                      return ok;
                                  }});
        out.push_back(std::move(dec));
        comparison enc{format, "encode", text.size(), {}};
        enc.contenders.push_back(ours_encode("zq_data", d.tree, text.size()));
        enc.contenders.push_back({"lt::bencode(lt::entry)", false, [&d](lap& l) {
                                      l.begin();
                                      std::string buf;
                                      lt::bencode(std::back_inserter(buf), d.parsed);
                                      l.held();
                                      const size_t n = buf.size();
                                      l.end();
                                      return n == d.text.size();
                                  }});
        out.push_back(std::move(enc));
    }
}

} // namespace

int main(int argc, char** argv) {
    return run_main(argc, argv, check_round_trip, register_cases, ratios);
}
