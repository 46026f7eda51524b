// The insertion build's files, byte for byte. The checksums were taken from
// the tree files that the straightforward insertion (every node decoded into
// an RTNode and written back on every insertion) built from the same inputs;
// a faster insertion must leave them unchanged: the same choices of subtree,
// split and reinsertion, the same float operations in the same order, and
// the same block numbers.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "rtree/build_tree.h"
#include "rtree/rtree.h"
#include "rtree/tree_test_support.h"
#include "storage/block_cache.h"

namespace stsketch {

namespace {

std::uint64_t fnv1a(const std::vector<unsigned char>& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char b : bytes) {
    hash ^= b;
    hash *= 1099511628211ull;
  }
  return hash;
}

// A region file of `count` map-like rectangles of `dims` dimensions: small
// ones spread over a square of side 10000, every seventh a duplicate of an
// earlier one, every eleventh on a coarse grid, so that ties in area and
// overlap are common.
std::string regions(int count, int dims, unsigned seed) {
  std::string text;
  std::uint32_t state = seed;
  const auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return (state >> 8) & 0xffffff;
  };
  std::vector<std::vector<float>> made;
  char line[64];
  for (int i = 0; i < count; ++i) {
    std::vector<float> bounds(2 * dims);
    if (i % 7 == 6) {
      bounds = made[next() % made.size()];
    } else {
      for (int d = 0; d < dims; ++d) {
        float low = static_cast<float>(next() % 1000000) / 100.0f;
        float side = static_cast<float>(next() % 5000) / 100.0f;
        if (i % 11 == 10) {
          low = static_cast<float>(next() % 40 * 250);
          side = 250.0f;
        }
        bounds[2 * d] = low;
        bounds[2 * d + 1] = low + side;
      }
    }
    made.push_back(bounds);
    text += std::to_string(i);
    for (float b : bounds) {
      std::snprintf(line, sizeof line, " %.2f", static_cast<double>(b));
      text += line;
    }
    text += '\n';
  }
  return text;
}

struct Build {
  const char* name;
  int count;
  int dims;
  int block_length;
  int cache_slots;  // -1: the build job (a cache of 0 slots)
  std::uint64_t checksum;
};

TEST(TreeBuildGoldenTest, InsertionBuildsGiveTheRecordedFiles) {
  const Build builds[] = {
      {"3000 objects, B1024, d2", 3000, 2, 1024, -1, 0x31f944cbba57022cull},
      {"2500 objects, B256, d3", 2500, 3, 256, -1, 0xd293fd9e61d388e9ull},
      {"1500 objects, B105 (five slots), d2, a cache of 3", 1500, 2, 105, 3, 0x0df9efc8a7b760e4ull},
      {"6000 objects, B4096, d2, a cache of 16", 6000, 2, 4096, 16, 0xf3e19242879b961dull},
  };
  for (const Build& b : builds) {
    const std::string text = tree_test::scratch_path("regions.txt");
    const std::string path = tree_test::scratch_path("regions.tree");
    tree_test::write_text(text, regions(b.count, b.dims, 17u + static_cast<unsigned>(b.count)));
    testing::internal::CaptureStdout();
    if (b.cache_slots < 0) {
      build_tree_job(text.c_str(), path.c_str(), b.block_length, b.dims);
    } else {
      BlockCache cache(b.cache_slots, b.block_length);
      RTree tree(text.c_str(), path.c_str(), b.block_length, &cache, b.dims);
    }
    testing::internal::GetCapturedStdout();
    const std::vector<unsigned char> bytes = tree_test::read_bytes(path);
    EXPECT_EQ(fnv1a(bytes), b.checksum) << b.name;
  }
}

}  // namespace

}  // namespace stsketch
