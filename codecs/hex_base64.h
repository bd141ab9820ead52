// Hexadecimal and Base64 (RFC 4648, "=" padding) conversions of byte strings.
#pragma once

#include <string>
#include <string_view>

namespace zq::encoding {

// Two upper-case digits per byte, high half first.
std::string hex_encode(std::string_view bytes);
// One byte per digit pair (either case); empty for odd length or any non-digit.
std::string hex_decode(std::string_view text);
// hex_encode into out, which has room for twice the bytes.
void hex_encode_to(std::string_view bytes, char* out);
// hex_decode of an even-length text into out, which has room for half its length; false (out
// meaningless) for any non-digit.
bool hex_decode_to(std::string_view text, char* out);
// False (out untouched) for empty input; otherwise out is the Base64 text, on one line.
bool base64_encode(std::string_view bytes, std::string& out);
// False for empty input (out untouched) or invalid text (out meaningless); CR LF and LF
// between characters are skipped, and a trailing incomplete group produces nothing.
bool base64_decode(std::string_view text, std::string& out);

} // namespace zq::encoding
