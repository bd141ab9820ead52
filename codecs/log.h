// Log rendering (255): a readable, one-way rendering of any tree.
#pragma once

#include <cstdint>

#include "byte_stream.h"
#include "value/zq_data.h"

namespace zq::encoding {

uint32_t encode_log(byte_ostream& out, const zq_data& v);

} // namespace zq::encoding
