#include "rtree/rt_node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "geometry/rect_geometry.h"
#include "rtree/rtree.h"
#include "rtree/tree_test_support.h"
#include "testing/reference_sort.h"

namespace stsketch {

namespace {

using tree_test::object;

// A 2-d tree in a fresh file with 1024-byte blocks (50 slots); its root data
// node is block 0.
class NodeTest : public testing::Test {
 protected:
  void SetUp() override {
    path_ = tree_test::scratch_path("node.tree");
    tree_ = tree_test::empty_tree(path_, 1024, 2);
    tree_->release_root();
  }
  void TearDown() override { tree_test::close_tree(&tree_); }

  // A new node of `level` holding the given rectangles as slots 0, 1, ... (refs 100, 101, ...).
  std::unique_ptr<RTNode> node_with(int level, const std::vector<std::vector<float>>& rects) {
    auto node = std::make_unique<RTNode>(tree_.get());
    node->level = static_cast<std::int8_t>(level);
    for (std::size_t i = 0; i < rects.size(); ++i) {
      const auto& r = rects[i];
      node->enter(object(100 + static_cast<int>(i), r[0], r[1], r[2], r[3]));
    }
    return node;
  }

  std::string path_;
  std::unique_ptr<RTree> tree_;
};

TEST_F(NodeTest, NodeWithoutEntriesWritesItsLevelAndACountOfZero) {
  auto node = std::make_unique<RTNode>(tree_.get());
  node->level = 3;
  const int block = node->block;
  EXPECT_EQ(block, 1);
  node.reset();
  tree_test::close_tree(&tree_);
  const auto bytes = tree_test::read_bytes(path_);
  ASSERT_EQ(bytes.size(), 3u * 1024);
  const std::size_t at = 1024 * (block + 1);
  EXPECT_EQ(bytes[at], 3);
  for (std::size_t i = at + 1; i < at + 1024; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i - at;
}

TEST_F(NodeTest, LoadedNodeIsWrittenBackOnlyWhenChangedAndOnlyWhenDestroyed) {
  {
    auto node = node_with(0, {{1, 2, 3, 4}, {5, 6, 7, 8}});
    EXPECT_EQ(node->block, 1);
  }
  // A marker behind the last entry survives unless the node is rewritten.
  const long tail = 2 * 1024 + 5 + 2 * 20;
  tree_test::patch_bytes(path_, tail, {'\x5a'});
  {
    RTNode unchanged(tree_.get(), 1);
    EXPECT_EQ(unchanged.entry_count, 2);
    EXPECT_EQ(unchanged.slots[1].ref, 101);
    EXPECT_FALSE(unchanged.modified);
  }
  EXPECT_EQ(tree_test::read_bytes(path_)[tail], 0x5a);
  {
    RTNode changed(tree_.get(), 1);
    changed.enter(object(7, 0, 1, 0, 1));
    EXPECT_EQ(tree_test::read_bytes(path_)[tail], 0x5a) << "written before it was destroyed";
  }
  const auto bytes = tree_test::read_bytes(path_);
  EXPECT_EQ(tree_test::int32_at(bytes, 2 * 1024 + 1), 3);
  EXPECT_EQ(tree_test::int32_at(bytes, tail + 16), 7);
}

TEST_F(NodeTest, BoundingRectOfOneEntryIsThatEntry) {
  auto node = node_with(0, {{1, 2, -3, 4}});
  float box[4];
  node->bounding_rect(box);
  EXPECT_EQ(std::vector<float>(box, box + 4), (std::vector<float>{1, 2, -3, 4}));
  node->enter(object(1, -1, 0, 0, 9));
  node->bounding_rect(box);
  EXPECT_EQ(std::vector<float>(box, box + 4), (std::vector<float>{-1, 2, -3, 9}));
}

TEST_F(NodeTest, PrintShowsLevelBlockAndTheBoundsOfEachSlot) {
  auto node = node_with(2, {{1, 2.25f, -3, 40}, {1000.5f, 2, 3, 4}});
  testing::internal::CaptureStdout();
  node->print();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "level 2  Block: 1\n( 1.0,  2.2, -3.0, 40.0)\n(1000.5,  2.0,  3.0,  4.0)\n");
  node->entry_count = 0;  // the refs are no blocks
}

struct ChooseCase {
  const char* name;
  std::vector<std::vector<float>> slots;
  std::vector<float> r;
  int at_level_1;
  int at_level_2;
};

TEST_F(NodeTest, ChooseSubtreeRulesAndTieOrders) {
  const ChooseCase cases[] = {
      {"inside exactly one child", {{0, 10, 0, 10}, {9, 20, 9, 20}}, {1, 2, 1, 2}, 0, 0},
      {"inside two: the smaller area", {{0, 10, 0, 10}, {0, 5, 0, 5}}, {1, 2, 1, 2}, 1, 1},
      {"inside two of equal area: the first", {{0, 5, 0, 5}, {1, 6, 1, 6}}, {2, 3, 2, 3}, 0, 0},
      // Slot 1 needs the least area enlargement (2.0 against 2.4), but its
      // union would overlap slot 2; slot 0's would overlap nothing.
      {"overlap enlargement first at level 1",
       {{0, 4, 0, 4}, {5, 9, 0, 4}, {4.7f, 4.8f, 2, 100}},
       {4.5f, 4.6f, 0, 1},
       0,
       1},
      {"equal enlargement: the smaller area", {{2.5f, 10, 0, 2}, {0, 1, 0, 1}}, {2, 2, 0, 1}, 1, 1},
      {"full tie: the first of the tied",
       {{10, 11, 0, 1}, {0, 1, 0, 1}, {3, 4, 0, 1}},
       {2, 2, 0, 1},
       1,
       1},
  };
  for (const ChooseCase& c : cases) {
    for (int level : {1, 2}) {
      auto node = node_with(level, c.slots);
      EXPECT_EQ(node->choose_subtree(c.r.data()), level == 1 ? c.at_level_1 : c.at_level_2)
          << c.name << " at level " << level;
      node->entry_count = 0;  // the refs are no blocks: write back an empty node
    }
  }
}

TEST_F(NodeTest, SplitSeparatesTwoClustersAlongX) {
  // 25 entries near x = 0 and 24 near x = 100, both clusters over the same y range.
  std::vector<std::vector<float>> rects;
  for (int i = 0; i < 49; ++i) {
    const float x = i % 2 == 0 ? static_cast<float>(i % 10) : 100.0f + static_cast<float>(i % 10);
    const float y = static_cast<float>(i * 7 % 13);
    rects.push_back({x, x + 1, y, y + 1});
  }
  auto node = node_with(0, rects);
  auto other = std::make_unique<RTNode>(tree_.get());
  other->level = 0;
  node->split_into(other.get());
  ASSERT_EQ(node->entry_count + other->entry_count, 49);
  const RTNode* near = node->slots[0].rect[0] < 50 ? node.get() : other.get();
  const RTNode* far = near == node.get() ? other.get() : node.get();
  EXPECT_EQ(near->entry_count, 25);
  EXPECT_EQ(far->entry_count, 24);
  for (int i = 0; i < near->entry_count; ++i) EXPECT_LT(near->slots[i].rect[1], 50);
  for (int i = 0; i < far->entry_count; ++i) EXPECT_GT(far->slots[i].rect[0], 50);
  // This node's slots follow the chosen sorted order, not the slot order.
  for (int i = 1; i < node->entry_count; ++i) {
    EXPECT_LE(node->slots[i - 1].rect[0], node->slots[i].rect[0]);
  }
}

TEST_F(NodeTest, SplitOfEqualRectanglesKeepsSlotOrderAndMovesLoadedChildren) {
  // Every key and every candidate ties: the first distribution (20 entries)
  // of the lower-bound order wins, and equal keys keep the slot order.
  auto node = node_with(1, std::vector<std::vector<float>>(49, {0, 1, 0, 1}));
  auto* child = new RTNode(tree_.get());  // any node: a child loaded through slot 30
  child->level = 0;
  node->slots[30].loaded_child = child;
  auto other = std::make_unique<RTNode>(tree_.get());
  other->level = 1;
  node->split_into(other.get());
  ASSERT_EQ(node->entry_count, 20);
  ASSERT_EQ(other->entry_count, 29);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(node->slots[i].ref, 100 + i);
  for (int i = 0; i < 29; ++i) EXPECT_EQ(other->slots[i].ref, 120 + i);
  EXPECT_EQ(other->slots[10].loaded_child, child);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(node->slots[i].loaded_child, nullptr);
  other->slots[10].close_child();
  node->entry_count = 0;  // the refs are no blocks
  other->entry_count = 0;
}

TEST_F(NodeTest, PlanSplitBreaksEqualOverlapByDeadSpace) {
  // Along x: a, b, c, a gap, d, then the tall e. The x axis has the smaller
  // margin sum (118 against 163). Both distributions along x are free of
  // overlap; {a,b | c,d,e} leaves 178 of dead space, {a,b,c | d,e} 19, so
  // the later one wins although the first came first.
  const float a[] = {0, 1, 0, 1}, b[] = {1, 2, 0, 1}, c[] = {2, 3, 0, 1};
  const float d[] = {10, 11, 0, 1}, e[] = {11, 12, 0, 20};
  const float* rects[] = {e, c, a, d, b};
  auto node = node_with(0, {});
  std::vector<int> order;
  EXPECT_EQ(node->plan_split(rects, 5, &order), 3);
  EXPECT_EQ(order, (std::vector<int>{2, 4, 1, 3, 0}));
}

// choose_subtree and plan_split as first written: every overlap term summed,
// every candidate compared in slot order, each group box taken afresh and
// the records sorted with the geometry's comparators.
int straightforward_choice(const std::vector<std::vector<float>>& slots, const float* r,
                           int level) {
  const int n = static_cast<int>(slots.size());
  int covering = -1;
  for (int i = 0; i < n; ++i) {
    const float* s = slots[i].data();
    const bool covers = s[0] <= r[0] && r[1] <= s[1] && s[2] <= r[2] && r[3] <= s[3];
    if (covers &&
        (covering < 0 || mbr_area(2, slots[i].data()) < mbr_area(2, slots[covering].data()))) {
      covering = i;
    }
  }
  if (covering >= 0) return covering;
  int best = 0;
  float best_overlap = kHuge, best_enlargement = kHuge, best_area = kHuge;
  for (int j = 0; j < n; ++j) {
    float u[4];
    mbr_union(2, u, r, slots[j].data());
    const float area = mbr_area(2, slots[j].data());
    const float enlargement = mbr_area(2, u) - area;
    float overlap = 0.0f;
    if (level == 1) {
      float with_union = 0.0f, now = 0.0f;
      for (int k = 0; k < n; ++k) {
        if (k == j) continue;
        with_union = with_union + mbr_overlap_area(2, u, slots[k].data());
        now = now + mbr_overlap_area(2, slots[j].data(), slots[k].data());
      }
      overlap = with_union - now;
    }
    const bool better = level == 1 ? overlap < best_overlap ||
                                         (overlap == best_overlap &&
                                          (enlargement < best_enlargement ||
                                           (enlargement == best_enlargement && area < best_area)))
                                   : enlargement < best_enlargement ||
                                         (enlargement == best_enlargement && area < best_area);
    if (better) {
      best = j;
      best_overlap = overlap;
      best_enlargement = enlargement;
      best_area = area;
    }
  }
  return best;
}

std::vector<float> box_of(const std::vector<SortRecord>& records, int from, int to) {
  std::vector<float> box = {kHuge, -kHuge, kHuge, -kHuge};
  for (int r = from; r < to; ++r) {
    for (int i = 0; i < 2; ++i) {
      if (records[r].bounds[2 * i] < box[2 * i]) box[2 * i] = records[r].bounds[2 * i];
      if (records[r].bounds[2 * i + 1] > box[2 * i + 1])
        box[2 * i + 1] = records[r].bounds[2 * i + 1];
    }
  }
  return box;
}

std::pair<int, std::vector<int>> straightforward_split(const float* const* rects, int n) {
  const int m = static_cast<int>(std::ceil(0.4 * n));
  const auto sorted = [&](int axis, int (*compare)(const void*, const void*)) {
    std::vector<SortRecord> records(n);
    for (int i = 0; i < n; ++i) records[i] = SortRecord{axis, rects[i], nullptr, i};
    std::sort(records.begin(), records.end(), [compare](const SortRecord& a, const SortRecord& b) {
      const int c = compare(&a, &b);
      return c != 0 ? c < 0 : a.index < b.index;
    });
    return records;
  };
  int axis = 0;
  float smallest = kHuge;
  for (int a = 0; a < 2; ++a) {
    float sum = 0.0f;
    for (const auto& by : {sorted(a, compare_lower_bound), sorted(a, compare_upper_bound)}) {
      for (int k = 0; k <= n - 2 * m; ++k) {
        sum = sum + mbr_margin(2, box_of(by, 0, m + k).data());
        sum = sum + mbr_margin(2, box_of(by, m + k, n).data());
      }
    }
    if (sum < smallest) {
      smallest = sum;
      axis = a;
    }
  }
  const std::vector<SortRecord> orders[] = {sorted(axis, compare_lower_bound),
                                            sorted(axis, compare_upper_bound)};
  float best_overlap = kHuge, best_dead = kHuge;
  int first_size = m;
  int chosen = 0;
  for (int k = 0; k <= n - 2 * m; ++k) {
    for (int o = 0; o < 2; ++o) {
      const std::vector<float> bb1 = box_of(orders[o], 0, m + k);
      const std::vector<float> bb2 = box_of(orders[o], m + k, n);
      float v = 0.0f;
      for (int r = 0; r < m + k; ++r) v = v - mbr_area(2, orders[o][r].bounds);
      v = mbr_area(2, bb1.data()) + v;
      for (int r = m + k; r < n; ++r) v = v - mbr_area(2, orders[o][r].bounds);
      const float dead = mbr_area(2, bb2.data()) + v;
      const float overlap = mbr_overlap_area(2, bb1.data(), bb2.data());
      if (overlap < best_overlap || (overlap == best_overlap && dead < best_dead)) {
        best_overlap = overlap;
        best_dead = dead;
        first_size = m + k;
        chosen = o;
      }
    }
  }
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[i] = orders[chosen][i].index;
  return {first_size, order};
}

// Nodes of random rectangles on a coarse grid (equal areas, enlargements and
// overlaps everywhere, duplicates, points, -0.0f beside +0.0f, and
// coordinates too large for choose_subtree's ordered search): the node's
// choices are those of the straightforward scan.
TEST_F(NodeTest, ChoicesEqualTheStraightforwardScans) {
  std::mt19937 random(21);
  const float scales[] = {1.0f, 1e6f, 3e9f};
  for (int trial = 0; trial < 600; ++trial) {
    const float scale = scales[trial % 3];
    const auto coordinate = [&] {
      const int step = static_cast<int>(random() % 13) - 6;
      return step == 0 && random() % 2 == 0 ? -0.0f : scale * static_cast<float>(step);
    };
    const int n = 2 + static_cast<int>(random() % 47);
    std::vector<std::vector<float>> rects(n);
    for (auto& r : rects) {
      const float x = coordinate(), y = coordinate();
      r = {x, x + scale * static_cast<float>(random() % 3), y,
           y + scale * static_cast<float>(random() % 3)};
    }
    for (int level = 1; level <= 2; ++level) {
      auto node = node_with(level, rects);
      for (int q = 0; q < 5; ++q) {
        const float x = coordinate(), y = coordinate();
        const float r[] = {x, x + scale * static_cast<float>(random() % 2), y, y};
        ASSERT_EQ(node->choose_subtree(r), straightforward_choice(rects, r, level))
            << "trial " << trial << " level " << level;
      }
      node->entry_count = 0;  // nothing to write back
    }
    std::vector<const float*> pointers;
    for (const auto& r : rects) pointers.push_back(r.data());
    auto node = node_with(0, {});
    std::vector<int> order;
    const int first = node->plan_split(pointers.data(), n, &order);
    const auto expected = straightforward_split(pointers.data(), n);
    ASSERT_EQ(first, expected.first) << "trial " << trial;
    ASSERT_EQ(order, expected.second) << "trial " << trial;
  }
}

// The tree after 49 objects: a root of level 1 over two data nodes. The
// data node in the root's slot 0 is then refilled with 48 objects on the x
// axis, whose centres all lie at different distances from the node's centre.
class OverflowTest : public NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    for (int i = 0; i < 49; ++i) tree_->insert(object(i, i, i, 0, 0));
    tree_->load_root();
    ASSERT_EQ(tree_->loaded_root()->level, 1);
    ASSERT_FALSE(tree_->data_level_reinserted());  // as at the start of a tree insertion
    leaf_ = tree_->loaded_root()->slots[0].open_child();
    leaf_->entry_count = 0;
    for (int k = 0; k < 48; ++k) leaf_->enter(make(k));
  }

