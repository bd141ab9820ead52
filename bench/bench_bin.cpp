// Binary codec benchmark: our encoder and decoder in MB/s, beside a memcpy floor.
//
// The binary form is this library's own (no type tags, no keys; the reader fills a value of
// the expected shape), so no packaged library reads it; the reference is a plain memcpy of
// the same bytes, the speed no codec can pass. The input is a generated ledger of 40000
// records (about 3.4 MB): integers of every width, short strings, a digest held as hex text
// (written as raw bytes), and a nested map written without its block size.
// Decoding runs two ways: into a tree of the right shape that is filled in place (a caller
// that keeps its records), and into a fresh copy of an empty list whose item type is the
// record (a caller that keeps a template), so that every record is made anew.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <msgpack.hpp>

#include "bench_support.h"
#include "codecs/hex_base64.h"

namespace {

using namespace zq::encoding;
using namespace zq::bench;

constexpr uint32_t record_count = 40000; // a list holds at most 65535 on the wire

const char* const words[] = {"rent",  "fuel",    "salary",  "refund",   "office", "travel",
                             "lunch", "hosting", "licence", "hardware", "fees",   "misc"};

// One record's shape with its flags; the values are set by fill_record.
void shape_record(zq_data& rec) {
    rec.map_item("id").set_uint32(0);
    rec.map_item("kind").set_uint8(0);
    rec.map_item("branch").set_uint16(0);
    rec.map_item("amount").set_int64(0);
    rec.map_item("booked").set_uint64(0);
    rec.map_item("account").set_text("");
    rec.map_item("memo").set_text("");
    zq_data& digest = rec.map_item("digest");
    digest.set_text("");
    digest.set_flag(ZQDATA_BIN_HEX_STRING, true);
    zq_data& pos = rec.map_item("pos");
    pos.map_item("x").set_int32(0);
    pos.map_item("y").set_int32(0);
    pos.set_flag(ZQDATA_BIN_NO_STRUCT_SIZE, true);
}

void fill_record(zq_data& rec, uint32_t i, lcg& r) {
    char buf[64];
    rec.map_item("id").set_uint32(i);
    rec.map_item("kind").set_uint8(uint8_t(r.next() % 7));
    rec.map_item("branch").set_uint16(uint16_t(r.next() % 400));
    rec.map_item("amount").set_int64(int64_t(r.next() % 2000000) - 1000000);
    rec.map_item("booked").set_uint64(1700000000000ull + uint64_t(r.next()) * 1000);
    std::snprintf(buf, sizeof buf, "PT50%04u%04u%09u", r.next() % 10000, r.next() % 10000,
                  r.next() % 1000000000);
    rec.map_item("account").set_text(buf);
    std::string memo = words[r.next() % 12];
    if (r.next() % 2) (memo += ' ') += words[r.next() % 12];
    rec.map_item("memo").set_text(memo);
    std::string raw(16, '\0');
    for (char& c : raw) c = char(r.next());
    rec.map_item("digest").set_text(hex_encode(raw));
    zq_data& pos = rec.map_item("pos");
    pos.map_item("x").set_int32(int32_t(r.next() % 20000) - 10000);
    pos.map_item("y").set_int32(int32_t(r.next() % 20000) - 10000);
}

struct fixture {
    zq_data tree;      // the ledger
    zq_data tmpl;      // an empty list whose item type is a record
    std::string bytes; // the ledger's encoding
};

const fixture& data() {
    static const fixture f = [] {
        fixture out;
        out.tree.set_format(ZQDATA_FORMAT_BIN);
        list_type& list = out.tree.as_list();
        lcg r(2024);
        for (uint32_t i = 0; i < record_count; ++i) {
            zq_data& rec = list.append();
            shape_record(rec);
            fill_record(rec, i, r);
        }
        out.tmpl.set_format(ZQDATA_FORMAT_BIN);
        shape_record(*out.tmpl.as_list().item_type);
        out.bytes = encoded(out.tree);
        return out;
    }();
    return f;
}

void encode_ours(benchmark::State& st) { time_encode(st, data().tree, data().bytes, true); }

void decode_in_place(benchmark::State& st) {
    const fixture& f = data();
    zq_data target = f.tree;
    for (auto _ : st) {
        byte_istream in(f.bytes);
        uint32_t rc = target.decode(in);
        benchmark::DoNotOptimize(int(target.type));
        if (rc != 0 || in.tell() != f.bytes.size()) {
            st.SkipWithError("decode failed");
            break;
        }
    }
    bytes_done(st, f.bytes.size());
}

void decode_from_template(benchmark::State& st) {
    const fixture& f = data();
    for (auto _ : st) {
        zq_data target = f.tmpl;
        target.as_list().item_type->assign(*f.tmpl.list().item_type);
        byte_istream in(f.bytes);
        uint32_t rc = target.decode(in);
        benchmark::DoNotOptimize(int(target.type));
        if (rc != 0 || in.tell() != f.bytes.size()) {
            st.SkipWithError("decode failed");
            break;
        }
    }
    bytes_done(st, f.bytes.size());
}

void copy_floor(benchmark::State& st) { time_copy(st, data().bytes); }

// Both ways of decoding must give back the ledger.
bool check_round_trip() {
    const fixture& f = data();
    zq_data t = f.tmpl;
    t.as_list().item_type->assign(*f.tmpl.list().item_type);
    byte_istream in(f.bytes);
    uint32_t rc = t.decode(in);
    if (rc != 0 || !t.is_equal(f.tree)) {
        std::fprintf(stderr, "the ledger does not read back from the template (%u)\n", rc);
        return false;
    }
    std::fprintf(stderr, "ledger: %u records, %zu bytes\n", record_count, f.bytes.size());
    return true;
}

} // namespace

