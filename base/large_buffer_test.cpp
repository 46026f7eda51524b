/*
 * Checks sampled bytes of a new LargeBuffer for zeros and follows its contents through moves,
 * which leave the source empty.
 */
#include "base/large_buffer.h"

#include <gtest/gtest.h>

#include <utility>

namespace stsketch {

namespace {

TEST(LargeBuffer, ZeroFilledWritableAndMovable) {
  const LargeBuffer none;
  EXPECT_TRUE(none.empty());
  // More than a huge page, and not a multiple of one.
  const std::size_t size = (std::size_t{5} << 20) + 3;
  LargeBuffer buffer(size);
  ASSERT_EQ(buffer.size(), size);
  std::size_t nonzero = 0;
  // A step below 4096 touches each 4 KiB page at least once.
  for (std::size_t i = 0; i < size; i += 4093) nonzero += buffer.data()[i] != 0;
  EXPECT_EQ(nonzero, 0u);
  EXPECT_EQ(buffer.data()[size - 1], 0);
  buffer.data()[size - 1] = 7;
  LargeBuffer moved(std::move(buffer));
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(moved.data()[size - 1], 7);
  buffer = std::move(moved);
  EXPECT_EQ(buffer.size(), size);
  EXPECT_EQ(buffer.data()[size - 1], 7);
  // Assigning an empty buffer releases the old mapping.
  buffer = LargeBuffer();
  EXPECT_TRUE(buffer.empty());
}

}  // namespace

}  // namespace stsketch
