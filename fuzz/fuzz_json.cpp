// Fuzz target of the JSON decoder: decode, write the tree again and read it back.
#include <cstdint>
#include <cstdlib>

#include "base/byte_stream.h"
#include "base/errors.h"
#include "codecs/json.h"
#include "value/zq_data.h"

using namespace zq::encoding;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zq_data v;
    byte_istream in(data, size);
    const uint32_t rc = decode_json(in, v);
    check(rc == ZQDATA_OK || rc == ZQDATA_E_STREAM || rc == ZQDATA_E_SYNTAX ||
          rc == ZQDATA_E_UNEXPECTED_CONTENT || rc == ZQDATA_E_SHAPE);
    check(in.tell() <= size);
    if (rc != ZQDATA_OK) return 0;

    // Decoded strings and keys hold no double quote and keys are never empty, so every
    // decoded tree can be written and read back.
    byte_ostream out;
    check(encode_json(out, v) == ZQDATA_OK);
    check(out.size() <= in.tell());
    zq_data back;
    byte_istream again(out.data(), out.size());
    check(decode_json(again, back) == ZQDATA_OK);
    check(again.tell() == out.size());
    check(back.is_equal(v));
    byte_ostream twice;
    check(encode_json(twice, back) == ZQDATA_OK);
    check(twice.view() == out.view());
    return 0;
}
