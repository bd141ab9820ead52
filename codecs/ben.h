// Bencoding format (2).
#pragma once

#include <cstdint>

#include "byte_stream.h"
#include "value/zq_data.h"

namespace zq::encoding {

uint32_t encode_ben(byte_ostream& out, const zq_data& v);
uint32_t decode_ben(byte_istream& in, zq_data& target);

} // namespace zq::encoding
