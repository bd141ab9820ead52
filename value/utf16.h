// UTF-16 <-> UTF-8 conversion shared by the value model and the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zq::encoding {

// Appends the UTF-8 form of n UTF-16 units; an unpaired surrogate becomes U+FFFD.
inline void utf16_to_utf8(const char16_t* src, size_t n, std::string& out) {
    out.reserve(out.size() + n * 3);
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = src[i];
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c <= 0xDBFF && i + 1 < n && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(src[i + 1]) - 0xDC00);
                ++i;
            } else {
                c = 0xFFFD;
            }
        }
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
}

// Appends the UTF-16 form of n UTF-8 bytes. Each maximal ill-formed subsequence (a stray
// continuation byte, a truncated sequence, an overlong form, a surrogate or a value above
// U+10FFFF) becomes one U+FFFD.
inline void utf8_to_utf16(const char* src, size_t n, std::u16string& out) {
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    out.reserve(out.size() + n);
    size_t i = 0;
    while (i < n) {
        uint32_t b = s[i];
        if (b < 0x80) {
            out.push_back(char16_t(b));
            ++i;
            continue;
        }
        size_t need;
        uint32_t c;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            c = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            c = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            out.push_back(char16_t(0xFFFD));
            ++i;
            continue;
        }
        size_t j = i + 1;
        size_t got = 0;
        while (got < need && j < n) {
            unsigned char t = s[j];
            if (t < lo || t > hi) break;
            c = (c << 6) | (t & 0x3F);
            lo = 0x80;
            hi = 0xBF;
            ++j;
            ++got;
        }
        if (got < need) {
            out.push_back(char16_t(0xFFFD));
            i = j;
            continue;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(char16_t(0xD800 + (c >> 10)));
            out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
        i = j;
    }
}

} // namespace zq::encoding
