// HTTP message format (4): start line, header map and body.
#pragma once

#include <cstdint>

#include "byte_stream.h"
#include "value/zq_data.h"

namespace zq::encoding {

uint32_t encode_http(byte_ostream& out, const zq_data& v);
uint32_t decode_http(byte_istream& in, zq_data& target);

} // namespace zq::encoding
