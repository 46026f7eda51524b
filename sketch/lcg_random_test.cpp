/*
 * Pins LcgRandom to exact states and draws for known seeds, and checks the range of bounded draws,
 * the number of steps they take and the independence of copies. A change to the recurrence or to
 * how a draw picks its bits shows up as a different literal.
 */
#include "sketch/lcg_random.h"

#include <gtest/gtest.h>

#include <vector>

namespace stsketch {

namespace {

TEST(LcgRandomTest, SeedingSetsTheState) {
  struct Case {
    std::int64_t seed;
    std::int64_t state;
    std::int32_t first_int;
  };
  const Case cases[] = {
      {42, 0x5DEECE647LL, 977378613},
      {0, 0x5DEECE66DLL, 991999072},
      {std::int32_t{-1}, 0xFFFA21131992LL, 1155099827},  // a 32-bit seed sign-extended
  };
  for (const Case& c : cases) {
    LcgRandom g(c.seed);
    // Read before next_int, which advances the state. For seed 42, 0x5DEECE66D XOR 0x2A is
    // 0x5DEECE647.
    EXPECT_EQ(g.state(), c.state) << c.seed;
    EXPECT_EQ(g.next_int(), c.first_int) << c.seed;
  }
}

TEST(LcgRandomTest, SequencesOfSeed42) {
  LcgRandom ints(42);
  EXPECT_EQ(ints.next_int(), 977378613);
  EXPECT_EQ(ints.next_int(), 234785527);
  EXPECT_EQ(ints.next_int(), 786938849);

  LcgRandom tens(42);
  std::vector<int> got;
  for (int i = 0; i < 5; ++i) got.push_back(tens.next_int(10));
  EXPECT_EQ(got, (std::vector<int>{0, 3, 8, 4, 0}));

  // A power of two keeps the top bits of the draw: the fraction 0.7275 that next_float yields
  // below, times 16, gives 11.
  LcgRandom sixteens(42);
  got.clear();
  for (int i = 0; i < 5; ++i) got.push_back(sixteens.next_int(16));
  EXPECT_EQ(got, (std::vector<int>{11, 0, 10, 0, 4}));

  LcgRandom booleans(42);
  std::vector<bool> flags;
  for (int i = 0; i < 8; ++i) flags.push_back(booleans.next_boolean());
  EXPECT_EQ(flags, (std::vector<bool>{true, false, true, false, false, true, false, true}));

  EXPECT_EQ(static_cast<double>(LcgRandom(42).next_float()), 0.7275636792182922);
  EXPECT_EQ(LcgRandom(42).next_double(), 0.7275636800328681);
}

// Even n = 1, with its single possible result, must consume a draw, or later values would shift.
TEST(LcgRandomTest, NextIntOfOneAdvancesOnce) {
  LcgRandom g(42);
  LcgRandom reference(42);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(g.next_int(1), 0);
    reference.next_bits(31);
    EXPECT_EQ(g.state(), reference.state());
  }
}

TEST(LcgRandomTest, NextIntStaysInRange) {
  LcgRandom g(7);
  // 1 << 30 takes the multiplying path, the others the rejecting one.
  for (int n : {3, 10, 1000, 1 << 30, 2147483647}) {
    for (int i = 0; i < 200; ++i) {
      const int v = g.next_int(n);
      ASSERT_GE(v, 0);
      ASSERT_LT(v, n);
    }
  }
}

TEST(LcgRandomTest, CopyRepeatsTheOriginalsNextDraws) {
  LcgRandom original(123);
  original.next_int();
  // Copied after a draw, so the copy must carry the current state, not the seed.
  LcgRandom copy = original;
  std::vector<std::int32_t> from_copy;
  for (int i = 0; i < 5; ++i) from_copy.push_back(copy.next_int());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(original.next_int(), from_copy[i]);
}

}  // namespace

}  // namespace stsketch
