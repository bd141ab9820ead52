#include "log.h"

#include "errors.h"

namespace zq::encoding {

uint32_t encode_log(byte_ostream&, const zq_data&) { return ZQDATA_E_INVALID_ARG; }

} // namespace zq::encoding