  // Object k: [0, 2] for k = 0, else the point k² + 3; the box is [0, 2307]
  // and no two centres are equally far from its centre 1153.5.
  static std::unique_ptr<NodeEntry> make(int k) {
    if (k == 0) return object(1000, 0, 2, 0, 0);
    const float x = static_cast<float>(k * k + 3);
    return object(1000 + k, x, x, 0, 0);
  }
  static double distance(int k) { return k == 0 ? 1152.5 : std::fabs(k * k + 3 - 1153.5); }

  RTNode* leaf_ = nullptr;
};

TEST_F(OverflowTest, FirstOverflowOfADataNodeRequeuesTheFourteenFarthest) {
  std::unique_ptr<RTNode> sibling;
  EXPECT_EQ(leaf_->insert(make(48), &sibling), InsertOutcome::entries_requeued);
  EXPECT_EQ(sibling, nullptr);
  EXPECT_TRUE(tree_->data_level_reinserted());

  std::vector<int> by_distance(49);
  std::iota(by_distance.begin(), by_distance.end(), 0);
  std::sort(by_distance.begin(), by_distance.end(),
            [](int a, int b) { return distance(a) < distance(b); });
  ASSERT_EQ(leaf_->entry_count, 35);
  for (int i = 0; i < 35; ++i) EXPECT_EQ(leaf_->slots[i].ref, 1000 + by_distance[i]) << i;
  ASSERT_EQ(tree_->pending_insertions().item_count(), 14);
  int i = 48;  // the farthest first
  for (ListItem* item = tree_->pending_insertions().first_item(); item != nullptr;
       item = tree_->pending_insertions().next_item()) {
    EXPECT_EQ(item->ref, 1000 + by_distance[i--]);
  }
}

TEST_F(OverflowTest, SecondOverflowInTheSameTreeInsertionSplits) {
  tree_->mark_data_level_reinserted();
  const int data_nodes = tree_->data_nodes();
  std::unique_ptr<RTNode> sibling;
  EXPECT_EQ(leaf_->insert(make(48), &sibling), InsertOutcome::node_split);
  ASSERT_NE(sibling, nullptr);
  EXPECT_EQ(sibling->level, 0);
  EXPECT_EQ(leaf_->entry_count + sibling->entry_count, 49);
  EXPECT_GE(std::min(leaf_->entry_count, sibling->entry_count), 20);
  EXPECT_EQ(tree_->data_nodes(), data_nodes + 1);
  EXPECT_EQ(tree_->pending_insertions().item_count(), 0);
}

}  // namespace

}  // namespace stsketch
