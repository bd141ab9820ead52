// A C++ host of the value model and its codecs: build a tree, encode it as JSON and as XML,
// decode each text back and compare it with the original.
#include <cstdio>

#include "base/byte_stream.h"
#include "base/errors.h"
#include "value/zq_data.h"

using namespace zq::encoding;

// Encodes tree in format, prints the text, decodes it into a fresh value and compares.
static bool round_trip(const zq_data& tree, uint8_t format, const char* name) {
    zq_data v(tree);
    v.set_format(format);
    byte_ostream out;
    uint32_t rc = v.encode(out);
    if (rc != ZQDATA_OK) {
        std::printf("%s: encode failed, %u (%s)\n", name, rc, error_message(rc));
        return false;
    }
    std::printf("%s: %.*s\n", name, int(out.size()), out.data());

    zq_data back;
    back.set_format(format);
    byte_istream in(out.view());
    rc = back.decode(in);
    if (rc != ZQDATA_OK) {
        std::printf("%s: decode failed, %u (%s)\n", name, rc, error_message(rc));
        return false;
    }
    bool same = back.is_equal(tree);
    std::printf("%s: decoded back %s\n", name, same ? "equal" : "DIFFERENT");
    return same;
}

int main() {
    zq_data record;
    record.map_item("name").set_text("abc");
    record.map_item("port").set_uint16(8080);
    zq_data& tags = record.map_item("tags"); // a list grows to index + 1
    tags.list_item(0).set_text("red");
    tags.list_item(1).set_text("blue");

    bool ok = round_trip(record, ZQDATA_FORMAT_JSON, "JSON");
    record.set_flag(ZQDATA_XML_TRIM, true); // compact document
    ok = round_trip(record, ZQDATA_FORMAT_XML, "XML") && ok;
    return ok ? 0 : 1;
}
