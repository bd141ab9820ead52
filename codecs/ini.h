// INI sections format (5): a map of sections, each a map of key=value entries.
#pragma once

#include <cstdint>

#include "base/byte_stream.h"
#include "value/zq_data.h"

namespace zq::encoding {

// Writes a map of maps of STR or INT. Any other shape fails with ZQDATA_E_SHAPE, and so does
// whatever the reader would read back otherwise: CR or LF anywhere, an empty section name or
// one holding "]", an empty key, a key holding "=" or starting with "#" or "[", a value
// holding "#".
uint32_t encode_ini(byte_ostream& out, const zq_data& v);
// Replaces target by the sections read (NONE for an input without any); a malformed section
// or entry line fails with ZQDATA_E_SYNTAX, a stream already failed with ZQDATA_E_INVALID_ARG.
uint32_t decode_ini(byte_istream& in, zq_data& target);

} // namespace zq::encoding
