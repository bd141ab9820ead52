#include "http.h"

#include "errors.h"

namespace zq::encoding {

uint32_t encode_http(byte_ostream&, const zq_data&) { return ZQDATA_E_INVALID_ARG; }
uint32_t decode_http(byte_istream&, zq_data&) { return ZQDATA_E_INVALID_ARG; }

} // namespace zq::encoding
