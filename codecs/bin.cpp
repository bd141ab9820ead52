#include "bin.h"

#include "errors.h"

namespace zq::encoding {

uint32_t encode_bin(byte_ostream&, const zq_data&) { return ZQDATA_E_INVALID_ARG; }
uint32_t decode_bin(byte_istream&, zq_data&) { return ZQDATA_E_INVALID_ARG; }
uint32_t bin_size(const zq_data&) { return 0; }

} // namespace zq::encoding
