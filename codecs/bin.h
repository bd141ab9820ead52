// Binary format (0): payloads only, depth first, decoded into a template of the expected shape.
#pragma once

#include <cstdint>

#include "byte_stream.h"
#include "value/zq_data.h"

namespace zq::encoding {

// Writes the binary encoding of v; 0 or an error code.
uint32_t encode_bin(byte_ostream& out, const zq_data& v);
// Fills the template v from the input; 0 or an error code.
uint32_t decode_bin(byte_istream& in, zq_data& v);
// The encoded size of v in bytes.
uint32_t bin_size(const zq_data& v);

} // namespace zq::encoding
