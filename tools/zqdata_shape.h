// The SHAPE notation of zqdata: binary templates written as text, and trees fitted to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "value/zq_data.h"

namespace zq::tools {

// Where and why a SHAPE text is malformed; offset is the byte of the offending character.
struct shape_error {
    size_t offset = 0;
    std::string message;
};

// Builds the template that SHAPE describes into out (its type and content replaced; the
// format and flags of out kept, the root's own flags added): INT nodes of the width's subtype,
// STR nodes (hex: ZQDATA_BIN_HEX_STRING), LIST nodes whose item type is the item shape (those
// inside another list's item shape hold it as their one element instead, which the binary
// decoder's copies carry along), MAP nodes with the keys in order (flat:
// ZQDATA_BIN_NO_STRUCT_SIZE). The template's size is linear in the text's.
// False with err set when the text is malformed or nests deeper than max_decode_depth.
bool parse_shape(std::string_view text, encoding::zq_data& out, shape_error& err);

// Why a tree does not fit a shape: the code, the path of the node (".raw.a", ".tags[2]", "."
// for the root) and what is wrong there.
struct fit_error {
    uint32_t code = encoding::ZQDATA_OK;
    std::string path;
    std::string message;
};

// Builds into out the tree to write in binary: every node of tree in the form shape gives it
// (an integer in its template's width, strings marked hex where the template says, map
// entries in the template's key order with its block-size flag). A missing or extra key, a
// node of another type, or an integer too wide for its width fails with ZQDATA_E_SHAPE; a
// hex string that is not hexadecimal text with ZQDATA_E_BIN_HEX. Signed widths take the bit
// pattern the binary decoder gives (i8 -1 is 255) or a 64-bit negative (all high bits set).
bool fit_to_shape(const encoding::zq_data& tree, const encoding::zq_data& shape,
                  encoding::zq_data& out, fit_error& err);

} // namespace zq::tools
