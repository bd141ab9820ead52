// Hexadecimal and Base64 conversions, each sized once and written in place.
#include "hex_base64.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zq::encoding {

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";
constexpr char b64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each hex digit (either case), -1 for every other byte.
struct hex_table {
    int8_t v[256];
    constexpr hex_table() : v() {
        for (int i = 0; i < 256; ++i) v[i] = -1;
        for (int i = 0; i < 10; ++i) v['0' + i] = int8_t(i);
        for (int i = 0; i < 6; ++i) v['A' + i] = v['a' + i] = int8_t(10 + i);
    }
};
constexpr hex_table hex_values;

// The two digits of each byte value, side by side.
struct hex_pair_table {
    char v[512];
    constexpr hex_pair_table() : v() {
        for (int i = 0; i < 256; ++i) {
            v[2 * i] = hex_digits[i >> 4];
            v[2 * i + 1] = hex_digits[i & 15];
        }
    }
};
constexpr hex_pair_table hex_pairs;

// Base64 byte classes: 0..63 alphabet values, pad for "=", invalid for the rest.
constexpr int8_t b64_pad = 64;
constexpr int8_t b64_invalid = -1;

struct b64_table {
    int8_t v[128];
    constexpr b64_table() : v() {
        for (int i = 0; i < 128; ++i) v[i] = b64_invalid;
        for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(b64_alphabet[i])] = int8_t(i);
        v[int('=')] = b64_pad;
    }
};
constexpr b64_table b64_classes;

#if defined(__SSE2__)
// Sixteen bytes at a time in SSE2 registers, which every x86-64 processor has.

// The 32 digits of the 16 bytes at p, written to out.
void hex_encode_16(const char* p, char* out) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i low4 = _mm_set1_epi8(0x0F);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), low4), low = _mm_and_si128(v, low4);
    // Each half's value 0 to 15 to its digit: '0' added, and 7 more past 9.
    auto digits = [](__m128i x) {
        const __m128i past9 = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(9)), _mm_set1_epi8(7));
        return _mm_add_epi8(_mm_add_epi8(x, _mm_set1_epi8('0')), past9);
    };
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), digits(_mm_unpacklo_epi8(high, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), digits(_mm_unpackhi_epi8(high, low)));
}

// The 16 digits at p as 8 bytes, each in the low half of a 16-bit lane; bad gets all bits of
// the lanes where a character is not a digit of either case.
__m128i hex_decode_16(const char* p, __m128i& bad) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A digit is c - '0' at most 9, a letter (c | 0x20) - 'a' at most 5, both unsigned.
    const __m128i d = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
    const __m128i l = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(l, _mm_set1_epi8(5)), l);
    bad = _mm_or_si128(bad, _mm_cmpeq_epi8(_mm_or_si128(is_digit, is_letter), _mm_setzero_si128()));
    const __m128i v = _mm_or_si128(_mm_and_si128(is_digit, d),
                                   _mm_and_si128(is_letter, _mm_add_epi8(l, _mm_set1_epi8(10))));
    // A lane holds a digit pair as high | low << 8; the byte is high << 4 | low.
    return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), 4),
                        _mm_srli_epi16(v, 8));
}
#endif

} // namespace

void hex_encode_to(std::string_view bytes, char* out) {
    const char* p = bytes.data();
    size_t n = bytes.size();
#if defined(__SSE2__)
    for (; n >= 16; n -= 16, p += 16, out += 32) hex_encode_16(p, out);
#endif
    for (; n; --n, ++p, out += 2) std::memcpy(out, hex_pairs.v + 2 * uint8_t(*p), 2);
}

std::string hex_encode(std::string_view bytes) {
    std::string out(bytes.size() * 2, '\0');
    hex_encode_to(bytes, out.data());
    return out;
}

bool hex_decode_to(std::string_view text, char* out) {
    const char* p = text.data();
    size_t n = text.size() / 2; // the bytes to write
#if defined(__SSE2__)
    __m128i bad = _mm_setzero_si128();
    for (; n >= 16; n -= 16, p += 32, out += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_packus_epi16(hex_decode_16(p, bad), hex_decode_16(p + 16, bad)));
    if (n >= 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                         _mm_packus_epi16(hex_decode_16(p, bad), _mm_setzero_si128()));
        n -= 8;
        p += 16;
        out += 8;
    }
    if (_mm_movemask_epi8(bad)) return false;
#endif
    // A non-digit's value is -1, all bits set: the values are or-ed together and looked at
    // once, at the end.
    int seen = 0;
    for (; n; --n, p += 2, ++out) {
        const int high = hex_values.v[uint8_t(p[0])], low = hex_values.v[uint8_t(p[1])];
        seen |= high | low;
        *out = char(uint8_t(unsigned(high) << 4 | unsigned(low)));
    }
    return seen >= 0;
}

std::string hex_decode(std::string_view text) {
    if (text.size() % 2) return {};
    std::string out(text.size() / 2, '\0');
    if (!hex_decode_to(text, out.data())) return {};
    return out;
}

bool base64_encode(std::string_view bytes, std::string& out) {
    if (bytes.empty()) return false;
    const size_t n = bytes.size();
    std::string text((n + 2) / 3 * 4, '\0');
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    char* p = text.data();
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t g = uint32_t(s[i]) << 16 | uint32_t(s[i + 1]) << 8 | s[i + 2];
        *p++ = b64_alphabet[g >> 18];
        *p++ = b64_alphabet[(g >> 12) & 63];
        *p++ = b64_alphabet[(g >> 6) & 63];
        *p++ = b64_alphabet[g & 63];
    }
    if (n - i == 1) {
        *p++ = b64_alphabet[s[i] >> 2];
        *p++ = b64_alphabet[(s[i] & 3) << 4];
        *p++ = '=';
        *p++ = '=';
    } else if (n - i == 2) {
        *p++ = b64_alphabet[s[i] >> 2];
        *p++ = b64_alphabet[(s[i] & 3) << 4 | s[i + 1] >> 4];
        *p++ = b64_alphabet[(s[i + 1] & 15) << 2];
        *p++ = '=';
    }
    out = std::move(text);
    return true;
}

bool base64_decode(std::string_view text, std::string& out) {
    if (text.empty()) return false;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    // Check the whole text first and count its data characters.
    size_t data = 0;
    int pads = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = s[i];
        if (c == '\r') {
            if (i + 1 < n && s[i + 1] == '\n') {
                ++i;
                continue;
            }
            return false;
        }
        if (c == '\n') continue;
        if (c >= 128) return false;
        int8_t v = b64_classes.v[c];
        if (v == b64_invalid) return false;
        if (v == b64_pad) {
            if (++pads == 3) return false;
        } else if (pads) {
            return false;
        }
        ++data;
    }
    std::string bytes((6 * data + 7) / 8, '\0');
    size_t emitted = 0;
    uint32_t acc = 0;
    int in_group = 0;
    int j = 3;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = s[i];
        if (c == '\r' || c == '\n') continue;
        int8_t v = b64_classes.v[c];
        if (v == b64_pad) {
            --j;
            v = 0;
        }
        acc = (acc << 6 | uint32_t(v)) & 0xFFFFFF;
        if (++in_group == 4) {
            if (j > 0) bytes[emitted++] = char(acc >> 16);
            if (j > 1) bytes[emitted++] = char(acc >> 8);
            if (j > 2) bytes[emitted++] = char(acc);
            in_group = 0;
        }
    }
    bytes.resize(emitted);
    out = std::move(bytes);
    return true;
}

} // namespace zq::encoding
