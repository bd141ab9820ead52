// Bencoding format (2): length-prefixed strings, unsigned integers, lists and dictionaries
// whose keys stay in key order.
#pragma once

#include <cstdint>

#include "base/byte_stream.h"
#include "value/zq_data.h"

namespace zq::encoding {

// Writes v; ZQDATA_E_SHAPE for a NONE node, ZQDATA_E_STREAM when the output fails. Any depth; the
// encoder does not recurse.
uint32_t encode_ben(byte_ostream& out, const zq_data& v);
// Reads one value into target (cleared first); stops after its last byte. Lists and
// dictionaries nest at most max_decode_depth deep (codecs/limits.h), deeper fails with
// ZQDATA_E_SHAPE; a negative length, or one beyond the remaining input, fails with
// ZQDATA_E_STREAM before anything is set aside for it.
uint32_t decode_ben(byte_istream& in, zq_data& target);

} // namespace zq::encoding
