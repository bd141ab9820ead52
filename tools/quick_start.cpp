// A small tour of the library: build a tree, copy it, compare it, encode it.
#include <cstdio>

#include "base/byte_stream.h"
#include "base/errors.h"
#include "codecs/hex_base64.h"
#include "value/zq_data.h"

using namespace zq::encoding;

int main() {
    zq_data record;
    record.map_item("name").set_text("abc");
    record.map_item("port").set_uint16(8080);
    zq_data& tags = record.map_item("tags");
    tags.list_item(0).set_uint32(1);
    tags.list_item(1).set_uint32(2);

    zq_data copy(record);
    std::printf("keys: %u, copy equal: %s\n", record.size(), copy.is_equal(record) ? "yes" : "no");

    std::string b64;
    base64_encode(record.map_item("name").get_string(), b64);
    std::printf("name in hex: %s, in Base64: %s\n",
                hex_encode(record.map_item("name").get_string()).c_str(), b64.c_str());

    record.set_format(ZQDATA_FORMAT_JSON);
    byte_ostream out;
    uint32_t rc = record.encode(out);
    if (rc == ZQDATA_OK)
        std::printf("JSON: %.*s\n", int(out.size()), out.data());
    else
        std::printf("JSON: %u (%s)\n", rc, error_message(rc));
    return 0;
}
