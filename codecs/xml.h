// XML format (1): the document writer and the reader on expat.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/byte_stream.h"
#include "value/zq_data.h"

namespace zq::encoding {

// Escapes text in place (< > & ' " as entities), or, when base64_allowed and it holds a byte
// below 0x20 or from 0x80 up, replaces it by its Base64 form and returns true. Empty stays empty.
bool xml_escape(std::string& text, bool base64_allowed);
// The same on a copy of text; used_base64 tells whether the Base64 form came back.
std::string xml_escape(std::string_view text, bool base64_allowed, bool& used_base64);
// Writes the declaration and the root; compact drops line breaks and indentation. Keys, and
// strings set from wide text, that XML cannot carry go out in Base64 (encoding="base64").
uint32_t encode_xml(byte_ostream& out, const zq_data& root, bool compact);
// Writes one value's element at depth; 25000001 for a NONE value anywhere in it.
uint32_t encode_xml_node(byte_ostream& out, const zq_data& v, uint32_t depth, bool compact);
// Reads a document into target; the stream is left just past the root's end tag (at 0 on
// failure). Lists and maps nested deeper than max_decode_depth fail with 25000001.
uint32_t decode_xml(byte_istream& in, zq_data& target);

} // namespace zq::encoding
