#include "xml.h"

#include "errors.h"

namespace zq::encoding {

uint32_t encode_xml(byte_ostream&, const zq_data&, bool) { return ZQDATA_E_INVALID_ARG; }
uint32_t encode_xml_node(byte_ostream&, const zq_data&, uint32_t, bool) {
    return ZQDATA_E_INVALID_ARG;
}
uint32_t decode_xml(byte_istream&, zq_data&) { return ZQDATA_E_INVALID_ARG; }

} // namespace zq::encoding