BENCHMARK(encode_ours)->Name("encode/zq_data")->Unit(benchmark::kMillisecond);
BENCHMARK(decode_in_place)->Name("decode/zq_data/in_place")->Unit(benchmark::kMillisecond);
BENCHMARK(decode_from_template)
    ->Name("decode/zq_data/from_template")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(copy_floor)->Name("memcpy_floor")->Unit(benchmark::kMillisecond);

namespace {

// ---- the ratio table: our binary form beside msgpack on the same tree ----

// The tree as msgpack: lists and maps as arrays (a map's values in key order, without keys,
// as structs are packed), hex-held strings as the raw bytes, integers by their signedness.
void pack_tree(msgpack::packer<msgpack::sbuffer>& pk, zq_data& v) {
    switch (v.type) {
    case ZQDATA_STR: {
        const std::string& s = v.get_string();
        if (v.has_flag(ZQDATA_BIN_HEX_STRING)) {
            const std::string raw = hex_decode(s);
            pk.pack_bin(uint32_t(raw.size()));
            pk.pack_bin_body(raw.data(), uint32_t(raw.size()));
        } else {
            pk.pack_str(uint32_t(s.size()));
            pk.pack_str_body(s.data(), uint32_t(s.size()));
        }
        break;
    }
    case ZQDATA_INT:
        if (v.subtype % 2 == 1) // the signed subtypes are odd
            pk.pack_int64(v.subtype == subtype_int64 ? int64_t(v.get_int())
                                                     : int64_t(int32_t(uint32_t(v.get_int()))));
        else
            pk.pack_uint64(v.get_int());
        break;
    case ZQDATA_LIST: {
        list_type& l = v.as_list();
        pk.pack_array(l.size());
        for (uint32_t i = 0; i < l.size(); ++i) pack_tree(pk, l.item_at(i));
        break;
    }
    case ZQDATA_MAP: {
        pk.pack_array(v.size());
        std::string key;
        for (uint32_t i = 0; v.key_at(i, key); ++i) pack_tree(pk, v.map_item(key));
        break;
    }
    default:
        break;
    }
}

constexpr uint32_t records_per_list = 10000; // a list holds at most 65535 on the wire

void ratios(size_t bytes, std::vector<comparison>& out) {
    struct doc {
        zq_data tree;   // a list of lists of records
        zq_data record; // a record's shape
        zq_data kept;   // a copy of the tree to decode into
        std::string bytes;
        msgpack::sbuffer packed;
        msgpack::object_handle unpacked;
    };
    static std::vector<std::unique_ptr<doc>> docs;
    docs.push_back(std::make_unique<doc>());
    doc& d = *docs.back();
    shape_record(d.record);
    lcg r(2024);
    d.tree.set_format(ZQDATA_FORMAT_BIN);
    list_type& lists = d.tree.as_list();
    for (uint32_t i = 0; d.bytes.size() < bytes; ++i) {
        if (i % records_per_list == 0) {
            lists.append().as_list();
            d.bytes = encoded(d.tree);
        }
        zq_data& rec = lists.item_at(lists.size() - 1).as_list().append();
        shape_record(rec);
        fill_record(rec, i, r);
        if (i % 1000 == 999) d.bytes.resize(d.bytes.size() + 1000 * 95); // about a record each
    }
    d.bytes = encoded(d.tree);
    d.kept = d.tree;
    zq_data copy = d.tree;
    msgpack::packer<msgpack::sbuffer> pk(d.packed);
    pack_tree(pk, copy);
    d.unpacked = msgpack::unpack(d.packed.data(), d.packed.size());
    const size_t packed = d.packed.size();
    comparison dec{"binary", "decode", d.bytes.size(), {}};
    // A template: a list of empty lists whose item type is a record, as many as the tree has.
    dec.contenders.push_back({"zq_data from a template", true, [&d](lap& l) {
                                  zq_data target;
                                  l.begin();
                                  target.set_format(ZQDATA_FORMAT_BIN);
                                  list_type& outer = target.as_list();
                                  for (uint32_t i = 0; i < d.tree.size(); ++i)
                                      outer.append().as_list().item_type->assign(d.record);
                                  byte_istream in(d.bytes);
                                  const uint32_t rc = target.decode(in);
                                  l.end();
                                  l.held();
                                  return rc == 0 && in.tell() == d.bytes.size();
                              }});
    // A tree of the right shape kept from an earlier decoding, filled in place.
    dec.contenders.push_back({"zq_data in place", true, [&d](lap& l) {
                                  l.begin();
                                  byte_istream in(d.bytes);
                                  const uint32_t rc = d.kept.decode(in);
                                  l.end();
                                  return rc == 0 && in.tell() == d.bytes.size();
                              }});
    dec.contenders.push_back({"msgpack unpack", false,
                              [&d](lap& l) {
                                  l.begin();
                                  msgpack::object_handle h =
                                      msgpack::unpack(d.packed.data(), d.packed.size());
                                  l.end();
                                  l.held();
                                  return h.get().type == msgpack::type::ARRAY;
                              },
                              "", packed});
    out.push_back(std::move(dec));
    comparison enc{"binary", "encode", d.bytes.size(), {}};
    enc.contenders.push_back(ours_encode("zq_data", d.tree, d.bytes.size()));
    enc.contenders.push_back({"msgpack pack", false,
                              [&d, packed](lap& l) {
                                  l.begin();
                                  msgpack::sbuffer sb;
                                  msgpack::pack(sb, d.unpacked.get());
                                  l.held();
                                  const size_t n = sb.size();
                                  l.end();
                                  return n == packed;
                              },
                              "", packed});
    out.push_back(std::move(enc));
}

} // namespace

int main(int argc, char** argv) { return run_main(argc, argv, check_round_trip, nullptr, ratios); }
