// Log rendering (255): a readable, one-way rendering of any tree, and utf8_to_ansi.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/byte_stream.h"
#include "value/zq_data.h"

namespace zq::encoding {

// Renders v at depth 0, one line per node; a NONE node fails with ZQDATA_E_SHAPE. Keys holding
// control bytes are shown as "[hex]" text.
uint32_t encode_log(byte_ostream& out, const zq_data& v);
// Replaces out by the UTF-8 bytes converted to the ANSI code page by way of UTF-16 (invalid
// UTF-8 becomes U+FFFD); empties out for an empty input.
void utf8_to_ansi(const char* bytes, size_t length, std::string& out);

} // namespace zq::encoding
