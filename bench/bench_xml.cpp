// XML codec benchmark: our writer and reader beside pugixml, in MB/s.
//
// A generated product catalog of about 4 MB is written by our encoder, compact and indented;
// pugixml parses the very same bytes (from a const buffer, so it copies them first, as our
// reader leaves the caller's bytes alone) and saves the document it built (raw for the
// compact text, tab-indented for the indented one). Our reader runs expat and builds the value
// tree, decoding entities and Base64; pugixml builds its own DOM of the same elements.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <expat.h>
#include <pugixml.hpp>

#include "bench_support.h"

namespace {

using namespace zq::encoding;
using namespace zq::bench;

constexpr uint32_t default_products = 5000;

// {"catalog": "...", "products": [{id, name, description, price, stock, tags[], dims{},
// thumbnail (binary: written in Base64)}, ...]}
zq_data make_catalog(uint32_t product_count = default_products) {
    zq_data root;
    lcg r(777);
    char buf[64];
    root.map_item("catalog").set_text("Spring & Summer <2024>");
    list_type& products = root.map_item("products").as_list();
    for (uint32_t i = 0; i < product_count; ++i) {
        zq_data& p = products.append();
        p.map_item("id").set_uint32(i);
        std::snprintf(buf, sizeof buf, "SKU-%06u", r.next() % 1000000);
        p.map_item("sku").set_text(buf);
        p.map_item("name").set_text(phrase(r, 2, 4));
        std::string d = phrase(r, 8, 12);
        if (r.next() % 4 == 0) d += " & more";
        p.map_item("description").set_text(d);
        p.map_item("price").set_uint32(99 + r.next() % 90000);
        p.map_item("stock").set_uint16(uint16_t(r.next() % 1000));
        list_type& tags = p.map_item("tags").as_list();
        for (uint32_t k = 0, n = 1 + r.next() % 4; k < n; ++k)
            tags.append().set_text(product_words[r.next() % product_word_count]);
        zq_data& dims = p.map_item("dims");
        dims.map_item("w").set_uint32(r.next() % 300);
        dims.map_item("h").set_uint32(r.next() % 300);
        dims.map_item("d").set_uint32(r.next() % 300);
        if (r.next() % 8 == 0) { // a small binary blob now and then
            std::string blob(24 + r.next() % 40, '\0');
            for (char& c : blob) c = char(r.next());
            p.map_item("thumbnail").set_text(blob);
        }
    }
    return root;
}

struct fixture {
    zq_data tree;
    std::string compact, indented;
};

const fixture& data() {
    static const fixture f = [] {
        fixture out;
        out.tree = make_catalog();
        out.tree.set_format(ZQDATA_FORMAT_XML);
        for (bool trim : {true, false}) {
            out.tree.set_flag(ZQDATA_XML_TRIM, trim);
            (trim ? out.compact : out.indented) = encoded(out.tree);
        }
        return out;
    }();
    return f;
}

const std::string& text_of(bool compact) { return compact ? data().compact : data().indented; }

void encode_ours(benchmark::State& st, bool compact) {
    zq_data tree = data().tree;
    tree.set_flag(ZQDATA_XML_TRIM, compact);
    time_encode(st, tree, text_of(compact), true);
}

// A fresh value's format is XML already.
void decode_ours(benchmark::State& st, bool compact) {
    time_decode(st, ZQDATA_FORMAT_XML, text_of(compact), true);
}

struct string_writer : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override {
        out.append(static_cast<const char*>(data), size);
    }
};

void decode_pugixml(benchmark::State& st, bool compact) {
    const std::string& text = text_of(compact);
    for (auto _ : st) {
        pugi::xml_document doc;
        pugi::xml_parse_result res = doc.load_buffer(text.data(), text.size());
        benchmark::DoNotOptimize(doc.first_child());
        if (!res) {
            st.SkipWithError(res.description());
            break;
        }
    }
    bytes_done(st, text.size());
}

void encode_pugixml(benchmark::State& st, bool compact) {
    const std::string& text = text_of(compact);
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_declaration)) {
        st.SkipWithError("pugixml parse failed");
        return;
    }
    const unsigned format = compact ? pugi::format_raw : pugi::format_indent;
    size_t written = 0;
    for (auto _ : st) {
        string_writer w;
        w.out.reserve(64); // grows as our byte_ostream does
        doc.save(w, "\t", format, pugi::encoding_utf8);
        benchmark::DoNotOptimize(w.out.data());
        written = w.out.size();
    }
    // Throughput is counted on the bytes pugixml writes.
    bytes_done(st, written);
    st.counters["bytes"] = double(written);
}

