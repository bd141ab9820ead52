// HTTP message format (4): start line, header map and body.
#pragma once

#include <cstdint>

#include "base/byte_stream.h"
#include "value/zq_data.h"

namespace zq::encoding {

// Writes a message map (or a STR root as it stands); a start-line field, header name or header
// value holding CR or LF fails with ZQDATA_E_INVALID_ARG, as does an unusable part.
uint32_t encode_http(byte_ostream& out, const zq_data& v);
// Reads a message into target (its flags kept); ZQDATA_HTTP_NO_BODY on target stops after the
// head. Lines over 1023 bytes fail with ZQDATA_E_STREAM; a bad or short body, ZQDATA_E_SYNTAX.
uint32_t decode_http(byte_istream& in, zq_data& target);

} // namespace zq::encoding
