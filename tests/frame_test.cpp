// The codec frame: format and flag rules, dispatch and the buffer entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codecs/errors.h"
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
