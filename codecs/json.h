// JSON format (3): a subset without escapes, with unsigned integers only.
#pragma once

#include <cstdint>

#include "byte_stream.h"
#include "value/zq_data.h"

namespace zq::encoding {

uint32_t encode_json(byte_ostream& out, const zq_data& v);
uint32_t decode_json(byte_istream& in, zq_data& target);

} // namespace zq::encoding
