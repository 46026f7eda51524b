#include "rtree/packed_build.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "geometry/rect_geometry.h"
#include "rtree/rtree.h"
#include "rtree/tree_test_support.h"
#include "testing/output_capture.h"

namespace stsketch {

namespace {

struct Objects {
  std::vector<int> ids;
  std::vector<float> bounds;
};

// `count` rectangles of `dims` dimensions on a coarse grid (many equal
// centres and duplicates), ids 1000 + k in input order.
Objects grid_objects(int count, int dims, unsigned seed) {
  std::mt19937 random(seed);
  Objects o;
  for (int k = 0; k < count; ++k) {
    o.ids.push_back(1000 + k);
    for (int i = 0; i < dims; ++i) {
      const float low = static_cast<float>(random() % 50);
      o.bounds.push_back(low);
      o.bounds.push_back(low + static_cast<float>(random() % 4));
    }
  }
  return o;
}

std::unique_ptr<RTree> packed(const std::string& path, int block_length, int dims,
                              const Objects& o) {
  testing::internal::CaptureStdout();
  pack_tree(path, block_length, dims, o.ids, o.bounds);
  testing::internal::GetCapturedStdout();
  return tree_test::open_tree(path);
}

struct Config {
  int count;
  int block_length;
  int dims;
};

// A packed tree keeps every invariant of a tree file, and every query finds
// what a scan of the objects finds: nearest and dominated nearest at the
// scan's distance, range queries the same objects.
TEST(PackedBuildTest, TreesKeepTheInvariantsAndAnswerLikeAScan) {
  const Config configs[] = {{0, 1024, 2},    {1, 1024, 2},   {48, 1024, 2}, {49, 1024, 2},
                            {3000, 1024, 2}, {2000, 256, 3}, {700, 105, 2}, {500, 200, 1}};
  for (const Config& c : configs) {
    const std::string where = std::to_string(c.count) + " objects, B" +
                              std::to_string(c.block_length) + ", d" + std::to_string(c.dims);
    const std::string path = tree_test::scratch_path("packed.tree");
    const Objects o = grid_objects(c.count, c.dims, 3u + static_cast<unsigned>(c.count));
    auto tree = packed(path, c.block_length, c.dims, o);
    EXPECT_EQ(tree->check_invariants(), "") << where;
    EXPECT_EQ(tree->object_count(), c.count) << where;
    EXPECT_EQ(tree->root_block_number(), tree->block_file().get_block_count() - 1) << where;
    const int w = 2 * c.dims;
    std::mt19937 random(11);
    for (int q = 0; q < 200; ++q) {
      std::vector<float> point(c.dims);
      for (float& p : point) p = static_cast<float>(random() % 60) - 5;
      float best = 1e20f;
      float best_below = 1e20f;
      for (int k = 0; k < c.count; ++k) {
        const float* r = &o.bounds[static_cast<std::size_t>(w) * k];
        const float dist = min_dist(point.data(), r, c.dims);
        best = std::min(best, dist);
        bool dominated = true;
        for (int i = 0; i < c.dims; ++i) dominated = dominated && r[2 * i] <= point[i];
        if (dominated) best_below = std::min(best_below, dist);
      }
      const auto distance_of = [&](int id) {
        return min_dist(point.data(), &o.bounds[static_cast<std::size_t>(w) * (id - 1000)], c.dims);
      };
      int id = -2;
      tree->nearest_object(point.data(), &id);
      if (c.count == 0) {
        EXPECT_EQ(id, -1) << where;
      } else {
        ASSERT_GE(id, 1000) << where;
        EXPECT_EQ(distance_of(id), best) << where;
      }
      tree->nearest_dominated(point.data(), &id);
      if (best_below == 1e20f) {
        EXPECT_EQ(id, -1) << where;
      } else {
        ASSERT_GE(id, 1000) << where;
        EXPECT_EQ(distance_of(id), best_below) << where;
      }
      std::vector<float> window(w);
      for (int i = 0; i < c.dims; ++i) {
        window[2 * i] = point[i];
        window[2 * i + 1] = point[i] + static_cast<float>(random() % 15);
      }
      std::multiset<int> expected;
      for (int k = 0; k < c.count; ++k) {
        if (mbr_intersects(c.dims, &o.bounds[static_cast<std::size_t>(w) * k], window.data())) {
          expected.insert(o.ids[k]);
        }
      }
      std::vector<int> found;
      tree->range_search(window.data(), &found);
      EXPECT_EQ(std::multiset<int>(found.begin(), found.end()), expected) << where;
    }
    tree_test::close_tree(&tree);
  }
}

// The packed tree is an ordinary tree: insertions and deletions on it keep
// the invariants. Packing the same objects twice gives the same bytes.
TEST(PackedBuildTest, UpdatesWorkAndPackingIsDeterministic) {
  const std::string path = tree_test::scratch_path("packed.tree");
  const Objects o = grid_objects(2500, 2, 5);
  auto tree = packed(path, 1024, 2, o);
  tree_test::close_tree(&tree);
  const std::vector<unsigned char> first = tree_test::read_bytes(path);
  tree = packed(path, 1024, 2, o);
  tree_test::close_tree(&tree);
  EXPECT_EQ(tree_test::read_bytes(path), first);

  tree = tree_test::open_tree(path);
  for (int k = 0; k < 300; ++k) {
    tree->insert(tree_test::object(5000 + k, k % 40, k % 40 + 2, k % 23, k % 23 + 1));
  }
  for (int k = 0; k < 2500; k += 3) {
    const float* r = &o.bounds[4 * static_cast<std::size_t>(k)];
    ASSERT_TRUE(tree->delete_entry(*tree_test::object(o.ids[k], r[0], r[1], r[2], r[3]))) << k;
  }
  EXPECT_EQ(tree->check_invariants(), "");
  EXPECT_EQ(tree->object_count(), 2500 + 300 - 834);
  tree_test::close_tree(&tree);
}

// Rectangles about the origin with many equal centres, among them -0.0f
// bounds (equal to +0.0f in every comparison), ids 7 * k in input order.
Objects signed_objects(int count, int dims, unsigned seed) {
  std::mt19937 random(seed);
  Objects o;
  for (int k = 0; k < count; ++k) {
    o.ids.push_back(7 * k);
    for (int i = 0; i < dims; ++i) {
      const int step = static_cast<int>(random() % 21) - 10;
      const float low = step == 0 && random() % 2 == 0 ? -0.0f : 0.5f * static_cast<float>(step);
      const int side = static_cast<int>(random() % 3);
      o.bounds.push_back(low);
      o.bounds.push_back(side == 0 ? low : low + static_cast<float>(side));
    }
  }
  return o;
}

// The packing order and the file bytes as the first packed build wrote them
// (the checksums were taken from its files): a faster sort or writer must
// keep every tie in the same order.
TEST(PackedBuildTest, PackedFilesKeepTheirRecordedBytes) {
  struct Golden {
    const char* name;
    Objects objects;
    int block_length;
    int dims;
    std::uint64_t checksum;
  };
  const Golden goldens[] = {
      {"grid, 30000 objects, B1024, d2", grid_objects(30000, 2, 11), 1024, 2,
       0xd788e783170e2cfdull},
      {"grid, 5000 objects, B256, d3", grid_objects(5000, 3, 12), 256, 3, 0x2fdd106e7c9d144aull},
      {"grid, 2000 objects, B200, d1", grid_objects(2000, 1, 13), 200, 1, 0xb850749ac1d4e01eull},
      {"signed, 20000 objects, B1024, d2", signed_objects(20000, 2, 14), 1024, 2,
       0x5c3da290acca867aull},
      {"signed, 3000 objects, B105, d2", signed_objects(3000, 2, 15), 105, 2,
       0x782e1e570edb7dd5ull},
  };
  for (const Golden& g : goldens) {
    const std::string path = tree_test::scratch_path("golden.tree");
    auto tree = packed(path, g.block_length, g.dims, g.objects);
    EXPECT_EQ(tree->check_invariants(), "") << g.name;
    tree_test::close_tree(&tree);
    EXPECT_EQ(tree_test::fnv1a(tree_test::read_bytes(path)), g.checksum) << g.name;
  }
}

// The job checks every record before it touches the tree file: a bad line
// is named with its file and line, and a tree file of that name stays as it
// was.
TEST(PackedBuildTest, JobRefusesABadRecordBeforeWriting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string text = tree_test::scratch_path("regions.txt");
  const std::string path = tree_test::scratch_path("packed.tree");
  tree_test::write_text(text, "0 1 2 3 4\n1 5 6 7\n");
  tree_test::write_text(path, "an older file");
  EXPECT_EXIT(as_program([&] {
                build_packed_tree_job({text, path, 1024, 2});
              }),
              testing::ExitedWithCode(1), text + ":2: ");
  EXPECT_EQ(tree_test::read_bytes(path).size(), 13u);

  tree_test::write_text(text, "0 1 2 3 4\n1 5 6 7 8\n");
  testing::internal::CaptureStdout();
  build_packed_tree_job({text, path, 1024, 2});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "BlockFile Version 1.0\nheap size=10000\n"
            "This R-Tree contains 0 internal, 1 data nodes and 2 data\n");
  auto tree = tree_test::open_tree(path);
  EXPECT_EQ(tree->check_invariants(), "");
  std::vector<int> found;
  const float everything[] = {-100, 100, -100, 100};
  tree->range_search(everything, &found);
  EXPECT_EQ(found, (std::vector<int>{0, 1}));
  tree_test::close_tree(&tree);
}

}  // namespace

}  // namespace stsketch