bool check_peers() {
    for (bool compact : {true, false}) {
        const std::string& t = text_of(compact);
        pugi::xml_document doc;
        if (!doc.load_buffer(t.data(), t.size())) {
            std::fprintf(stderr, "pugixml does not read our document\n");
            return false;
        }
        zq_data v;
        byte_istream in(t);
        uint32_t rc = v.decode(in);
        if (rc != 0 || !v.is_equal(data().tree)) {
            std::fprintf(stderr, "our reader does not read our document back (%u)\n", rc);
            return false;
        }
    }
    std::fprintf(stderr, "catalog: %u products, %zu bytes compact, %zu bytes indented\n",
                 default_products, data().compact.size(), data().indented.size());
    return true;
}

void register_cases() {
    struct variant {
        const char* name;
        bool compact;
    };
    for (variant v : {variant{"compact", true}, variant{"indented", false}}) {
        std::string s = v.name;
        benchmark::RegisterBenchmark(("encode/zq_data/" + s).c_str(), encode_ours, v.compact)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("encode/pugixml_save/" + s).c_str(), encode_pugixml,
                                     v.compact)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("decode/zq_data/" + s).c_str(), decode_ours, v.compact)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("decode/pugixml/" + s).c_str(), decode_pugixml, v.compact)
            ->Unit(benchmark::kMillisecond);
    }
}

// expat alone, without handlers, fed in chunks of 1 KiB: the floor of any reader on expat.
bool expat_only(const std::string& text) {
    XML_Parser p = XML_ParserCreate(nullptr);
    bool ok = true;
    for (size_t at = 0; ok;) {
        const size_t n = std::min<size_t>(1024, text.size() - at);
        const bool last = at + n == text.size();
        ok = XML_Parse(p, text.data() + at, int(n), last) == XML_STATUS_OK;
        at += n;
        if (last) break;
    }
    XML_ParserFree(p);
    return ok;
}

void ratios(size_t bytes, std::vector<comparison>& out) {
    struct doc {
        zq_data tree;
        std::string text;
        pugi::xml_document parsed;
    };
    static std::vector<std::unique_ptr<doc>> docs;
    docs.push_back(std::make_unique<doc>());
    doc& d = *docs.back();
    d.tree = scaled<zq_data>(bytes, 300, make_catalog, [](const zq_data& t) {
        zq_data x = t;
        x.set_flag(ZQDATA_XML_TRIM, true);
        return encoded(x).size();
    });
    d.tree.set_format(ZQDATA_FORMAT_XML);
    d.tree.set_flag(ZQDATA_XML_TRIM, true);
    d.text = encoded(d.tree);
    d.parsed.load_buffer(d.text.data(), d.text.size(),
                         pugi::parse_default | pugi::parse_declaration);
    string_writer probe;
    d.parsed.save(probe, "", pugi::format_raw, pugi::encoding_utf8);
    const std::string& text = d.text;
    comparison dec{"XML (compact)", "decode", text.size(), {}};
    dec.contenders.push_back(ours_decode("zq_data", ZQDATA_FORMAT_XML, text, true));
    dec.contenders.push_back({"expat, no handlers, 1 KiB chunks", false, [&text](lap& l) {
                                  l.begin();
                                  const bool ok = expat_only(text);
                                  l.end();
                                  return ok;
                              }});
    dec.contenders.push_back({"pugixml load", false, [&text](lap& l) {
                                  pugi::xml_document doc;
                                  l.begin();
                                  const bool ok = doc.load_buffer(text.data(), text.size());
                                  l.end();
                                  l.held();
                                  return ok;
                              }});
    out.push_back(std::move(dec));
    comparison enc{"XML (compact)", "encode", text.size(), {}};
    enc.contenders.push_back(ours_encode("zq_data", d.tree, text.size()));
    const size_t saved = probe.out.size();
    enc.contenders.push_back({"pugixml save", false,
                              [&d, saved](lap& l) {
                                  l.begin();
                                  string_writer w;
                                  d.parsed.save(w, "", pugi::format_raw, pugi::encoding_utf8);
                                  l.held();
                                  const size_t n = w.out.size();
                                  l.end();
                                  return n == saved;
                              },
                              "", saved});
    out.push_back(std::move(enc));
}

} // namespace

int main(int argc, char** argv) {
    return run_main(argc, argv, check_peers, register_cases, ratios);
}
