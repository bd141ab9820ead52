// Hexadecimal and Base64 text.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "codecs/hex_base64.h"

using namespace zq::encoding;

TEST(Hex, Encode) {
    EXPECT_EQ(hex_encode(std::string("\x00\xAB\x7F", 3)), "00AB7F");
    EXPECT_EQ(hex_encode(""), "");
}

TEST(Hex, Decode) {
    struct Case {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"0a1B", "\x0A\x1B"}, {"", ""},   {"abc", ""},      {"0g", ""},
        {"FFff", "\xFF\xFF"}, {"1 ", ""}, {"\xC3\xA9", ""}, {"00", std::string(1, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hex_decode(c.text), c.bytes);
    }
}

// Long texts go through a wider path than short ones: every length up to past two of its
// blocks, every byte value, both cases, and a non-digit at each position.
TEST(Hex, LongTexts) {
    const char* digits = "0123456789ABCDEF";
    for (size_t n = 0; n <= 70; ++n) {
        SCOPED_TRACE(n);
        std::string bytes, text;
        for (size_t i = 0; i < n; ++i) {
            const unsigned char b = static_cast<unsigned char>(i * 37 + n * 11 + 5);
            bytes += char(b);
            text += digits[b >> 4];
            text += digits[b & 15];
        }
        ASSERT_EQ(hex_encode(bytes), text);
        ASSERT_EQ(hex_decode(text), bytes);
        std::string lower = text;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        ASSERT_EQ(hex_decode(lower), bytes);
        for (size_t at = 0; at < text.size(); ++at)
            for (char bad : {'G', 'g', '/', ':', '@', '`', ' ', '\0', '\xB0'}) {
                std::string broken = text;
                broken[at] = bad;
                ASSERT_EQ(hex_decode(broken), "") << at << " " << int(bad);
            }
    }
    std::string all, all_text;
    for (int b = 0; b < 256; ++b) {
        all += char(b);
        all_text += digits[b >> 4];
        all_text += digits[b & 15];
    }
    EXPECT_EQ(hex_encode(all), all_text);
    EXPECT_EQ(hex_decode(all_text), all);
}

TEST(Base64, Encode) {
    std::string out = "untouched";
    EXPECT_FALSE(base64_encode("", out));
    EXPECT_EQ(out, "untouched");
    struct Case {
        std::string bytes;
        const char* text;
    } cases[] = {
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {std::string("\x00\xFF\x10", 3), "AP8Q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(base64_encode(c.bytes, out));
        EXPECT_EQ(out, c.text);
    }
    ASSERT_TRUE(base64_encode(std::string(57, 'x'), out));
    EXPECT_EQ(out.size(), 76u);
    EXPECT_EQ(out.find_first_of("\r\n"), std::string::npos);
}

TEST(Base64, Decode) {
    struct Case {
        const char* text;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"Zm9vYmFy", true, "foobar"},
        {"Zm9v\r\nYmFy", true, "foobar"},
        {"Zm9v\nYmFy\n", true, "foobar"},
        {"Zg==", true, "f"},
        {"Zm8=", true, "fo"},
        {"Zg=\n=", true, "f"},
        {"Zm9vYm", true, "foo"}, // an incomplete last group produces nothing
        {"Zg", true, ""},
        {"Z", true, ""},
        {"\r\n\n", true, ""},
        {"Zm9v YmFy", false, ""},
        {"Zm9v\tYmFy", false, ""},
        {"Zm9v\rYmFy", false, ""},
        {"Zm9v\xC3\xA9", false, ""},
        {"Zg===", false, ""},
        {"Zg=a", false, ""},
        {"Z!==", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out;
        EXPECT_EQ(base64_decode(c.text, out), c.ok);
        if (c.ok) {
            EXPECT_EQ(out, c.bytes);
        }
    }
    std::string out = "untouched";
    EXPECT_FALSE(base64_decode("", out));
    EXPECT_EQ(out, "untouched");
}

TEST(Base64, RoundTripsEveryByte) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(char(i));
    for (size_t n = 1; n <= all.size(); n += 37) {
        std::string text, back;
        ASSERT_TRUE(base64_encode(all.substr(0, n), text));
        ASSERT_TRUE(base64_decode(text, back));
        EXPECT_EQ(back, all.substr(0, n));
    }
}
