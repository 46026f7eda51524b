// The tree against a brute-force model: random inserts and deletions, with the
// integrity check and random queries compared after every batch.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "geometry/rect_geometry.h"
#include "rtree/node_block.h"
#include "rtree/packed_build.h"
#include "rtree/rtree.h"
#include "rtree/tree_test_support.h"

namespace stsketch {

namespace {

struct Config {
  const char* name;
  int block_length;
  int dims;
  int cache_slots;  // -1: no cache
  int objects;
};

// Names the configuration in test output (gtest would print its bytes).
void PrintTo(const Config& c, std::ostream* out) { *out << c.name; }

struct Object {
  int id;
  std::vector<float> rect;
};

class TreeModelTest : public testing::TestWithParam<Config> {
 protected:
  void SetUp() override {
    const Config& c = GetParam();
    dims_ = c.dims;
    path_ = tree_test::scratch_path("model.tree");
    if (c.cache_slots >= 0) cache_ = std::make_unique<BlockCache>(c.cache_slots, c.block_length);
    tree_ = tree_test::empty_tree(path_, c.block_length, dims_, cache_.get());
  }
  void TearDown() override { tree_test::close_tree(&tree_); }

  // A random rectangle in [0, 1000]^d with extents up to 30; a few are points.
  std::vector<float> random_rect() {
    std::uniform_real_distribution<float> where(0.0f, 1000.0f);
    std::uniform_real_distribution<float> size(0.0f, 30.0f);
    const bool point = random_() % 10 == 0;
    std::vector<float> rect(2 * dims_);
    for (int i = 0; i < dims_; ++i) {
      rect[2 * i] = where(random_);
      rect[2 * i + 1] = point ? rect[2 * i] : rect[2 * i] + size(random_);
    }
    return rect;
  }

  std::vector<float> random_point() {
    std::uniform_real_distribution<float> where(-50.0f, 1050.0f);
    std::vector<float> point(dims_);
    for (float& x : point) x = where(random_);
    return point;
  }

  std::unique_ptr<NodeEntry> entry_of(const Object& o) const {
    auto entry = std::make_unique<NodeEntry>(dims_, nullptr);
    entry->ref = o.id;
    std::copy(o.rect.begin(), o.rect.end(), entry->rect);
    return entry;
  }

  void insert_new() {
    live_.push_back({next_id_++, random_rect()});
    tree_->insert(entry_of(live_.back()));
  }

  void delete_random() {
    const std::size_t at = random_() % live_.size();
    ASSERT_TRUE(tree_->delete_entry(*entry_of(live_[at]))) << "object " << live_[at].id;
    live_.erase(live_.begin() + static_cast<long>(at));
  }

  // The integrity check, the counters, and random queries against brute force.
  void check_against_model(RTree* tree) {
    ASSERT_EQ(tree->check_invariants(), "");
    ASSERT_EQ(tree->object_count(), static_cast<int>(live_.size()));
    tree->load_root();
    ASSERT_EQ(tree->loaded_root()->count_objects(), tree->object_count());
    tree->release_root();
    for (int q = 0; q < 20; ++q) {
      const std::vector<float> point = random_point();
      float best = 1e20f;
      for (const Object& o : live_)
        best = std::min(best, min_dist(point.data(), o.rect.data(), dims_));
      int id = -2;
      tree->nearest_object(point.data(), &id);
      if (live_.empty()) {
        EXPECT_EQ(id, -1);
      } else {
        EXPECT_EQ(distance_of(id, point), best) << "nearest object " << id;
      }

      float best_below = 1e20f;
      int expected_below = -1;
      for (const Object& o : live_) {
        bool dominated = true;
        for (int i = 0; i < dims_; ++i) dominated = dominated && o.rect[2 * i] <= point[i];
        const float dist = min_dist(point.data(), o.rect.data(), dims_);
        if (dominated && dist < best_below) {
          best_below = dist;
          expected_below = o.id;
        }
      }
      tree->nearest_dominated(point.data(), &id);
      if (expected_below == -1) {
        EXPECT_EQ(id, -1);
      } else {
        EXPECT_EQ(distance_of(id, point), best_below) << "dominated nearest " << id;
        const Object& found = find(id);
        for (int i = 0; i < dims_; ++i) EXPECT_LE(found.rect[2 * i], point[i]);
      }

      std::vector<float> window = random_rect();
      for (int i = 0; i < dims_; ++i) window[2 * i + 1] += 100.0f;
      std::multiset<int> expected;
      for (const Object& o : live_) {
        if (mbr_intersects(dims_, o.rect.data(), window.data())) expected.insert(o.id);
      }
      LinList found;
      tree->range_search(window.data(), &found);
      std::multiset<int> got;
      for (ListItem* item = found.first_item(); item != nullptr; item = found.next_item()) {
        got.insert(item->ref);
      }
      EXPECT_EQ(got, expected);
    }
  }

