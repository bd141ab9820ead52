// XML format (1): the document writer and the reader on expat.
#pragma once

#include <cstdint>

#include "byte_stream.h"
#include "value/zq_data.h"

namespace zq::encoding {

// Writes the declaration and the root; compact drops line breaks and indentation.
uint32_t encode_xml(byte_ostream& out, const zq_data& root, bool compact);
// Writes one value's element at depth.
uint32_t encode_xml_node(byte_ostream& out, const zq_data& v, uint32_t depth, bool compact);
// Reads a document into target; the stream is left just past the root's end tag.
uint32_t decode_xml(byte_istream& in, zq_data& target);

} // namespace zq::encoding
