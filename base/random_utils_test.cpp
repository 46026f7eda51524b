#include "base/random_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "base/random_source.h"

namespace stsketch {

namespace {

// Finds a seed whose next base draw is `wanted`, so that a test can feed a
// routine a chosen draw through the real source.
std::uint32_t seed_for_draw(int wanted) {
  for (std::uint32_t seed = 0;; ++seed) {
    seed_random(seed);
    if (random_draw() == wanted) return seed;
  }
}

TEST(RandomSource, FollowsTheIsoCSampleGenerator) {
  seed_random(1);
  // The sample implementation of rand() in the ISO C standard, seeded with 1.
  const int expected[] = {16838, 5758, 10113, 17515, 31051};
  for (int value : expected) EXPECT_EQ(random_draw(), value);
}

TEST(RandomSource, SeedingWithTheStateContinuesTheSequence) {
  seed_random(1);
  random_draw();
  random_draw();
  const std::uint32_t state = random_state();
  const int next[] = {random_draw(), random_draw(), random_draw()};
  seed_random(state);
  for (int value : next) EXPECT_EQ(random_draw(), value);
  EXPECT_EQ(next[0], 10113);
}

TEST(RandomSource, SkippingEqualsDrawing) {
  // Counts around the powers of two that the skip composes, and zero.
  for (std::uint64_t draws : {0ull, 1ull, 2ull, 3ull, 7ull, 64ull, 1000ull, 65537ull}) {
    seed_random(2505463637u);
    for (std::uint64_t i = 0; i < draws; ++i) random_draw();
    const std::uint32_t drawn = random_state();
    seed_random(2505463637u);
    skip_random(draws);
    EXPECT_EQ(random_state(), drawn) << draws << " draws";
  }
  // 2^32 draws bring the state back; 2^32 + 5 equal 5.
  seed_random(77);
  skip_random(std::uint64_t{1} << 32);
  EXPECT_EQ(random_state(), 77u);
  skip_random((std::uint64_t{1} << 32) + 5);
  const std::uint32_t skipped = random_state();
  seed_random(77);
  for (int i = 0; i < 5; ++i) random_draw();
  EXPECT_EQ(random_state(), skipped);
}

TEST(UniformRandom, TopDrawsReachAndPassMax) {
  seed_random(seed_for_draw(32766));
  EXPECT_EQ(uniform_random(0.0f, 10.0f), 10.0f);
  seed_random(seed_for_draw(32767));
  const float above = uniform_random(0.0f, 10.0f);
  EXPECT_GT(above, 10.0f);
  EXPECT_EQ(static_cast<int>(above), 10);
  seed_random(seed_for_draw(32767));
  EXPECT_EQ(static_cast<int>(uniform_random(0.0f, 10000.0f)), 10000);
  seed_random(seed_for_draw(0));
  EXPECT_EQ(uniform_random(3.5f, 3.5f), 3.5f);
}

TEST(UniformIndex, TopDrawsBecomeTheLastIndex) {
  struct Case {
    int draw;
    int count;
    int index;
  };
  const Case cases[] = {
      {0, 1, 0},
      {32765, 1, 0},
      {32766, 1, 0},
      {32767, 1, 0},
      {16382, 10, 4},
      {32766, 10, 9},
      {32767, 10, 9},
      {32765, 40000, 39998},
      {32766, 40000, 39999},
      {32767, 40000, 39999},
  };
  for (const Case& c : cases) {
    seed_random(seed_for_draw(c.draw));
    EXPECT_EQ(uniform_index(c.count), c.index) << c.draw << " of " << c.count;
  }
}

TEST(RandomDigits, ClampsTenToNine) {
  // Seven top draws in a row cannot be arranged through the seed, so check
  // the bounds on many draws instead, plus a known-digit case.
  seed_random(seed_for_draw(32767));
  EXPECT_EQ(random_digits(1), 9.0f);
  EXPECT_EQ(random_digits(0), 0.0f);
  seed_random(7);
  for (int i = 0; i < 20000; ++i) {
    const float v = random_digits(7);
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, 9999999.0f);
    ASSERT_EQ(v, static_cast<float>(static_cast<int>(v)));
  }
}

TEST(DigitUniformRandom, StaysWithinBothEnds) {
  seed_random(11);
  for (int i = 0; i < 20000; ++i) {
    const float v = digit_uniform_random(0.0f, 10000.0f);
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, 10000.0f);
  }
  // Seeds whose next seven digit draws are all 0 and all 9 (found by search).
  seed_random(2656030);
  EXPECT_EQ(digit_uniform_random(0.0f, 10000.0f), 0.0f);
  seed_random(6720192);
  EXPECT_EQ(digit_uniform_random(0.0f, 10000.0f), 10000.0f);
}