  const Object& find(int id) const {
    return *std::find_if(live_.begin(), live_.end(), [id](const Object& o) { return o.id == id; });
  }

  float distance_of(int id, const std::vector<float>& point) const {
    const auto it =
        std::find_if(live_.begin(), live_.end(), [id](const Object& o) { return o.id == id; });
    if (it == live_.end()) return -1.0f;
    return min_dist(point.data(), it->rect.data(), dims_);
  }

  int dims_ = 2;
  std::string path_;
  std::unique_ptr<BlockCache> cache_;
  std::unique_ptr<RTree> tree_;
  std::vector<Object> live_;
  int next_id_ = 0;
  std::mt19937 random_{20240607};
};

TEST_P(TreeModelTest, InsertionsKeepTheInvariantsAndAnswerLikeBruteForce) {
  const int objects = GetParam().objects;
  for (int i = 0; i < objects; ++i) {
    insert_new();
    if ((i + 1) % (objects / 8) == 0) {
      check_against_model(tree_.get());
      if (HasFatalFailure()) return;
    }
  }
  tree_test::close_tree(&tree_);
  if (cache_ != nullptr) cache_->flush();
  tree_ = tree_test::open_tree(path_, cache_.get());
  check_against_model(tree_.get());
}

TEST_P(TreeModelTest, DeletionsInterleavedWithInsertionsKeepTheInvariants) {
  const int objects = GetParam().objects;
  for (int i = 0; i < objects; ++i) insert_new();
  // Batches that delete about three objects for every one they insert, down
  // to an empty tree.
  const int batch = objects / 10;
  while (!live_.empty()) {
    for (int i = 0; i < batch && !live_.empty(); ++i) {
      delete_random();
      if (HasFatalFailure()) return;
      if (random_() % 3 == 0) insert_new();
    }
    check_against_model(tree_.get());
    if (HasFatalFailure()) return;
  }
  for (int i = 0; i < objects / 4; ++i) insert_new();
  for (int i = 0; i < objects / 8; ++i) delete_random();
  tree_test::close_tree(&tree_);
  tree_ = tree_test::open_tree(path_, cache_.get());
  check_against_model(tree_.get());
}

INSTANTIATE_TEST_SUITE_P(Configs, TreeModelTest,
                         testing::Values(Config{"B1024_d2", 1024, 2, -1, 3000},
                                         Config{"B1024_d2_cache_of_8", 1024, 2, 8, 2000},
                                         Config{"B1024_d2_pass_through_cache", 1024, 2, 0, 1000},
                                         Config{"B256_d3", 256, 3, -1, 2000},
                                         Config{"B105_d2_five_slots_cache_of_3", 105, 2, 3, 600}),
                         [](const testing::TestParamInfo<Config>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

namespace {

// The nearest-object search exactly as the tree's record describes it: each
// node loaded as an RTNode, every distance from min_dist, the queue through
// MinHeap::push and MinHeap::pop_min.
int straightforward_nearest(RTree* tree, const float* point) {
  const std::unique_ptr<SearchScratch> scratch = tree->make_scratch();
  MinHeap& heap = scratch->heap;
  heap.used = 0;
  int block = tree->root_block_number();
  int id = -1;
  float best = 1e20f;
  HeapItem item(tree->dimensions());
  for (;;) {
    const RTNode node(tree, block);
    for (int k = 0; k < node.entry_count; ++k) {
      const float dist = min_dist(point, node.slots[k].rect, tree->dimensions());
      if (node.level == 0) {
        if (dist < best) {
          id = node.slots[k].ref;
          best = dist;
        }
      } else {
        HeapItem pushed(tree->dimensions());
        pushed.key = dist;
        pushed.ref = node.slots[k].ref;
        pushed.level = node.level;
        heap.push(pushed);
      }
    }
    if (!heap.pop_min(item) || item.key > best) break;
    block = item.ref;
  }
  heap.used = 0;
  return id;
}

// Inserts `count` rectangles on a coarse integer grid, many of them equal or
// overlapping.
void insert_tied_rects(RTree* tree, std::mt19937* random, int count = 4000) {
  for (int i = 0; i < count; ++i) {
    const float x = static_cast<float>((*random)() % 60);
    const float y = static_cast<float>((*random)() % 60);
    const float w = static_cast<float>((*random)() % 4);
    const float h = static_cast<float>((*random)() % 4);
    tree->insert(tree_test::object(i, x, x + w, y, y + h));
  }
}

// A query point near the rectangles of insert_tied_rects: on the grid for even
// `q`, on a finer grid for odd ones.
std::vector<float> tied_query_point(int q, std::mt19937* random) {
  if (q % 2 == 0) {
    return {static_cast<float>((*random)() % 70) - 5, static_cast<float>((*random)() % 70) - 5};
  }
  return {static_cast<float>((*random)() % 7000) / 100.0f - 5,
          static_cast<float>((*random)() % 7000) / 100.0f - 5};
}

// The range query exactly as the tree's record describes it: each node
// loaded as an RTNode, each slot tested with relation_to, depth first in slot
// order.
void straightforward_range(RTNode* node, const float* rect, std::vector<int>* ids) {
  for (int i = 0; i < node->entry_count; ++i) {
    if (node->slots[i].relation_to(rect) == RectRelation::misses) continue;
    if (node->level == 0) {
      ids->push_back(node->slots[i].ref);
    } else {
      straightforward_range(node->slots[i].open_child(), rect, ids);
      node->slots[i].close_child();
    }
  }
}

// Rectangles on a coarse grid in `dims` dimensions (many of them equal or
// sharing sides) packed into `path`: a tree whose nodes tile the objects
// differently from the insertion build's.
void pack_tied_rects(const std::string& path, int block_length, int dims, int count,
                     std::mt19937* random) {
  std::vector<int> ids(static_cast<std::size_t>(count));
  std::vector<float> bounds;
  for (int i = 0; i < count; ++i) {
    ids[static_cast<std::size_t>(i)] = i;
    for (int k = 0; k < dims; ++k) {
      const float low = static_cast<float>((*random)() % 60);
      bounds.push_back(low);
      bounds.push_back(low + static_cast<float>((*random)() % 4));
    }
  }
  testing::internal::CaptureStdout();
  pack_tree(path, block_length, dims, ids, bounds);
  testing::internal::GetCapturedStdout();
}

// Query points for the tied trees: on the grid, on a finer grid, on a corner
// or side of a stored object (the boundary cases of every distance), and a
// few that no search can settle by distance: a NaN coordinate, an infinite
// one, and a point so far off that every distance exceeds the searches'
// initial bound.
std::vector<std::vector<float>> tied_points(RTree* tree, int count, std::mt19937* random) {
  const int d = tree->dimensions();
  std::vector<float> rect(2 * d);
  std::vector<std::vector<float>> points;
  for (int q = 0; q < count; ++q) {
    std::vector<float> point(d);
    if (q % 3 == 2) {
      // A corner or side of the object in a random slot of a random data node.
      int block = tree->root_block_number();
      for (;;) {
        const char* bytes = tree->node_bytes(block);
        const int n = node_block::read_entry_count(bytes);
        const char* entry = bytes + node_block::kHeaderSize +
                            static_cast<int>((*random)() % n) * node_block::entry_size(d);
        if (node_block::read_level(bytes) == 0) {
          node_block::read_rect(entry, d, rect.data());
          break;
        }
        block = node_block::read_ref(entry, d);
      }
      for (int k = 0; k < d; ++k) {
        const int side = static_cast<int>((*random)() % 3);
        point[k] = side == 2 ? (rect[2 * k] + rect[2 * k + 1]) / 2 : rect[2 * k + side];
      }
    } else {
      std::vector<float> grid = tied_query_point(q, random);
      for (int k = 0; k < d; ++k) point[k] = grid[k % 2];
    }
    points.push_back(point);
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  points.push_back(std::vector<float>(d, nan));
  points.push_back(std::vector<float>(d, 3.0f));
  points.back()[0] = nan;
  points.push_back(std::vector<float>(d, -inf));
  points.push_back(std::vector<float>(d, 1e19f));
  return points;
}

struct TieCase {
  const char* name;
  int block_length;
  int dims;
  bool packed;
  int cache_slots;  // -1: no cache
  std::vector<int> sizes;
  // Every seventh data node emptied by damage (its entry count set to 0)
  // once the query points are drawn: a search that meets one sees no object
  // there, and its first descent ends at it.
  bool emptied = false;
};

// Sets the entry count of every seventh data node of the tree file at
// `path` to 0.
void empty_data_nodes(const std::string& path) {
  std::vector<long> counts;  // the file offsets of the counts to clear
  {
    RTree tree(path.c_str(), nullptr, true, true);
    const long block_length = tree.block_file().get_block_length();
    int data_nodes = 0;
    for (int block = 0; block < tree.block_file().get_block_count(); ++block) {
      if (node_block::read_level(tree.node_bytes(block)) != 0) continue;
      if (data_nodes++ % 7 == 0) counts.push_back((block + 1) * block_length + 1);
    }
  }
  for (long offset : counts) tree_test::patch_bytes(path, offset, tree_test::int32_bytes(0));
}

// Rectangles and query points on a coarse grid, so that many subtrees and
// objects lie at equal distances and the order of equal keys in the queue
// decides the answers; trees of one, two, three levels and more, built by
// insertion and packed, read from the mapping and through a cache. Through
// a cache the search also reads the same nodes: each query costs as many
// page faults as the straightforward search through a cache of its own.
TEST(NearestEquivalenceTest, AnswersEqualTheStraightforwardSearch) {
  const std::vector<TieCase> cases = {
      {"inserted", 1024, 2, false, -1, {1, 40, 700, 4000, 12000}},
      {"inserted through a cache of 4", 1024, 2, false, 4, {40, 4000}},
      {"inserted through a cache without slots", 1024, 2, false, 0, {4000}},
      {"packed", 1024, 2, true, -1, {40, 700, 12000}},
      {"inserted, B256", 256, 2, false, -1, {300, 3000, 12000}},
      {"inserted, B256, cache of 16", 256, 2, false, 16, {3000}},
      {"packed, B256", 256, 2, true, -1, {3000, 12000}},
      {"inserted 3-d, B256", 256, 3, false, -1, {300, 3000}},
      {"packed 3-d, B256, cache of 3", 256, 3, true, 3, {3000}},
      {"inserted, data nodes emptied", 1024, 2, false, -1, {700, 4000}, true},
      {"packed, B256, data nodes emptied", 256, 2, true, -1, {3000}, true},
  };
  for (const TieCase& c : cases) {
    for (int size : c.sizes) {
      const std::string path = tree_test::scratch_path("ties.tree");
      std::mt19937 random(5);
      if (c.packed) {
        pack_tied_rects(path, c.block_length, c.dims, size, &random);
      } else {
        auto built = tree_test::empty_tree(path, c.block_length, c.dims);
        for (int i = 0; i < size; ++i) {
          auto entry = std::make_unique<NodeEntry>(c.dims, nullptr);
          entry->ref = i;
          for (int k = 0; k < c.dims; ++k) {
            entry->rect[2 * k] = static_cast<float>(random() % 60);
            entry->rect[2 * k + 1] = entry->rect[2 * k] + static_cast<float>(random() % 4);
          }
          built->insert(std::move(entry));
        }
        tree_test::close_tree(&built);
      }
      std::vector<std::vector<float>> points;
      {
        RTree plain(path.c_str(), nullptr, true, true);
        ASSERT_EQ(plain.check_invariants(), "") << c.name << ", " << size << " objects";
        points = tied_points(&plain, 4000, &random);
      }
      if (c.emptied) empty_data_nodes(path);
      std::unique_ptr<BlockCache> cache;
      std::unique_ptr<BlockCache> reference_cache;
      if (c.cache_slots >= 0) {
        cache = std::make_unique<BlockCache>(c.cache_slots, c.block_length);
        reference_cache = std::make_unique<BlockCache>(c.cache_slots, c.block_length);
      }
      auto tree = std::make_unique<RTree>(path.c_str(), cache.get(), true, true);
      auto reference = std::make_unique<RTree>(path.c_str(), reference_cache.get(), true, true);
      int differences = 0;
      int other_faults = 0;
      for (const std::vector<float>& point : points) {
        int id = -2;
        tree->nearest_object(point.data(), &id);
        if (id != straightforward_nearest(reference.get(), point.data())) ++differences;
        if (cache && cache->page_faults() != reference_cache->page_faults()) ++other_faults;
      }
      EXPECT_EQ(differences, 0) << c.name << ", " << size << " objects";
      EXPECT_EQ(other_faults, 0) << c.name << ", " << size << " objects";
    }
  }
}

// A query rectangle near the tied trees' objects in `dims` dimensions: on the
// grid (sides touching the objects' sides), of zero width or height in some
// sides (down to a point), on a finer grid, or inverted (lower bound above
// the upper), which an entry containing it still meets.
std::vector<float> tied_query_rect(int q, int dims, std::mt19937* random) {
  std::vector<float> rect(2 * dims);
  for (int i = 0; i < dims; ++i) {
    const float low = q % 7 == 3 ? static_cast<float>((*random)() % 7000) / 100.0f - 5
                                 : static_cast<float>((*random)() % 70) - 5;
    float side = static_cast<float>((*random)() % 12);
    if (q % 4 == 1) side = static_cast<float>((*random)() % 2);  // often degenerate
    if (q % 5 == 0 && i == 0) side -= 6;
    rect[2 * i] = low;
    rect[2 * i + 1] = low + side;
  }
  return rect;
}

// The range query over the node bytes (four entries at a time, children
// fetched ahead) finds the ids of the straightforward walk in the same
// order, and the list form holds the same objects in the reverse order with
// their rectangles: inserted and packed trees, two and three dimensions,
// with and without a cache, blocks longer and shorter than what is fetched
// ahead of a child.
TEST(RangeEquivalenceTest, IdsEqualTheStraightforwardWalk) {
  struct Case {
    const char* name;
    bool packed;
    int dims;
    int block_length;
  };
  const Case cases[] = {{"inserted", false, 2, 1024},
                        {"packed", true, 2, 1024},
                        {"packed 3-d", true, 3, 1024},
                        {"inserted, B256", false, 2, 256},
                        {"packed 3-d, B256", true, 3, 256}};
  for (const Case& c : cases) {
    for (int size : {40, 4000}) {
      for (int cache_slots : {-1, 3}) {
        const std::string path = tree_test::scratch_path("ranges.tree");
        std::unique_ptr<BlockCache> cache;
        if (cache_slots >= 0) cache = std::make_unique<BlockCache>(cache_slots, c.block_length);
        std::mt19937 random(7);
        std::unique_ptr<RTree> tree;
        if (c.packed) {
          pack_tied_rects(path, c.block_length, c.dims, size, &random);
          tree = tree_test::open_tree(path, cache.get());
        } else {
          tree = tree_test::empty_tree(path, c.block_length, 2, cache.get());
          insert_tied_rects(tree.get(), &random, size);
        }
        for (int q = 0; q < 300; ++q) {
          const std::vector<float> rect = tied_query_rect(q, c.dims, &random);
          std::vector<int> ids = {-1};  // found ids go behind what the vector holds
          tree->range_search(rect.data(), &ids);
          std::vector<int> expected = {-1};
          tree->load_root();
          straightforward_range(tree->loaded_root(), rect.data(), &expected);
          tree->release_root();
          ASSERT_EQ(ids, expected) << c.name << ", " << size << " objects, query " << q;
          LinList found;
          tree->range_search(rect.data(), &found);
          std::vector<int> listed = {-1};
          for (ListItem* item = found.first_item(); item != nullptr; item = found.next_item()) {
            listed.push_back(item->ref);
            ASSERT_EQ(item->target_level, 0);
            ASSERT_EQ(item->rect.size(), static_cast<std::size_t>(2 * c.dims));
          }
          std::reverse(listed.begin() + 1, listed.end());
          ASSERT_EQ(listed, expected) << c.name << ", " << size << " objects, query " << q;
        }
        tree_test::close_tree(&tree);
      }
    }
  }
}

// Threads that query one tree opened without a cache at the same time, each
// with its own scratch, give the answers of the tree's own queries, and the
// scratches print nothing.
TEST(NearestConcurrencyTest, ThreadsWithTheirOwnScratchAnswerAsTheTreeAlone) {
  const std::string path = tree_test::scratch_path("shared.tree");
  auto tree = tree_test::empty_tree(path, 1024, 2);
  std::mt19937 random(9);
  insert_tied_rects(tree.get(), &random);
  tree_test::close_tree(&tree);
  tree = tree_test::open_tree(path);

  constexpr int kQueries = 6000;
  std::vector<std::vector<float>> points;
  std::vector<int> expected(kQueries);
  for (int q = 0; q < kQueries; ++q) {
    points.push_back(tied_query_point(q, &random));
    tree->nearest_object(points[q].data(), &expected[q]);
  }

  // Every thread answers every query, each starting at another point so that
  // the threads walk different parts of the tree at the same moments.
  constexpr int kThreads = 4;
  std::vector<std::vector<int>> answers(kThreads, std::vector<int>(kQueries, -2));
  testing::internal::CaptureStdout();
  std::vector<std::unique_ptr<SearchScratch>> scratches;
  for (int k = 0; k < kThreads; ++k) scratches.push_back(tree->make_scratch());
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([&, k] {
      for (int n = 0; n < kQueries; ++n) {
        const int q = (n + k * kQueries / kThreads) % kQueries;
        tree->nearest_object(points[q].data(), &answers[k][q], *scratches[k]);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  for (int k = 0; k < kThreads; ++k) {
    EXPECT_EQ(answers[k], expected) << "thread " << k;
    EXPECT_EQ(scratches[k]->heap.used, 0) << "thread " << k;
  }
  tree_test::close_tree(&tree);
}

}  // namespace

}  // namespace stsketch
