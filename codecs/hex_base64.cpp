// Hexadecimal and Base64 conversions, each sized once and written in place.
#include "hex_base64.h"

#include <cstdint>
#include <cstring>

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

int hex_value(unsigned char c) { return hex_values.v[c]; }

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

} // namespace

void hex_encode_to(std::string_view bytes, char* out) {
    for (unsigned char b : bytes) {
        std::memcpy(out, hex_pairs.v + 2 * b, 2);
        out += 2;
    }
}

std::string hex_encode(std::string_view bytes) {
    std::string out(bytes.size() * 2, '\0');
    hex_encode_to(bytes, out.data());
    return out;
}

bool hex_decode_to(std::string_view text, char* out) {
    for (size_t i = 0; i < text.size() / 2; ++i) {
        const int hi = hex_value(static_cast<unsigned char>(text[2 * i]));
        const int lo = hex_value(static_cast<unsigned char>(text[2 * i + 1]));
        if (hi < 0 || lo < 0) return false;
        out[i] = char(hi << 4 | lo);
    }
    return true;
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
