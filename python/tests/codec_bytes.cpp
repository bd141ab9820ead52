// The library's own bytes for a conversion, for the Python package's tests: decodes a document
// with the C++ codecs and writes its encoding in another format to stdout.
// Usage: zq_codec_bytes FROM TO INPUT [TEMPLATE]   (formats as numbers; for FROM 0 the record
// shape is TEMPLATE, a JSON document)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "base/byte_stream.h"
#include "base/errors.h"
#include "value/zq_data.h"

using namespace zq::encoding;

namespace {

bool read_file(const char* path, std::string& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

int fail(const char* what, uint32_t code) {
    std::fprintf(stderr, "%s: %u (%s)\n", what, code, error_message(code));
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s FROM TO INPUT [TEMPLATE]\n", argv[0]);
        return 1;
    }
    int from = std::atoi(argv[1]);
    int to = std::atoi(argv[2]);
    std::string input;
    if (!read_file(argv[3], input)) {
        std::fprintf(stderr, "cannot read %s\n", argv[3]);
        return 1;
    }
    zq_data value;
    if (argc == 5) {
        std::string shape;
        if (!read_file(argv[4], shape)) {
            std::fprintf(stderr, "cannot read %s\n", argv[4]);
            return 1;
        }
        value.set_format(ZQDATA_FORMAT_JSON);
        byte_istream in(shape);
        if (uint32_t rc = value.decode(in)) return fail("template", rc);
    }
    if (!value.set_format(uint8_t(from)) || !zq_data().set_format(uint8_t(to))) {
        std::fprintf(stderr, "unknown format\n");
        return 1;
    }
    byte_istream in(input);
    if (uint32_t rc = value.decode(in)) return fail("decode", rc);
    value.set_format(uint8_t(to));
    byte_ostream out;
    if (uint32_t rc = value.encode(out)) return fail("encode", rc);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
