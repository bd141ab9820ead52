// The codec frame: format and flag rules, dispatch and the buffer entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/errors.h"
#include "value/zq_data.h"

using namespace zq::encoding;

TEST(Frame, SetFormat) {
    zq_data v;
    v.set_flag(0x1002, true);
    EXPECT_FALSE(v.set_format(6));
    EXPECT_FALSE(v.set_format(254));
    EXPECT_EQ(v.get_format(), ZQDATA_FORMAT_XML);
    EXPECT_EQ(v.flags, 0x1002u);
    EXPECT_TRUE(v.set_format(ZQDATA_FORMAT_XML)); // the current format keeps the flags
    EXPECT_EQ(v.flags, 0x1002u);
    for (uint8_t f : {0, 2, 3, 4, 5, 255, 1}) {
        v.set_flag(0x3, true);
        EXPECT_TRUE(v.set_format(f));
        EXPECT_EQ(v.get_format(), f);
        EXPECT_EQ(v.flags, 0u);
    }
}

TEST(Frame, Flags) {
    zq_data v;
    v.set_flag(ZQDATA_FLAG_ALL, true);
    EXPECT_EQ(v.flags, 0xFFFFFFFFu);
    v.set_flag(ZQDATA_FLAG_ALL, false);
    EXPECT_EQ(v.flags, 0u);
    v.set_flag(0x2, true);
    EXPECT_TRUE(v.has_flag(0x3));
    EXPECT_FALSE(v.has_flag(0x1));
    v.set_flag(0x2, false);
    EXPECT_FALSE(v.has_flag(ZQDATA_FLAG_ALL));
}

TEST(Frame, LogFormatHasNoDecoder) {
    zq_data v;
    v.set_text("keep");
    v.set_format(ZQDATA_FORMAT_LOG);
    uint32_t len = 4;
    EXPECT_EQ(v.decode_from_buffer("abcd", len), ZQDATA_E_INVALID_ARG);
    EXPECT_EQ(len, 0u);
    EXPECT_TRUE(v.equals_text("keep"));
}

TEST(Frame, OutOfRangeFormatHasNoCodec) {
    zq_data v;
    v.set_text("x");
    v.format = 9; // not settable through set_format, but the dispatch must still refuse it
    uint32_t len = 0;
    char buf[4];
    EXPECT_EQ(v.encode_to_buffer(buf, len), ZQDATA_E_INVALID_ARG);
    EXPECT_EQ(v.decode_from_buffer("x", len), ZQDATA_E_INVALID_ARG);
}

TEST(Frame, EveryCodeHasAMessage) {
    for (uint32_t code :
         {0u,        20100001u, 20100006u, 20100007u, 20100008u, 25000001u, 25000002u,
          25000003u, 25000004u, 25000005u, 25000006u, 25000007u, 25000008u, 25000009u,
          25000010u, 25000011u, 25000012u, 25000017u, 25000020u, 25000021u}) {
        SCOPED_TRACE(code);
        EXPECT_STRNE(error_message(code), error_message(12345u));
    }
}

TEST(Frame, MissingBuffers) {
    zq_data v;
    v.set_format(ZQDATA_FORMAT_INI);
    uint32_t len = 64;
    v.decode_from_buffer(nullptr, len); // reads nothing
    EXPECT_EQ(len, 0u);

    zq_data s;
    s.set_text("abc");
    s.set_format(ZQDATA_FORMAT_BEN);
    len = 100;
    EXPECT_EQ(s.encode_to_buffer(nullptr, len), ZQDATA_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 5u);
}

TEST(Frame, DecodesTheValuesOwnBytes) {
    zq_data v;
    v.set_text("[a section name long enough]\r\nkey=a value long enough\r\n");
    v.set_format(ZQDATA_FORMAT_INI);
    uint32_t len = v.size();
    ASSERT_EQ(v.decode_from_buffer(v.get_string().data(), len), ZQDATA_OK);
    EXPECT_EQ(len, 55u);
    EXPECT_TRUE(v.map_item("a section name long enough")
                    .map_item("key")
                    .equals_text("a value long enough"));

    // The same from a string deeper in the tree.
    zq_data w;
    w.set_format(ZQDATA_FORMAT_BEN);
    w.map_item("k").set_text("l20:a string long enoughe");
    len = 0;
    ASSERT_EQ(w.decode_from_buffer(w.map_item("k").get_string().c_str(), len), ZQDATA_OK);
    EXPECT_TRUE(w.list_item(0).equals_text("a string long enough"));
}

TEST(Frame, BufferProtocol) {
    zq_data v;
    v.set_format(ZQDATA_FORMAT_BEN);
    v.set_text("abcdefg"); // "7:abcdefg", 9 bytes
    char buf[16] = {};
    uint32_t len = 0;
    EXPECT_EQ(v.encode_to_buffer(buf, len), ZQDATA_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 9u);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(v.encode_to_buffer(buf, len), ZQDATA_OK);
    EXPECT_EQ(len, 9u);
    EXPECT_EQ(std::string(buf, 9), "7:abcdefg");

    zq_data none;
    none.set_format(ZQDATA_FORMAT_JSON);
    len = 7;
    EXPECT_EQ(none.encode_to_buffer(buf, len), ZQDATA_E_SHAPE);
    EXPECT_EQ(len, 7u);

    zq_data t;
    t.set_format(ZQDATA_FORMAT_BIN);
    t.set_uint32(0);
    len = 9;
    EXPECT_EQ(t.decode_from_buffer("\x01\x02\x03\x04tail!", len), ZQDATA_OK);
    EXPECT_EQ(len, 4u);
    EXPECT_TRUE(t.equals_uint32(0x04030201));
    EXPECT_EQ(t.subtype, subtype_uint32);

    zq_data j;
    j.set_format(ZQDATA_FORMAT_JSON);
    len = 3;
    EXPECT_NE(j.decode_from_buffer("[1,", len), ZQDATA_OK);
    EXPECT_EQ(len, 0u);
}
