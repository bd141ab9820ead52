// The zqdata command without its main: format and flag names, one conversion, the command
// line, and reading and writing files in large blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_stream.h"
#include "zqdata_shape.h"

namespace zq::tools {

// A format's number from its name (bin, xml, ben, json, http, ini, log) or its number.
bool parse_format(std::string_view text, uint8_t& format);
// The name of a format number ("format N" outside the table).
std::string format_name(uint8_t format);
// A flag's bits from its name (xml-trim, bin-hex-string, ...) or a number, decimal or 0x hex.
bool parse_flag(std::string_view text, uint32_t& mask);

struct convert_options {
    uint8_t from = encoding::ZQDATA_FORMAT_XML;
    uint8_t to = encoding::ZQDATA_FORMAT_XML;
    uint32_t in_flags = 0;  // set on the value before decoding
    uint32_t out_flags = 0; // set on the root after the switch to the output format
    bool has_shape = false; // shape holds the SHAPE text (not @FILE)
    std::string shape;
    bool strict = false; // bytes after the decoded value fail the conversion
};

struct convert_result {
    enum outcome_t {
        converted,      // out holds the output; unread may still be reported as a warning
        bad_shape,      // the SHAPE text does not parse (shape_failure says where)
        decode_failed,  // code from the decoder; offset where it stopped, when offset_known
        trailing_bytes, // strict, and unread bytes after the value starting at offset
        encode_failed,  // code from the encoder, or from fitting the tree to the shape (fit)
    };
    outcome_t outcome = converted;
    uint32_t code = encoding::ZQDATA_OK;
    bool offset_known = false;
    size_t offset = 0;
    size_t unread = 0; // bytes after the decoded value, unless they are all white space
    shape_error shape_failure;
    fit_error fit;
};

// Decodes input in opt.from (into the shape's template for binary), switches the root to
// opt.to, and encodes it (fitted to the shape for binary) into out.
convert_result convert(std::string_view input, const convert_options& opt,
                       encoding::byte_ostream& out);

// The line zqdata prints on standard error for a result ("zqdata: cannot decode json:
// 25000021 text syntax error (at byte offset 3)", or a warning); empty when there is none.
std::string describe(const convert_result& r, const convert_options& opt);

// A SHAPE error as a message that points at the offending character: where it is, why, and
// the line of the text with a caret under the character.
std::string describe_shape_error(std::string_view text, const shape_error& err);

struct command {
    enum kind_t { convert, formats, help, version };
    kind_t kind = help;
    convert_options options;
    std::string input = "-";  // "-": standard input
    std::string output = "-"; // "-": standard output
};

// Parses the arguments after the program name. False with the reason in error for a usage
// error; a SHAPE given as @FILE is read here, and every SHAPE is checked here.
bool parse_command_line(const std::vector<std::string>& args, command& cmd, std::string& error);

std::string usage_text();
std::string help_text();
// The formats, flags and error codes with their meanings.
std::string formats_text();

// The whole of a file, or of standard input for "-", read in large blocks.
bool read_input(const std::string& path, std::string& bytes, std::string& error);
// bytes to standard output for "-"; to a file through a temporary beside it, renamed over
// it at the end, so that a failed write leaves an existing file as it was (through a link,
// the file it names); to a device, a pipe or a link to nowhere in place.
bool write_output(const std::string& path, std::string_view bytes, std::string& error);

} // namespace zq::tools
