// Limits shared by the decoders.
#pragma once

#include <cstdint>

namespace zq::encoding {

// The deepest nesting of lists and maps a decoder builds (the root is depth 1 when it is a
// list or map). Deeper input fails with ZQDATA_E_SHAPE. Copies, equality and destruction walk
// trees without recursion; the binary and XML encoders recurse once per level, so this also
// bounds what they do with decoded trees.
constexpr uint32_t max_decode_depth = 512;

} // namespace zq::encoding
