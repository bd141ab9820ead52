// Text conversions at the automation boundary: UTF-16 host text to and from UTF-8 values and
// ANSI map keys, on the platform's code-page converters. Wide text is any 16-bit unit type.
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

// Wide text comes in any 16-bit unit type: OLECHAR (wchar_t on Windows) or char16_t.
template <class Unit> const OLECHAR* ole(const Unit* p) {
    static_assert(sizeof(Unit) == sizeof(OLECHAR), "UTF-16 code units");
    return reinterpret_cast<const OLECHAR*>(p);
}
} // namespace zq_conversions_detail

// Wide text in the platform's own unit type.
using ole_string = std::basic_string<OLECHAR>;

// out = the UTF-8 form of length UTF-16 units at src (empty for a null src or length 0).
template <class Unit> void wide_to_utf8(const Unit* src, size_t length, std::string& out) {
    if (!src || length == 0) {
        out.clear();
        return;
    }
    int n = zq_conversions_detail::converter_length(length, 3);
    std::vector<char> work(size_t(n) * 3 + 1, '\0');
    int got = WideCharToMultiByte(CP_UTF8, 0, zq_conversions_detail::ole(src), n, work.data(),
                                  n * 3 + 1, nullptr, nullptr);
    out.assign(work.data(), got > 0 ? size_t(got) : 0);
}

// out = the UTF-16 form of length UTF-8 bytes at src (empty for a null src or length 0).
template <class Unit>
void utf8_to_wide(const char* src, size_t length, std::basic_string<Unit>& out) {
    if (!src || length == 0) {
        out.clear();
        return;
    }
    int n = zq_conversions_detail::converter_length(length, 1);
    std::vector<OLECHAR> work(size_t(n) + 1, 0);
    int got = MultiByteToWideChar(CP_UTF8, 0, src, n, work.data(), n + 1);
    out.assign(reinterpret_cast<const Unit*>(work.data()), got > 0 ? size_t(got) : 0);
}

// out = length UTF-16 units at src in the system ANSI code page (empty for null or 0).
template <class Unit> void wide_to_ansi(const Unit* src, size_t length, std::string& out) {
    if (!src || length == 0) {
        out.clear();
        return;
    }
    int n = zq_conversions_detail::converter_length(length, 1);
    const OLECHAR* wide = zq_conversions_detail::ole(src);
    int need = WideCharToMultiByte(CP_ACP, 0, wide, n, nullptr, 0, nullptr, nullptr);
    if (need <= 0) {
        out.clear();
        return;
    }
    std::vector<char> work(size_t(need), '\0');
    int got = WideCharToMultiByte(CP_ACP, 0, wide, n, work.data(), need, nullptr, nullptr);
    out.assign(work.data(), got > 0 ? size_t(got) : 0);
}

// out = the UTF-16 form of length bytes at src in the system ANSI code page, precomposed
// (empty for null or 0).
template <class Unit>
void ansi_to_wide(const char* src, size_t length, std::basic_string<Unit>& out) {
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
    std::vector<OLECHAR> work(size_t(need), 0);
    int got = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, src, n, work.data(), need);
    out.assign(reinterpret_cast<const Unit*>(work.data()), got > 0 ? size_t(got) : 0);
}
