// A host of the library: build a record, encode it as JSON, decode it back.
#include <cstdio>

#include "base/byte_stream.h"
#include "value/zq_data.h"
using namespace zq::encoding;

int main() {
    zq_data record;
    record.map_item("name").set_text("abc"); // a map keeps its keys in insertion order
    zq_data& tags = record.map_item("tags");
    tags.list_item(0).set_uint32(1); // a list grows to index + 1, so fill it from 0 up:
    tags.list_item(1).set_uint32(7); // an element left NONE cannot be encoded
    record.set_format(ZQDATA_FORMAT_JSON);
    byte_ostream out;
    uint32_t rc = record.encode(out); // 0, or a code that error_message(rc) explains
    if (rc != ZQDATA_OK) {
        std::printf("encode: %u %s\n", rc, error_message(rc));
        return 1;
    }
    std::printf("%.*s\n", int(out.size()), out.data());
    zq_data back;
    back.set_format(ZQDATA_FORMAT_JSON);
    byte_istream in(out.view());
    rc = back.decode(in);
    std::printf("decode: %u, %zu bytes used, equal: %s\n", rc, in.tell(),
                back.is_equal(record) ? "yes" : "no");
    return rc == ZQDATA_OK ? 0 : 1;
}
