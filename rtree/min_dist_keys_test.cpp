#include "rtree/min_dist_keys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "geometry/rect_geometry.h"
#include "rtree/node_block.h"

namespace stsketch {

namespace {

// The same float, NaN matching any NaN.
bool same_key(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Coordinates that meet every rounding and every branch of min_dist: equal
// values, signed zeros, subnormals, values whose squares overflow or vanish,
// infinities, NaN, and plain ones.
std::vector<float> edge_values() {
  const float inf = std::numeric_limits<float>::infinity();
  return {
      0.0f,     -0.0f,   1.0f,     -1.0f,   1.5f,        3.0f,
      1e-20f,   -1e-20f, 1e-40f,   -3e-39f, 1e20f,       -1e20f,
      3e38f,    -3e38f,  1.1e19f,  7.3e-3f, inf,         -inf,
      9999.99f, 0.1f,    2.5e-23f, 4097.0f, 16777217.0f, std::numeric_limits<float>::quiet_NaN()};
}

// Every way of computing keys gives min_dist's float, bit for bit, for every
// count (the four- and eight-entry blocks and the tails behind them).
TEST(PackedKeysTest, EveryPathGivesMinDistBitForBit) {
  const std::vector<float> values = edge_values();
  std::mt19937 random(3);
  const auto draw = [&] {
    return random() % 3 == 0 ? values[random() % values.size()]
                             : static_cast<float>(random() % 2000) / 8.0f - 100.0f;
  };
  for (int dims : {1, 2, 3}) {
    const int entry_size = node_block::entry_size(dims);
    for (int round = 0; round < 300; ++round) {
      const int n = static_cast<int>(random() % 41);
      std::vector<char> entries(static_cast<std::size_t>(n * entry_size) + 1);
      std::vector<std::vector<float>> rects(static_cast<std::size_t>(n));
      for (int k = 0; k < n; ++k) {
        std::vector<float>& rect = rects[static_cast<std::size_t>(k)];
        for (int i = 0; i < dims; ++i) {
          float low = draw();
          float high = random() % 4 == 0 ? low : draw();
          if (random() % 8 != 0 && high < low) std::swap(low, high);  // some stay inverted
          rect.push_back(low);
          rect.push_back(high);
        }
        char* e = entries.data() + 1 + k * entry_size;  // entries off alignment, as in a node
        for (int i = 0; i < 2 * dims; ++i) node_block::write_float(e + 4 * i, rect[i]);
        node_block::write_int32(e + 8 * dims, k);
      }
      std::vector<float> point(static_cast<std::size_t>(dims));
      for (float& p : point) p = draw();
      for (KeyPath path : {KeyPath::kOneByOne, KeyPath::kSse2}) {
        std::vector<float> keys(static_cast<std::size_t>(n) + 1, -7.0f);
        if (!packed_keys_by(path, point.data(), entries.data() + 1, n, dims, keys.data())) {
          continue;
        }
        EXPECT_EQ(keys[static_cast<std::size_t>(n)], -7.0f) << "a key written past n";
        for (int k = 0; k < n; ++k) {
          const float expected =
              min_dist(point.data(), rects[static_cast<std::size_t>(k)].data(), dims);
          ASSERT_TRUE(same_key(keys[static_cast<std::size_t>(k)], expected))
              << "path " << static_cast<int>(path) << ", dims " << dims << ", entry " << k << " of "
              << n << ": " << keys[static_cast<std::size_t>(k)] << " against " << expected;
        }
      }
      std::vector<float> keys(static_cast<std::size_t>(n) + 1);
      packed_keys(point.data(), entries.data() + 1, n, dims, keys.data());
      for (int k = 0; k < n; ++k) {
        ASSERT_TRUE(
            same_key(keys[static_cast<std::size_t>(k)],
                     min_dist(point.data(), rects[static_cast<std::size_t>(k)].data(), dims)));
      }
    }
  }
}

}  // namespace

}  // namespace stsketch
