// has_line_break: the check of the line-based formats (HTTP, INI) for text that would start a
// line of its own.
#pragma once

#include <cstring>
#include <string_view>

namespace zq::encoding {

// Whether s holds a line feed or a carriage return. Two scans by the library's vector loops:
// find_first_of would look each byte up in the set through a call of its own.
inline bool has_line_break(std::string_view s) {
    return !s.empty() &&
           (std::memchr(s.data(), '\n', s.size()) || std::memchr(s.data(), '\r', s.size()));
}

} // namespace zq::encoding
