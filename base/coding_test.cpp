/*
 * Compares the 4-byte codec with hand-written bytes, then checks that values survive encoding and
 * decoding.
 */
#include "base/coding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace stsketch {

namespace {

TEST(Coding, WordsAreLittleEndian) {
  struct Case {
    std::int32_t value;
    const char* bytes;
  };
  const Case cases[] = {
      {0, "\x00\x00\x00\x00"},
      {1, "\x01\x00\x00\x00"},
      {0x12345678, "\x78\x56\x34\x12"},
      {-1, "\xff\xff\xff\xff"},
      {std::numeric_limits<std::int32_t>::min(), "\x00\x00\x00\x80"},
  };
  for (const Case& c : cases) {
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    const std::string expected(c.bytes, 4);
    EXPECT_EQ(coding::int32_bytes(c.value), expected) << c.value;
    EXPECT_EQ(coding::decode_int32(expected.data()), c.value);
    // The same value through the unsigned char overloads.
    unsigned char raw[4];
    coding::encode_int32(raw, c.value);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw), 4), expected);
    EXPECT_EQ(coding::decode_int32(raw), c.value);
  }
}

TEST(Coding, FloatsKeepTheirBits) {
  char bytes[4];
  coding::encode_float(bytes, 1.5f);  // 0x3fc00000
  EXPECT_EQ(std::string(bytes, 4), std::string("\x00\x00\xc0\x3f", 4));
  for (float value : {0.0f, -0.0f, 1e-45f, 3.4e38f, std::numeric_limits<float>::infinity()}) {
    coding::encode_float(bytes, value);
    const float back = coding::decode_float(bytes);
    EXPECT_EQ(back, value);
    // -0.0f equals 0.0f, so the comparison above would not notice a lost sign bit.
    EXPECT_EQ(std::signbit(back), std::signbit(value));
  }
  coding::encode_float(bytes, std::numeric_limits<float>::quiet_NaN());
  // NaN compares unequal even to itself, so isnan takes the place of EXPECT_EQ.
  EXPECT_TRUE(std::isnan(coding::decode_float(bytes)));
}

}  // namespace

}  // namespace stsketch
