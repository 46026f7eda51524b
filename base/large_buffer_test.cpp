#include "base/large_buffer.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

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

// A vector on the allocator keeps its elements as it grows from small blocks
// (operator new) into mapped ones and back through a copy and a shrink.
TEST(LargeTableAllocator, AVectorKeepsItsElementsAcrossBothKindsOfBlock) {
  std::vector<int, LargeTableAllocator<int>> table;
  for (int k = 0; k < (3 << 20) / 4 * 3; ++k) table.push_back(k * 7);
  std::vector<int, LargeTableAllocator<int>> copy = table;
  bool same = copy.size() == table.size();
  for (std::size_t k = 0; same && k < copy.size(); ++k) same = copy[k] == static_cast<int>(k) * 7;
  EXPECT_TRUE(same);
  copy.resize(10);
  copy.shrink_to_fit();
  EXPECT_EQ(copy.back(), 63);
  table.assign(std::size_t{1} << 20, 0);
  EXPECT_EQ(table[12345], 0);
}

}  // namespace

}  // namespace stsketch
