// Binary format (0): payloads only, depth first, decoded into a template of the expected shape.
#pragma once

#include <cstdint>
#include <string>

#include "base/byte_stream.h"
#include "value/zq_data.h"

namespace zq::encoding {

// The longest string, list count and map block the decoder accepts (25000004 above it).
constexpr uint32_t bin_max_length = 65535;

// Writes the binary encoding of v; 0 or an error code.
uint32_t encode_bin(byte_ostream& out, const zq_data& v);
// Fills the template v from the input; 0 or an error code. A list count larger than the bytes
// left fails with 25000007 at once, the list untouched.
uint32_t decode_bin(byte_istream& in, zq_data& v);
// The encoded size of v in bytes.
uint32_t bin_size(const zq_data& v);

// Fixed-width little-endian readers: sizeof(out) bytes into out, then compared with max.
// 25000006 when no byte could be read, 25000005 when fewer, 25000004 above max, else 0;
// the bytes that were read stay in out (its other bytes unchanged).
uint32_t read_fixed(byte_istream& in, uint8_t& out, uint8_t max);
uint32_t read_fixed(byte_istream& in, int8_t& out, int8_t max);
uint32_t read_fixed(byte_istream& in, uint16_t& out, uint16_t max);
uint32_t read_fixed(byte_istream& in, int16_t& out, int16_t max);
uint32_t read_fixed(byte_istream& in, uint32_t& out, uint32_t max);
uint32_t read_fixed(byte_istream& in, int32_t& out, int32_t max);
uint32_t read_fixed(byte_istream& in, uint64_t& out, uint64_t max);
uint32_t read_fixed(byte_istream& in, int64_t& out, int64_t max);
// A 32-bit length of at most 65535 (the reader's codes unchanged), out resized to it, then
// that many bytes into out; 25000005 when fewer remain.
uint32_t read_counted_bytes(byte_istream& in, std::string& out);

} // namespace zq::encoding
