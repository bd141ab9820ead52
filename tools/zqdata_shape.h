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
// marked: every integer holds 1 and every string "x" instead of 0 and "" (for
// empty_unread_lists).
bool parse_shape(std::string_view text, encoding::zq_data& out, shape_error& err,
                 bool marked = false);

// The binary decoder leaves the fields after the end of a map's block as the template has
// them, and a list inside a list's item shape holds one element in the template. Given a,
// decoded into the plain template, and b, the same input decoded into the marked one, this
// empties each list of a that the decoder did not reach, as an unread list outside an item
// shape is.
void empty_unread_lists(encoding::zq_data& a, const encoding::zq_data& b);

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

// Whether the HTTP encoder writes every part of tree: false with err (ZQDATA_E_SHAPE and the
// path) for a root key other than Request-Line, Status-Line, Header and Body, a Status-Line
// beside a Request-Line, or a start-line field of another name, which the encoder would
// leave out without a word.
bool fits_http(const encoding::zq_data& tree, fit_error& err);

// Finds the first string or key, depth first, holding a double quote, which the JSON encoder
// refuses with ZQDATA_E_UNEXPECTED_CONTENT; true with err naming it.
bool find_json_quote(const encoding::zq_data& tree, fit_error& err);

} // namespace zq::tools
