// Fuzz target for the binary decoder: the first byte picks one of a few fixed templates, the
// rest is decoded into it; a success is encoded, decoded again into a fresh template and
// compared.
#include <cstdint>
#include <cstdlib>

#include "base/errors.h"
#include "codecs/bin.h"
#include "value/zq_data.h"

using namespace zq::encoding;

namespace {

zq_data& set_int(zq_data& v, data_subtype subtype, uint64_t n = 0) {
    v.set_uint64(n);
    v.subtype = subtype;
    return v;
}

zq_data& set_str(zq_data& v, const char* text, uint32_t flags = 0) {
    v.set_text(text);
    v.flags = flags;
    return v;
}

// Templates are built in place: a copied list takes its first element as item type.
void build(unsigned which, zq_data& v) {
    switch (which) {
    case 0: { // a record with every kind of field
        set_int(v.map_item("a"), subtype_int8, 1);
        set_str(v.map_item("b"), "bee");
        set_int(*v.map_item("c").as_list().item_type, subtype_uint16);
        zq_data& d = v.map_item("d");
        set_int(d.map_item("x"), subtype_int, 7);
        set_str(d.map_item("y"), "", ZQDATA_BIN_HEX_STRING);
        d.flags = ZQDATA_BIN_NO_STRUCT_SIZE;
        set_int(v.map_item("e"), subtype_int64);
        break;
    }
    case 1: { // a list with elements of their own shape and a record as item type
        list_type& l = v.as_list();
        set_str(l.append(), "");
        set_int(l.append(), subtype_uint32, 3);
        zq_data& item = *l.item_type;
        set_int(item.map_item("k"), subtype_uint8);
        list_type& inner = item.map_item("v").as_list();
        set_str(*inner.item_type, "");
        set_str(inner.append(), "");
        break;
    }
    case 2: { // maps without prefixes around a map with one, holding a list of lists
        set_int(v.map_item("p"), subtype_uint64);
        zq_data& q = v.map_item("q");
        set_str(q.map_item("r"), "00", ZQDATA_BIN_HEX_STRING);
        list_type& s = q.map_item("s").as_list();
        set_int(*s.item_type->as_list().item_type, subtype_uint8);
        set_int(s.item_type->as_list().append(), subtype_uint8);
        zq_data& t = v.map_item("t");
        set_int(t.map_item("u"), subtype_uint16, 5);
        t.flags = ZQDATA_BIN_NO_STRUCT_SIZE;
        v.flags = ZQDATA_BIN_NO_STRUCT_SIZE;
        break;
    }
    case 3:
        set_str(v, "", ZQDATA_BIN_HEX_STRING);
        break;
    case 4:
        set_int(v, subtype_uint);
        break;
    default: { // a list of records without prefixes
        zq_data& item = *v.as_list().item_type;
        set_int(item.map_item("x"), subtype_uint8);
        set_str(item.map_item("y"), "why");
        item.flags = ZQDATA_BIN_NO_STRUCT_SIZE;
        break;
    }
    }
}

constexpr unsigned template_count = 6;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const unsigned which = data[0] % template_count;
    zq_data v;
    build(which, v);
    byte_istream in(data + 1, size - 1);
    if (decode_bin(in, v) != ZQDATA_OK) return 0;
    if (in.tell() > size - 1) std::abort();

    // Everything a template holds after a successful decoding can be written.
    byte_ostream out;
    if (encode_bin(out, v) != ZQDATA_OK || out.size() != bin_size(v)) std::abort();
    // Early-ended blocks come back whole, so the encoding may outgrow the limits.
    if (out.size() > bin_max_length) return 0;

    zq_data again;
    build(which, again);
    byte_istream in2(out.data(), out.size());
    if (decode_bin(in2, again) != ZQDATA_OK || in2.tell() != out.size()) std::abort();
    if (!again.is_equal(v)) std::abort();
    byte_ostream out2;
    if (encode_bin(out2, again) != ZQDATA_OK || out2.view() != out.view()) std::abort();
    return 0;
}