TEST(ZipfRandom, ShareBelowMinIsAboutOneInEight) {
  seed_random(12345);
  const int calls = 40000;
  int below = 0;
  int above = 0;
  for (int i = 0; i < calls; ++i) {
    const float v = zipf_random(0.0f, 1000.0f, 0.8);
    if (v < 0.0f) ++below;
    if (v > 1000.0f) ++above;
  }
  const double share = static_cast<double>(below) / calls;
  EXPECT_NEAR(share, 1.0 / 8.134, 0.01);
  EXPECT_GT(above, calls / 10);
}

TEST(ZipfRandom, WeightsAreMostOftenOne) {
  seed_random(99);
  int counts[64] = {};
  for (int i = 0; i < 20000; ++i) {
    const int w = static_cast<int>(zipf_random(1.0f, 10.0f, 0.8));
    ASSERT_GE(w, 0);
    ASSERT_LT(w, 64);
    ++counts[w];
  }
  EXPECT_GT(counts[1], counts[0]);
  EXPECT_GT(counts[0], counts[2]);
}

// zipf_random as first written, summing the ranks' weights on every call.
float zipf_summing_every_call(float min, float max, double theta) {
  double total_weight = 0.0;
  for (float k = 1.0f; k <= 100.0f; k = k + 1.0f) total_weight += 1.0 / std::pow(double{k}, theta);
  const double target = static_cast<double>(uniform_random(0.0f, 1.0f)) * total_weight;
  double accumulated = 1.0;
  float x = uniform_random(0.0f, 1.0f);
  while (accumulated < target) {
    x = x + uniform_random(1.0f, 2.0f);
    accumulated = accumulated + 1.0 / std::pow(static_cast<double>(x), theta);
  }
  return (max - min) * ((x - 1.0f) / 99.0f) + min;
}

TEST(ZipfRandom, KeptTotalWeightDrawsTheSameValues) {
  // Exponents alternating, so that the kept sum is replaced in between.
  for (double theta : {0.8, 0.8, 0.5, 0.8}) {
    seed_random(12345);
    std::vector<float> summed;
    for (int i = 0; i < 2000; ++i) summed.push_back(zipf_summing_every_call(1.0f, 10.0f, theta));
    const std::uint32_t state = random_state();
    seed_random(12345);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(zipf_random(1.0f, 10.0f, theta), summed[i]) << i;
    EXPECT_EQ(random_state(), state);
  }
}

TEST(GaussianRandom, MeanAndDeviation) {
  seed_random(5);
  double sum = 0.0;
  double squares = 0.0;
  const int calls = 20000;
  for (int i = 0; i < calls; ++i) {
    const double v = gaussian_random(10.0f, 2.0f);
    sum += v;
    squares += v * v;
  }
  const double mean = sum / calls;
  EXPECT_NEAR(mean, 10.0, 0.1);
  EXPECT_NEAR(std::sqrt(squares / calls - mean * mean), 2.0, 0.1);
}

}  // namespace

}  // namespace stsketch
