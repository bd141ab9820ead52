// The byte streams: states, positions, put-back and formatted extraction.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/byte_stream.h"

using namespace zq::encoding;

TEST(InputStream, ReadsInPlaceAndReportsEnd) {
    const std::string bytes = "ab";
    byte_istream in(bytes);
    EXPECT_EQ(in.peek(), 'a');
    EXPECT_EQ(in.get(), 'a');
    EXPECT_EQ(in.get(), 'b');
    EXPECT_TRUE(in.good());
    EXPECT_EQ(in.peek(), byte_istream::end_of_input);
    EXPECT_TRUE(in.eof());
    EXPECT_FALSE(in.fail());
    EXPECT_EQ(in.get(), byte_istream::end_of_input);
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(in.tell(), 2u);
    in.clear();
    EXPECT_TRUE(in.unget());
    EXPECT_EQ(in.tell(), 1u);
    std::string_view rest = in.take(5);
    EXPECT_EQ(rest, "b");
    EXPECT_EQ(rest.data(), bytes.data() + 1); // nothing copied
    EXPECT_TRUE(in.eof() && in.fail());
}

TEST(InputStream, UngetAtStartIsBadAndSeekClearsEof) {
    byte_istream in("x", 1);
    EXPECT_FALSE(in.unget());
    EXPECT_TRUE(in.bad());

    byte_istream s("xyz", 3);
    s.take(3);
    s.peek();
    EXPECT_TRUE(s.eof());
    EXPECT_TRUE(s.seek(0));
    EXPECT_TRUE(s.good());
    EXPECT_FALSE(s.seek(4));
    EXPECT_TRUE(s.fail());
}

TEST(InputStream, UngetAfterEndOfInputClearsEof) {
    byte_istream in("7", 1);
    uint64_t v = 0;
    EXPECT_TRUE(in.extract(v));
    EXPECT_TRUE(in.eof());
    EXPECT_FALSE(in.fail());
    EXPECT_TRUE(in.unget());
    EXPECT_TRUE(in.good());
    EXPECT_EQ(in.get(), '7');
}

TEST(InputStream, ExtractsCharactersAfterWhiteSpace) {
    byte_istream in(" \t\r\n\v\fx", 7);
    char c = 0;
    EXPECT_TRUE(in.extract(c));
    EXPECT_EQ(c, 'x');
    EXPECT_FALSE(in.extract(c));
    EXPECT_TRUE(in.eof() && in.fail());
}

TEST(InputStream, ExtractsNumbers) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t value;
        size_t used;
    } unsigned_cases[] = {
        {"42", true, 42, 2},
        {"  7x", true, 7, 3},
        {"+5", true, 5, 2},
        {"-1", true, UINT64_MAX, 2},
        {"18446744073709551615", true, UINT64_MAX, 20},
        {"18446744073709551616", false, UINT64_MAX, 20},
        {"x", false, 0, 0},
        {"-", false, 0, 1},
        {"   ", false, 99, 3}, // nothing to convert: the value stays
    };
    for (const Case& c : unsigned_cases) {
        SCOPED_TRACE(c.text);
        byte_istream in(c.text, std::char_traits<char>::length(c.text));
        uint64_t v = 99;
        EXPECT_EQ(in.extract(v), c.ok);
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(in.tell(), c.used);
    }
    struct SignedCase {
        const char* text;
        bool ok;
        int32_t value;
    } signed_cases[] = {
        {"-2147483648", true, INT32_MIN},
        {"2147483647", true, INT32_MAX},
        {"2147483648", false, INT32_MAX},
        {"-2147483649", false, INT32_MIN},
        {"-12:", true, -12},
        {"abc", false, 0},
    };
    for (const SignedCase& c : signed_cases) {
        SCOPED_TRACE(c.text);
        byte_istream in(c.text, std::char_traits<char>::length(c.text));
        int32_t v = 99;
        EXPECT_EQ(in.extract(v), c.ok);
        EXPECT_EQ(v, c.value);
    }
}

TEST(OutputStream, GrowsAndIgnoresWritesOnceFailed) {
    byte_ostream out;
    for (int i = 0; i < 1000; ++i) out.put(char('a' + i % 26));
    out << std::string_view("xyz") << '!';
    out.write_uint(0);
    out.write_uint(UINT64_MAX);
    EXPECT_EQ(out.size(), 1000u + 4 + 1 + 20);
    EXPECT_EQ(out.view().substr(1000), "xyz!018446744073709551615");
    out.setstate(stream_fail);
    out << std::string_view("ignored");
    EXPECT_EQ(out.size(), 1025u);
    EXPECT_TRUE(out.fail());
}

TEST(OutputStream, WritesItsOwnBytes) {
    byte_ostream out;
    out.write("0123456789012345678901234567890123456789012345678901234567890123");
    out.write(out.data(), out.size()); // the buffer grows while the source lies in it
    ASSERT_EQ(out.size(), 128u);
    EXPECT_EQ(out.view().substr(64), out.view().substr(0, 64));
}

// Outputs of several MiB take their buffer from the system rather than malloc where it offers
// large pages, grow it by remapping, and leave it to the thread's next large output: what
// was written stays through each growth, a write of the stream's own bytes and a claim.
TEST(OutputStream, LargeOutputsKeepTheirBytes) {
    uint32_t x = 1;
    const auto piece = [&x](size_t n) {
        std::string p(n, '\0');
        for (char& c : p) c = char((x = x * 1103515245u + 12345u) >> 24);
        return p;
    };
    for (size_t mib : {3, 2, 4}) { // the later streams take over the earlier ones' mappings
        byte_ostream out;
        std::string expected;
        while (expected.size() < (mib << 20)) {
            const std::string p = piece(1 + expected.size() % 4093);
            out.write(p);
            expected += p;
        }
        const std::string head = expected.substr(0, size_t(1) << 20);
        out.write(out.data(), head.size()); // a growth while the source lies in the buffer
        expected += head;
        char* room = out.claim(size_t(3) << 20);
        ASSERT_NE(room, nullptr);
        std::memset(room, 'z', size_t(3) << 20);
        out.commit(size_t(3) << 20);
        expected.append(size_t(3) << 20, 'z');
        ASSERT_TRUE(out.good());
        ASSERT_EQ(out.size(), expected.size());
        EXPECT_TRUE(out.view() == expected);
    }
}

// Pieces of every short length, and numbers of every digit count, land byte for byte; a
// write stops at its own end, so what follows it is the next piece.
TEST(OutputStream, PiecesOfEveryLength) {
    byte_ostream out;
    std::string expected;
    for (size_t n = 1; n <= 40; ++n) {
        std::string piece;
        for (size_t i = 0; i < n; ++i) piece += char('A' + (n + i) % 26);
        out.write(piece);
        expected += piece;
    }
    for (uint64_t v = 1; v && v <= UINT64_MAX / 10; v *= 10) {
        out.write_uint(v - 1);
        out.write_uint(v);
        expected += std::to_string(v - 1) + std::to_string(v);
    }
    for (uint64_t v : {uint64_t(9999999999999999999u), uint64_t(10000000000000000000u)}) {
        out.write_uint(v); // nineteen and twenty digits
        expected += std::to_string(v);
    }
    EXPECT_EQ(out.str(), expected);
}
