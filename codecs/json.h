// JSON format (3): a subset without escapes, with unsigned integers only.
#pragma once

#include <cstdint>

#include "base/byte_stream.h"
#include "value/zq_data.h"

namespace zq::encoding {

// Writes v as compact text; ZQDATA_E_UNEXPECTED_CONTENT for a string or key holding a double
// quote, ZQDATA_E_SHAPE for a NONE node, ZQDATA_E_STREAM when the output fails. Any depth; the
// encoder does not recurse.
uint32_t encode_json(byte_ostream& out, const zq_data& v);
// Reads one value into target (cleared first); stops after its last byte. Arrays and objects
// (keys included) nest at most max_decode_depth deep (codecs/limits.h), deeper fails with
// ZQDATA_E_SHAPE.
uint32_t decode_json(byte_istream& in, zq_data& target);

} // namespace zq::encoding
