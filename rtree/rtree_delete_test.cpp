// Deletion, object lookup and the nearest object below a point.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rtree/rtree.h"
#include "rtree/tree_test_support.h"

namespace stsketch {

namespace {

using tree_test::object;

// Every node reachable from the root: block -> level.
void walk(RTree* tree, int block, std::map<int, int>* levels) {
  const RTNode node(tree, block);
  (*levels)[block] = node.level;
  // In a data node ref is an object's id, not a block number, so the recursion must stop here.
  if (node.level == 0) return;
  for (int k = 0; k < node.entry_count; ++k) walk(tree, node.slots[k].ref, levels);
}

std::map<int, int> reachable(RTree* tree) {
  // The walk builds its nodes from stored blocks, so loaded changes have to be written back first.
  tree->release_root();
  std::map<int, int> levels;
  walk(tree, tree->root_block_number(), &levels);
  return levels;
}

// Each test picks a block length, and with it the slots per node, through make_tree before it
// touches tree_. TearDown closes the tree even when an ASSERT ended the test early.
class DeleteTest : public testing::Test {
 protected:
  void SetUp() override { path_ = tree_test::scratch_path("delete.tree"); }
  void TearDown() override { tree_test::close_tree(&tree_); }

  void make_tree(int block_length) { tree_ = tree_test::empty_tree(path_, block_length, 2); }

  bool remove(int id, float x_low, float x_high, float y_low, float y_high) {
    return tree_->delete_entry(*object(id, x_low, x_high, y_low, y_high));
  }
  bool holds(int id, float x_low, float x_high, float y_low, float y_high) {
    return tree_->holds_object(*object(id, x_low, x_high, y_low, y_high));
  }

