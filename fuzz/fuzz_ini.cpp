// Fuzz target of the INI decoder: decode, write the sections again and read them back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/byte_stream.h"
#include "base/errors.h"
#include "codecs/ini.h"
#include "value/zq_data.h"

using namespace zq::encoding;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// A value the reader cut at its last "#" may still hold one, which the writer refuses: read
// back, it would lose its tail again. Nothing else the reader builds is refused.
bool has_hash_value(const zq_data& v) {
    for (const auto& s : v.map())
        for (const auto& e : s.value()->map())
            if (e.value()->get_string().find('#') != std::string::npos) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zq_data v;
    byte_istream in(data, size);
    const uint32_t rc = decode_ini(in, v);
    check(rc == ZQDATA_OK || rc == ZQDATA_E_SYNTAX);
    if (rc != ZQDATA_OK) return 0;
    check(in.tell() == size);
    if (v.type == ZQDATA_NONE) return 0; // nothing but comments and ignored lines

    byte_ostream out;
    const uint32_t erc = encode_ini(out, v);
    check(erc == (has_hash_value(v) ? ZQDATA_E_SHAPE : ZQDATA_OK));
    if (erc != ZQDATA_OK) return 0;
    zq_data back;
    byte_istream again(out.data(), out.size());
    check(decode_ini(again, back) == ZQDATA_OK);
    check(back.is_equal(v));
    byte_ostream twice;
    check(encode_ini(twice, back) == ZQDATA_OK);
    check(twice.view() == out.view());
    return 0;
}
