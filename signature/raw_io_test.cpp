/*
 * Compares stored integers and packed bits with bytes written out by hand, then reads or unpacks
 * them to get the starting values back.
 */
#include "signature/raw_io.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace stsketch {

namespace {

// A temporary binary file holding what the test wrote.
std::vector<unsigned char> written_bytes(std::FILE* file) {
  // C requires a reposition between writing and reading the same stream; this one also goes back
  // to the first byte.
  std::rewind(file);
  std::vector<unsigned char> bytes;
  // c stays an int so that a stored 0xFF byte, as in the -1 case, is not taken for EOF.
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    bytes.push_back(static_cast<unsigned char>(c));
  }
  return bytes;
}

TEST(RawIntTest, WritesLeastSignificantByteFirst) {
  struct Case {
    std::int32_t value;
    std::vector<unsigned char> bytes;
  };
  // 258 is 0x0102, so its two low bytes differ and show the order. The smallest int32 is written
  // as a subtraction because 2147483648 does not fit in an int.
  const Case cases[] = {
      {1, {0x01, 0x00, 0x00, 0x00}},
      {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
      {258, {0x02, 0x01, 0x00, 0x00}},
      {-2147483647 - 1, {0x00, 0x00, 0x00, 0x80}},
  };
  for (const Case& c : cases) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    write_raw_int(file, c.value);
    EXPECT_EQ(written_bytes(file), c.bytes) << c.value;
    std::rewind(file);
    std::int32_t back = 0;
    read_raw_int(file, &back);
    EXPECT_EQ(back, c.value);
    std::fclose(file);
  }
}

TEST(RawIntTest, ReadPastTheEndGivesMinusOne) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  write_raw_int(file, 7);
  std::rewind(file);
  std::int32_t value = 0;
  read_raw_int(file, &value);
  EXPECT_EQ(value, 7);
  read_raw_int(file, &value);
  EXPECT_EQ(value, -1);
  std::fclose(file);
}

TEST(PackBitsTest, MostSignificantBitFirst) {
  unsigned char bits[16] = {};
  bits[0] = 1;
  bits[7] = 7;  // any non-zero entry counts as set
  bits[9] = 1;
  // Starting from 0xAA shows that old bits are cleared: otherwise they would remain in the result.
  unsigned char bytes[2] = {0xAA, 0xAA};
  EXPECT_FALSE(pack_bits(bits, bytes, 16, 2));
  // Bits 0 and 7 give 0x80 | 0x01 = 0x81.
  EXPECT_EQ(bytes[0], 0x81);
  EXPECT_EQ(bytes[1], 0x40);

  unsigned char back[16];
  // 9 is neither 0 nor 1, so an entry left unwritten would show.
  std::fill(std::begin(back), std::end(back), 9);
  unpack_bits(back, bytes, 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(back[i], (i == 0 || i == 7 || i == 9) ? 1 : 0) << i;
}

TEST(PackBitsTest, EmptyArrayClearsOutputAndReportsEmpty) {
  const unsigned char bits[8] = {};
  unsigned char bytes[2] = {0xFF, 0xFF};
  EXPECT_TRUE(pack_bits(bits, bytes, 8, 2));
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 0);
  bytes[0] = 0x55;
  // With no bits to pack, the nbytes bytes are still cleared.
  EXPECT_TRUE(pack_bits(bits, bytes, 0, 1));
  EXPECT_EQ(bytes[0], 0);
}

TEST(PackBitsTest, RoundTripOfAZeroOneArray) {
  std::vector<unsigned char> bits(48);
  for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = (i * 7 + i / 5) % 3 == 0;
  std::vector<unsigned char> bytes(6);
  // The round trip needs entries of 0 or 1, since unpacking turns any other non-zero entry into 1.
  pack_bits(bits.data(), bytes.data(), 48, 6);
  std::vector<unsigned char> back(48);
  unpack_bits(back.data(), bytes.data(), 48);
  EXPECT_EQ(back, bits);
}

}  // namespace

}  // namespace stsketch
