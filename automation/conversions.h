// Text conversions at the automation boundary: UTF-16 host text to and from UTF-8 values and
// ANSI map keys, on the platform's code-page converters.
#pragma once

#include <climits>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zq_conversions_detail {
// The converters count in int; a longer source cannot be handed to them.
inline int converter_length(size_t length, size_t factor) {
    if (length > (size_t(INT_MAX) - 1) / factor) throw std::length_error("text too long");
    return static_cast<int>(length);
}
} // namespace zq_conversions_detail

// out = the UTF-8 form of length UTF-16 units at src (empty for a null src or length 0).
inline void wide_to_utf8(const OLECHAR* src, size_t length, std::string& out) {
    if (!src || length == 0) {
        out.clear();
        return;
    }
    int n = zq_conversions_detail::converter_length(length, 3);
    std::vector<char> work(size_t(n) * 3 + 1, '\0');
    int got = WideCharToMultiByte(CP_UTF8, 0, src, n, work.data(), n * 3 + 1, nullptr, nullptr);
    out.assign(work.data(), got > 0 ? size_t(got) : 0);
}

// out = the UTF-16 form of length UTF-8 bytes at src (empty for a null src or length 0).
inline void utf8_to_wide(const char* src, size_t length, std::u16string& out) {
    if (!src || length == 0) {
        out.clear();
        return;
    }
    int n = zq_conversions_detail::converter_length(length, 1);
    std::vector<OLECHAR> work(size_t(n) + 1, u'\0');
    int got = MultiByteToWideChar(CP_UTF8, 0, src, n, work.data(), n + 1);
    out.assign(work.data(), got > 0 ? size_t(got) : 0);
}

// out = length UTF-16 units at src in the system ANSI code page (empty for null or 0).
inline void wide_to_ansi(const OLECHAR* src, size_t length, std::string& out) {
    if (!src || length == 0) {
        out.clear();
        return;
    }
    int n = zq_conversions_detail::converter_length(length, 1);
    int need = WideCharToMultiByte(CP_ACP, 0, src, n, nullptr, 0, nullptr, nullptr);
    if (need <= 0) {
        out.clear();
        return;
    }
    std::vector<char> work(size_t(need), '\0');
    int got = WideCharToMultiByte(CP_ACP, 0, src, n, work.data(), need, nullptr, nullptr);
    out.assign(work.data(), got > 0 ? size_t(got) : 0);
}

// out = the UTF-16 form of length bytes at src in the system ANSI code page, precomposed
// (empty for null or 0).
inline void ansi_to_wide(const char* src, size_t length, std::u16string& out) {
    if (!src || length == 0) {
        out.clear();
        return;
    }
    int n = zq_conversions_detail::converter_length(length, 1);
    int need = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, src, n, nullptr, 0);
    if (need <= 0) {
        out.clear();
        return;
    }
    std::vector<OLECHAR> work(size_t(need), u'\0');
    int got = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, src, n, work.data(), need);
    out.assign(work.data(), got > 0 ? size_t(got) : 0);
}