  std::string path_;
  std::unique_ptr<RTree> tree_;
};

TEST_F(DeleteTest, RootDataNodeNeverDissolves) {
  make_tree(1024);
  for (int i = 0; i < 10; ++i) tree_->insert(object(i, i, i + 1, 0, 1));
  for (int i = 0; i < 9; ++i) {
    EXPECT_TRUE(remove(i, i, i + 1, 0, 1));
    EXPECT_EQ(tree_->object_count(), 9 - i);
  }
  EXPECT_EQ(tree_->data_nodes(), 1);
  // After nine removals the root holds one entry, yet it stays in block 0: only a root above level
  // 0 is replaced by its single child.
  EXPECT_EQ(tree_->root_block_number(), 0);
  EXPECT_TRUE(holds(9, 9, 10, 0, 1));
  EXPECT_EQ(tree_->check_invariants(), "");
  EXPECT_TRUE(remove(9, 9, 10, 0, 1));
  EXPECT_EQ(tree_->object_count(), 0);
  EXPECT_EQ(tree_->check_invariants(), "");
}

TEST_F(DeleteTest, UnderfullDataNodeIsDissolvedAndTheRootShrinks) {
  // 49 points on a line split the root data node into objects 0-19 (block 0)
  // and 20-48 (block 1) under a new root in block 2.
  make_tree(1024);
  for (int i = 0; i < 49; ++i) tree_->insert(object(i, i, i, 0, 0));
  tree_->load_root();
  ASSERT_EQ(tree_->root_block_number(), 2);
  // The first data node sits exactly at the minimum fill, so a single removal is enough to
  // dissolve it.
  ASSERT_EQ(tree_->loaded_root()->slots[0].open_child()->entry_count, 20);
  tree_->release_root();

  // 19 entries are fewer than the 20 that 50 slots need: the node goes, its
  // 19 objects join the other data node, and the root has one child left.
  EXPECT_TRUE(remove(5, 5, 5, 0, 0));
  // The 19 reinserted objects leave the count alone: 49 - 1 = 48. Block 1 takes them without a
  // split, since 29 + 19 = 48 and it took the 49th object to split the first node.
  EXPECT_EQ(tree_->object_count(), 48);
  EXPECT_EQ(tree_->data_nodes(), 1);
  EXPECT_EQ(tree_->internal_nodes(), 0);
  EXPECT_EQ(tree_->root_block_number(), 1);
  // Blocks 0 and 2 still exist in the file, but nothing refers to them any more.
  EXPECT_EQ(reachable(tree_.get()), (std::map<int, int>{{1, 0}}));
  EXPECT_EQ(tree_->check_invariants(), "");
  for (int i = 0; i < 49; ++i) EXPECT_EQ(holds(i, i, i, 0, 0), i != 5) << i;
  EXPECT_EQ(tree_->pending_orphans().item_count(), 0);
}

TEST_F(DeleteTest, DissolvedInternalNodeKeepsItsSubtrees) {
  // Blocks of 105 bytes: 5 slots, so a node other than the root goes below 2
  // entries. Look for a tree with a level-1 node N, not the root, of two
  // children, one of which is a data node L of two objects.
  int n_block = -1;
  int l_block = -1;
  int kept_block = -1;
  std::vector<std::vector<float>> objects;
  // Each count gets a tree built from nothing, and the search stops at the first one with the
  // wanted shape, so objects and tree_ describe that same tree afterwards.
  for (int count = 30; count < 300 && n_block < 0; ++count) {
    tree_test::close_tree(&tree_);
    std::remove(path_.c_str());
    make_tree(105);
    objects.clear();
    for (int i = 0; i < count; ++i) {
      // The multipliers scatter the objects, and no two share a rectangle: x repeats after 101
      // steps and y after 97, so a pair would repeat only after 9797. For i = 3, x is 111 % 101 =
      // 10 and y is 159 % 97 = 62.
      const float x = static_cast<float>(i * 37 % 101);
      const float y = static_cast<float>(i * 53 % 97);
      objects.push_back({x, x + 1, y, y + 1});
      tree_->insert(object(i, x, x + 1, y, y + 1));
    }
    for (const auto& [block, level] : reachable(tree_.get())) {
      if (level != 1 || block == tree_->root_block_number()) continue;
      const RTNode n(tree_.get(), block);
      if (n.entry_count != 2) continue;
      const RTNode first(tree_.get(), n.slots[0].ref);
      // With two objects, losing one leaves L at 1, below the minimum of 2, so it dissolves. That
      // takes N from two children to one, so N dissolves too and its other child has to be
      // reinserted as a whole subtree.
      if (first.entry_count != 2) continue;
      n_block = block;
      l_block = n.slots[0].ref;
      kept_block = n.slots[1].ref;
      break;
    }
  }
  ASSERT_GE(n_block, 0) << "no tree of the wanted shape";
  // The ref of a data entry is the object's id, which here is also its index in objects.
  const int victim = RTNode(tree_.get(), l_block).slots[0].ref;

  const int data_nodes = tree_->data_nodes();
  const int data = tree_->object_count();
  const auto& r = objects[victim];
  EXPECT_TRUE(remove(victim, r[0], r[1], r[2], r[3]));
  EXPECT_EQ(tree_->check_invariants(), "");
  EXPECT_EQ(tree_->object_count(), data - 1);
  EXPECT_EQ(tree_->data_nodes(), data_nodes - 1);  // only L; N's other child moved whole
  const auto after = reachable(tree_.get());
  // New nodes take blocks at the end of the file, so a reinsertion cannot bring these two numbers
  // back.
  EXPECT_EQ(after.count(n_block), 0u);
  EXPECT_EQ(after.count(l_block), 0u);
  ASSERT_EQ(after.count(kept_block), 1u) << "the kept subtree was taken apart";
  EXPECT_EQ(after.at(kept_block), 0);
  for (int i = 0; i < static_cast<int>(objects.size()); ++i) {
    const auto& o = objects[i];
    EXPECT_EQ(holds(i, o[0], o[1], o[2], o[3]), i != victim) << i;
  }
  tree_->load_root();
  // Compares the objects actually found under the root with the counter kept in the header.
  EXPECT_EQ(tree_->loaded_root()->count_objects(), tree_->object_count());
}

TEST_F(DeleteTest, OnlyAMatchingObjectIsRemoved) {
  make_tree(1024);
  tree_->insert(object(1, 10, 20, 10, 20));
  struct Case {
    const char* name;
    int id;
    std::vector<float> rect;
  } cases[] = {
      {"another id", 2, {10, 20, 10, 20}},
      {"a bound off by more than 1e-8", 1, {10, 20, 10, 20.001f}},
      {"a lower bound off", 1, {9.999f, 20, 10, 20}},
  };
  for (const Case& c : cases) {
    const auto& r = c.rect;
    EXPECT_FALSE(holds(c.id, r[0], r[1], r[2], r[3])) << c.name;
    EXPECT_FALSE(remove(c.id, r[0], r[1], r[2], r[3])) << c.name;
    // Neither a failed lookup nor a failed removal may touch the counter; the root they leave
    // loaded serves the next case.
    EXPECT_EQ(tree_->object_count(), 1) << c.name;
  }
  EXPECT_TRUE(holds(1, 10, 20, 10, 20));
  EXPECT_TRUE(remove(1, 10, 20, 10, 20));
  EXPECT_EQ(tree_->check_invariants(), "");
}

TEST_F(DeleteTest, TwoIdenticalObjectsAreRemovedOnePerCall) {
  make_tree(1024);
  // The filler with i = 30 has id 130 and the same rectangle as the twins, so only the id tells
  // them apart. With 62 objects and 50 slots per node, the search also has to pass through an
  // internal node.
  for (int i = 0; i < 60; ++i) tree_->insert(object(100 + i, i, i + 1, 0, 1));
  tree_->insert(object(7, 30, 31, 0, 1));
  tree_->insert(object(7, 30, 31, 0, 1));
  EXPECT_TRUE(remove(7, 30, 31, 0, 1));
  EXPECT_EQ(tree_->object_count(), 61);
  EXPECT_TRUE(holds(7, 30, 31, 0, 1));
  EXPECT_TRUE(remove(7, 30, 31, 0, 1));
  EXPECT_EQ(tree_->object_count(), 60);
  EXPECT_FALSE(holds(7, 30, 31, 0, 1));
  EXPECT_FALSE(remove(7, 30, 31, 0, 1));
  EXPECT_EQ(tree_->check_invariants(), "");
}

TEST_F(DeleteTest, RootLeftLoadedByAFailedDeletionIsWrittenByTheNextOperation) {
  make_tree(1024);
  tree_->insert(object(1, 0, 1, 0, 1));
  EXPECT_FALSE(remove(2, 0, 1, 0, 1));
  EXPECT_NE(tree_->loaded_root(), nullptr);
  tree_->insert(object(3, 2, 3, 2, 3));
  // Closing and reopening discards what was in memory, so the count of 2 comes from the stored
  // header and the check reads stored nodes.
  tree_test::close_tree(&tree_);
  tree_ = tree_test::open_tree(path_);
  EXPECT_EQ(tree_->object_count(), 2);
  EXPECT_EQ(tree_->check_invariants(), "");
}

TEST_F(DeleteTest, NearestDominated) {
  make_tree(1024);
  tree_->insert(object(1, 10, 20, 10, 20));
  tree_->insert(object(2, 30, 40, 5, 8));
  tree_->insert(object(3, 24, 26, 24, 26));
  // An object qualifies when its lower corner is at or below the point on both axes; the corners
  // are (10, 10), (30, 5) and (24, 24). At (23.9, 23.9) object 3 is only 0.1 away on each axis but
  // does not qualify, so object 1 wins at 3.9. At (27, 27) both qualify, and object 3 is nearer, 1
  // away against 7.
  struct Case {
    const char* name;
    float x, y;
    int id;
  } cases[] = {
      {"the origin", 0, 0, -1},
      {"below every lower corner", 9.5f, 100, -1},
      {"on a lower corner", 10, 10, 1},
      {"inside a qualifying object", 15, 12, 1},
      {"nearer object not dominated", 23.9f, 23.9f, 1},
      {"both dominated: the nearer", 27, 27, 3},
      {"to the right", 45, 9, 2},
  };
  for (const Case& c : cases) {
    const float point[] = {c.x, c.y};
    // -7 is neither an id used here nor the -1 for no result, so a call that leaves id unset fails
    // the check.
    int id = -7;
    tree_->nearest_dominated(point, &id);
    EXPECT_EQ(id, c.id) << c.name;
    EXPECT_EQ(tree_->own_scratch().heap.used, 0);
  }
  // The same through internal nodes.
  for (int i = 0; i < 200; ++i) {
    tree_->insert(
        object(1000 + i, 100 + i % 20 * 5, 101 + i % 20 * 5, 100 + i / 20 * 5, 101 + i / 20 * 5));
  }
  ASSERT_GT(tree_->internal_nodes(), 0);
  for (const Case& c : cases) {
    const float point[] = {c.x, c.y};
    int id = -7;
    tree_->nearest_dominated(point, &id);
    EXPECT_EQ(id, c.id) << c.name << " in the larger tree";
  }
  const float corner[] = {150, 100};
  int id = -7;
  tree_->nearest_dominated(corner, &id);
  // The point is the lower corner of column 10 in row 0: 100 + 10 * 5 = 150, hence i = 10 and id
  // 1010 at distance 0.
  EXPECT_EQ(id, 1010);
}

}  // namespace

}  // namespace stsketch
