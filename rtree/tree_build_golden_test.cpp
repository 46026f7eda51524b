// The insertion build's files, byte for byte. The checksums were taken from
// the tree files that the straightforward insertion (every node decoded into
// an RTNode and written back on every insertion) built from the same inputs;
// a faster insertion must leave them unchanged: the same choices of subtree,
// split and reinsertion, the same float operations in the same order, and
// the same block numbers.

#include <gtest/gtest.h>

#include <algorithm>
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
      build_tree_job({text.c_str(), path.c_str(), b.block_length, b.dims});
    } else {
      BlockCache cache(b.cache_slots, b.block_length);
      RTree tree(text.c_str(), path.c_str(), b.block_length, &cache, b.dims);
    }
    testing::internal::GetCapturedStdout();
    const std::vector<unsigned char> bytes = tree_test::read_bytes(path);
    EXPECT_EQ(tree_test::fnv1a(bytes), b.checksum) << b.name;
  }
}

// The same operations on a tree that keeps its internal nodes loaded between
// insertions and on one that writes every node back after each: deletions
// (which dissolve nodes and reinsert their entries) and queries between the
// insertions, with and without a cache. Both must give the same answers and
// the same file.
struct Outcome {
  std::vector<int> answers;  // nearest ids, range counts, deletion outcomes
  std::vector<unsigned char> bytes;
};

Outcome operate(const std::string& path, const Build& b, bool keep_internal_nodes) {
  std::unique_ptr<BlockCache> cache;
  if (b.cache_slots > 0) cache = std::make_unique<BlockCache>(b.cache_slots, b.block_length);
  Outcome run;
  std::vector<std::vector<float>> rects;
  std::uint32_t state = 5u + static_cast<unsigned>(b.count);
  const auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<float>((state >> 8) % 100000) / 10.0f;
  };
  testing::internal::CaptureStdout();
  {
    auto tree = std::make_unique<RTree>(path.c_str(), b.block_length, cache.get(), b.dims);
    tree->set_keep_internal_nodes(keep_internal_nodes);
    for (int i = 0; i < b.count; ++i) {
      std::vector<float> rect(2 * b.dims);
      for (int d = 0; d < b.dims; ++d) {
        rect[2 * d] = i % 5 == 4 ? rects[i / 2][2 * d] : next();
        rect[2 * d + 1] = rect[2 * d] + next() / 50.0f;
      }
      rects.push_back(rect);
      auto entry = std::make_unique<NodeEntry>(b.dims, nullptr);
      entry->ref = i;
      std::copy(rect.begin(), rect.end(), entry->rect);
      tree->insert(std::move(entry));
      if (i % 37 == 36) {  // a third of the objects so far, spread over the tree
        for (int k = i - 36; k <= i; k += 3) {
          NodeEntry gone(b.dims, nullptr);
          gone.ref = k;
          std::copy(rects[k].begin(), rects[k].end(), gone.rect);
          run.answers.push_back(tree->delete_entry(gone) ? 1 : 0);
        }
      }
      if (i % 101 == 100) {
        int id = -2;
        tree->nearest_object(rects[i / 3].data(), &id);
        std::vector<int> ids;
        tree->range_search(rects[i / 7].data(), &ids);
        run.answers.push_back(id);
        run.answers.push_back(static_cast<int>(ids.size()));
      }
    }
    EXPECT_EQ(tree->check_invariants(), "") << b.name;
  }
  testing::internal::GetCapturedStdout();
  run.bytes = tree_test::read_bytes(path);
  return run;
}

TEST(TreeBuildGoldenTest, KeepingInternalNodesLoadedChangesNoByte) {
  const Build builds[] = {
      {"2000 objects, B1024, d2", 2000, 2, 1024, 0, 0},
      {"1500 objects, B256, d3, a cache of 4", 1500, 3, 256, 4, 0},
      {"1200 objects, B105 (five slots), d2", 1200, 2, 105, 0, 0},
      {"1200 objects, B105 (five slots), d2, a cache of 2", 1200, 2, 105, 2, 0},
  };
  for (const Build& b : builds) {
    const Outcome straightforward = operate(tree_test::scratch_path("plain.tree"), b, false);
    const Outcome kept = operate(tree_test::scratch_path("kept.tree"), b, true);
    EXPECT_EQ(kept.answers, straightforward.answers) << b.name;
    EXPECT_TRUE(kept.bytes == straightforward.bytes) << b.name;
    EXPECT_GT(straightforward.bytes.size(), static_cast<std::size_t>(40 * b.block_length))
        << b.name;
  }
}

}  // namespace

}  // namespace stsketch
