#pragma once

// The regions, queries and intervals the index tests share: ties on an
// integer lattice, degenerate, inverted and non-finite bounds.

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace stsketch {

namespace index_test {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Regions on an integer lattice, so that queries with integer edges touch
// many of them exactly: unit cells, larger blocks, points, segments, a few
// inverted rectangles (low above high), and regions with a non-finite bound.
inline std::vector<float> lattice_regions(int count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> cell(0, 40);
  std::uniform_int_distribution<int> extent(0, 6);
  std::uniform_int_distribution<int> kind(0, 49);
  std::vector<float> bounds;
  for (int i = 0; i < count; ++i) {
    const auto x = static_cast<float>(cell(random));
    const auto y = static_cast<float>(cell(random));
    float r[4] = {x, x + static_cast<float>(extent(random)), y,
                  y + static_cast<float>(extent(random))};
    switch (kind(random)) {
      case 0:
        std::swap(r[0], r[1]);  // inverted in x
        break;
      case 1:
        r[3] = kNaN;
        break;
      case 2:
        r[0] = -kInf;
        break;
      case 3:
        r[1] = r[0];  // a segment
        break;
      default:
        break;
    }
    bounds.insert(bounds.end(), r, r + 4);
  }
  return bounds;
}

// Queries whose edges lie on the lattice (ties), between lattice lines, far
// outside, inverted, degenerate, infinite and NaN.
inline std::vector<std::vector<float>> test_queries(std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> cell(-3, 45);
  std::uniform_int_distribution<int> extent(0, 30);
  std::vector<std::vector<float>> queries = {
      {-1000.0f, 1000.0f, -1000.0f, 1000.0f},
      {-kInf, kInf, -kInf, kInf},
      {10.0f, 10.0f, 10.0f, 10.0f},
      {20.0f, 10.0f, 5.0f, 30.0f},
      {kNaN, 10.0f, 5.0f, 30.0f},
      {100.0f, 200.0f, 100.0f, 200.0f},
      {5.5f, 7.25f, 0.5f, 40.5f},
  };
  for (int i = 0; i < 300; ++i) {
    const auto x = static_cast<float>(cell(random));
    const auto y = static_cast<float>(cell(random));
    std::vector<float> q = {x, x + static_cast<float>(extent(random)), y,
                            y + static_cast<float>(extent(random))};
    if (i % 7 == 0) q[1] -= 0.5f;
    queries.push_back(q);
  }
  return queries;
}

// Intervals with ties, gaps, inverted and infinite ends and NaN.
inline const float kIntervals[][2] = {
    {-5.0f, 50.0f}, {0.0f, 0.0f},   {3.0f, 17.0f}, {2.5f, 3.5f}, {7.0f, 6.0f},
    {-kInf, 4.0f},  {30.0f, kInf},  {kNaN, 20.0f}, {1.0f, kNaN}, {41.0f, 99.0f},
    {-2.0f, -2.0f}, {13.0f, 13.9f}, {0.1f, 39.9f},
};

}  // namespace index_test

}  // namespace stsketch
