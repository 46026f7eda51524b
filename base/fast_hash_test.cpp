#include "base/fast_hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace stsketch {

namespace {

// Bytes 0..999 of a fixed pattern, every value among them.
std::string pattern() {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += static_cast<char>((i * 131 + 7) & 0xFF);
  return text;
}

// The values index files record: a change of the hash would make every index
// file stale. Lengths around the 32-byte lanes and the 8-byte tail.
TEST(FastHash, KnownValues) {
  const std::string text = pattern();
  const struct {
    std::size_t size;
    std::uint64_t hash;
  } cases[] = {
      {0, 0xc8167590e3a5cbebull},  {1, 0xb0433cffdf0476a3ull},   {7, 0x66944d610d5f4a41ull},
      {8, 0x9c2991c94249adc7ull},  {31, 0x1c02d175aff21d66ull},  {32, 0x14cf11f2db95954cull},
      {33, 0x732379d1be945202ull}, {100, 0x2d41d40a2ad25adbull}, {1000, 0x631ac17a7326dc63ull},
  };
  for (const auto& c : cases) EXPECT_EQ(fast_hash64(text.data(), c.size), c.hash) << c.size;
}

// The value depends on the bytes, not on where they lie in memory, and every
// byte counts.
TEST(FastHash, SameBytesAnywhereAndEveryByteCounts) {
  const std::string text = pattern();
  for (std::size_t length = 0; length <= 200; ++length) {
    const std::uint64_t aligned = fast_hash64(text.data(), length);
    for (std::size_t shift = 1; shift < 8; ++shift) {
      const std::string moved = std::string(shift, 'x') + text.substr(0, length);
      EXPECT_EQ(fast_hash64(moved.data() + shift, length), aligned) << length << " " << shift;
    }
    for (std::size_t at = 0; at < length; ++at) {
      std::string changed = text.substr(0, length);
      changed[at] = static_cast<char>(changed[at] ^ 1);
      EXPECT_NE(fast_hash64(changed.data(), length), aligned) << length << " " << at;
    }
  }
}

}  // namespace

}  // namespace stsketch
