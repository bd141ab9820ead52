// Fuzz target for the XML reader: read, write again in both forms, read again, compare.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/errors.h"
#include "codecs/xml.h"

using namespace zq::encoding;

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_xml: %s\n", what);
        std::abort();
    }
}

// Same type and content everywhere, map keys in the same order.
bool same_tree(const zq_data& a, const zq_data& b) {
    if (a.type != b.type) return false;
    switch (a.type) {
    case ZQDATA_STR:
        return a.get_string() == b.get_string();
    case ZQDATA_INT:
        return a.get_int() == b.get_int();
    case ZQDATA_LIST:
        if (a.size() != b.size()) return false;
        for (uint32_t i = 0; i < a.size(); ++i)
            if (!same_tree(*a.list()[i], *b.list()[i])) return false;
        return true;
    case ZQDATA_MAP:
        if (a.map().key_count() != b.map().key_count()) return false;
        for (auto x = a.map().begin(), y = b.map().begin(); x != a.map().end(); ++x, ++y)
            if (x->key() != y->key() || !same_tree(*x->value(), *y->value())) return false;
        return true;
    case ZQDATA_NONE:
        return false;
    }
    return false;
}

// Text that the parser's end-of-line and attribute rules change on the way back: keys with
// tab, line feed or carriage return, text strings with carriage return.
bool changes_on_reading(const zq_data& v) {
    switch (v.type) {
    case ZQDATA_STR:
        return v.subtype == subtype_wide && v.get_string().find('\r') != std::string::npos;
    case ZQDATA_LIST:
        for (uint32_t i = 0; i < v.size(); ++i)
            if (changes_on_reading(*v.list()[i])) return true;
        return false;
    case ZQDATA_MAP:
        for (const auto& e : v.map()) {
            if (e.key().find_first_of("\t\n\r") != std::string::npos) return true;
            if (changes_on_reading(*e.value())) return true;
        }
        return false;
    default:
        return false;
    }
}

std::string write(const zq_data& v, bool compact) {
    byte_ostream out;
    check(encode_xml(out, v, compact) == ZQDATA_OK, "a decoded tree does not encode");
    return out.str();
}

void read(const std::string& doc, zq_data& v) {
    byte_istream in(doc);
    check(decode_xml(in, v) == ZQDATA_OK, "a written document does not decode");
    check(in.tell() == doc.size(), "a written document is not used whole");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zq_data first;
    byte_istream in(data, size);
    const uint32_t rc = decode_xml(in, first);
    if (rc != ZQDATA_OK) {
        check(in.tell() == 0, "a failed decoding used bytes");
        return 0;
    }
    check(in.tell() <= size, "used bytes past the input");
    for (bool compact : {true, false}) {
        const std::string doc = write(first, compact);
        zq_data second;
        read(doc, second);
        if (!changes_on_reading(first)) {
            check(same_tree(first, second), "the tree changed on a round trip");
            check(write(second, compact) == doc, "the document changed on a round trip");
        } else {
            // Normalised once, the text stays as it is.
            const std::string doc2 = write(second, compact);
            zq_data third;
            read(doc2, third);
            check(same_tree(second, third), "the tree changed on a second round trip");
        }
    }
    return 0;
}
