// Helpers shared by the codec tests: codecs run on exact-size input, trees shown as text, and
// test data files.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_stream.h"
#include "base/errors.h"
#include "value/zq_data.h"

namespace zq::encoding::test_support {

// An exact-size heap copy of some bytes, with no trailing NUL, so that any read past the end
// is seen by AddressSanitizer.
class exact_bytes {
public:
    explicit exact_bytes(std::string_view bytes)
        : size_(bytes.size()), data_(new char[bytes.size() ? bytes.size() : 1]) {
        if (size_) std::memcpy(data_.get(), bytes.data(), size_);
    }
    const char* data() const { return data_.get(); }
    size_t size() const { return size_; }

private:
    size_t size_;
    std::unique_ptr<char[]> data_;
};

// A decoder run over an exact-size copy: its code and the bytes it used.
template <class Decoder>
std::pair<uint32_t, size_t> decode_exact(Decoder decoder, std::string_view bytes, zq_data& target) {
    exact_bytes copy(bytes);
    byte_istream in(copy.data(), copy.size());
    uint32_t rc = decoder(in, target);
    return {rc, in.tell()};
}

// An encoder's code and the bytes it wrote.
template <class Encoder>
std::pair<uint32_t, std::string> encode_with(Encoder encoder, const zq_data& v) {
    byte_ostream out;
    uint32_t rc = encoder(out, v);
    return {rc, out.str()};
}

// Encodes v, decodes the bytes into a fresh value using all of them, and checks that the tree
// comes back equal and encodes to the same bytes again.
template <class Encoder, class Decoder>
void expect_round_trip(Encoder encoder, Decoder decoder, const zq_data& v) {
    auto [rc, bytes] = encode_with(encoder, v);
    ASSERT_EQ(rc, ZQDATA_OK);
    SCOPED_TRACE(bytes);
    zq_data back;
    EXPECT_EQ(decode_exact(decoder, bytes, back),
              std::make_pair(uint32_t(ZQDATA_OK), bytes.size()));
    EXPECT_TRUE(back.is_equal(v));
    EXPECT_EQ(encode_with(encoder, back).second, bytes);
}

// The bytes of a file below tests/data.
inline std::string read_data_file(const std::string& relative) {
    std::ifstream f(std::string(ZQ_TEST_DATA) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(f) << relative;
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A tree as text: quoted bytes for STR, digits for INT, [..] for LIST, {key=..} in key order
// for MAP, none for NONE; a subtype other than the text decoders' (11, 10) follows a slash.
// The keys of a map in key order.
inline std::vector<std::string> key_list(const zq_data& v) {
    std::vector<std::string> keys;
    for (const ordered_map::entry& e : v.map()) keys.emplace_back(e.key());
    return keys;
}

inline std::string describe_tree(const zq_data& v, char quote) {
    switch (v.type) {
    case ZQDATA_STR:
        return quote + v.get_string() + quote +
               (v.subtype == subtype_narrow ? "" : "/" + std::to_string(v.subtype));
    case ZQDATA_INT:
        return std::to_string(v.get_int()) +
               (v.subtype == subtype_uint64 ? "" : "/" + std::to_string(v.subtype));
    case ZQDATA_LIST: {
        std::string s = "[";
        for (uint32_t i = 0; i < v.list().size(); ++i)
            s += (i ? "," : "") + describe_tree(*v.list()[i], quote);
        return s + "]";
    }
    case ZQDATA_MAP: {
        std::string s = "{";
        for (const ordered_map::entry& e : v.map())
            s += (s.size() > 1 ? "," : "") + std::string(e.key()) + "=" +
                 describe_tree(*e.value(), quote);
        return s + "}";
    }
    default:
        return "none";
    }
}

} // namespace zq::encoding::test_support
