/*
 * Drives the R-tree end to end on scratch files: text records are built into a block file, and the
 * tests check the printed output, the raw bytes on disk or the answers of a reopened tree. A tree
 * stores its header when it is destroyed, so a test closes the tree before it reads the file back.
 * Rectangles are given as low and high per dimension, here x low, x high, y low, y high. Broken
 * input is run in a child process whose exit code and error text are matched, except in one test
 * that catches the exception itself. The layout the checks rely on is one header block followed by
 * node blocks numbered from 0.
 */
#include "rtree/rtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "rtree/build_tree.h"
#include "rtree/tree_test_support.h"
#include "testing/output_capture.h"

namespace stsketch {

namespace {

using tree_test::int32_at;
using tree_test::object;

// Builds a 2-d tree with 1024-byte blocks from `text` and returns what the
// build and the destruction printed.
std::string build(const std::string& text_path, const std::string& tree_path,
                  const std::string& text) {
  // The text must be on disk before the job starts. The capture spans the whole job because the
  // tree is both created and destroyed inside it, and the closing statistics line is part of the
  // expected output.
  tree_test::write_text(text_path, text);
  testing::internal::CaptureStdout();
  build_tree_job({text_path.c_str(), tree_path.c_str(), 1024, 2});
  return testing::internal::GetCapturedStdout();
}

// The list keeps its own cursor, which first_item resets and next_item advances, so a walk must
// not be interleaved with another walk of the same list. The set drops order and duplicates;
// callers that care about duplicates compare item_count as well.
std::set<int> ids_in(LinList* list) {
  std::set<int> ids;
  for (ListItem* item = list->first_item(); item != nullptr; item = list->next_item()) {
    ids.insert(item->ref);
  }
  return ids;
}

class TreeTest : public testing::Test {
 protected:
  // The threadsafe style starts the test binary anew for each death test and runs the test body
  // again up to that statement. Files written before an EXPECT_EXIT are therefore written again by
  // the child, with the same content.
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    text_ = tree_test::scratch_path("regions.txt");
    path_ = tree_test::scratch_path("regions.tree");
  }

  std::string text_;
  std::string path_;
};

// Pins the on-disk format byte by byte. The input also mixes decimals, padding spaces and a
// trailing blank line, and none of these may add or lose a record.
TEST_F(TreeTest, BuildOfThreeObjectsGivesAOneBlockTree) {
  const std::string out = build(text_, path_,
                                "0 1.5 2.5 3.5 4.5\n1 10.000000 20.000000 10.000000 20.000000\n"
                                "   7 -1 0 -2 0   \n\n");
  // The empty line after the version is the newline that ends the progress output; with fewer than
  // 1000 objects nothing is printed before it.
  EXPECT_EQ(out,
            "BlockFile Version 1.0\n\nheap size=10000\n"
            "This R-Tree contains 0 internal, 1 data nodes and 3 data\n");

  const auto bytes = tree_test::read_bytes(path_);
  // Two blocks of 1024 bytes: the header and the single node. The block count stored at byte 4
  // leaves the header out and is 1.
  ASSERT_EQ(bytes.size(), 2u * 1024);
  EXPECT_EQ(int32_at(bytes, 0), 1024);
  EXPECT_EQ(int32_at(bytes, 4), 1);
  EXPECT_EQ(int32_at(bytes, 8), 2);   // dims
  EXPECT_EQ(int32_at(bytes, 12), 3);  // data_count
  EXPECT_EQ(int32_at(bytes, 16), 1);  // data_node_count
  EXPECT_EQ(int32_at(bytes, 20), 0);  // internal_node_count
  EXPECT_EQ(bytes[24], 1);            // root_is_leaf
  EXPECT_EQ(int32_at(bytes, 25), 0);  // root_block, unaligned
  // The last header field is the four-byte integer at 25, so the used part ends at 25 + 4 = 29.
  for (std::size_t i = 29; i < 1024; ++i) ASSERT_EQ(bytes[i], 0) << "header byte " << i;

  // The root: level 0, three entries of 20 bytes in insertion order, then zeros.
  EXPECT_EQ(bytes[1024], 0);
  EXPECT_EQ(int32_at(bytes, 1025), 3);
  const int refs[] = {0, 1, 7};
  // A node starts with a one-byte level and a four-byte count, so entries begin at 5. An entry is
  // four floats and then the id at offset 16; for k = 2 the id lies at 1024 + 5 + 40 + 16 = 1085
  // and is 7.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(int32_at(bytes, 1024 + 5 + 20 * k + 16), refs[k]);
  float x_high;
  // The upper x bound of the first entry lies at the odd offset 1033, so it is copied out rather
  // than read through a float pointer.
  std::memcpy(&x_high, &bytes[1024 + 5 + 4], 4);
  EXPECT_EQ(x_high, 2.5f);
  // Three entries end at 5 + 3 * 20 = 65; the rest of the block has to be zero.
  for (std::size_t i = 1024 + 65; i < 2048; ++i) ASSERT_EQ(bytes[i], 0) << "node byte " << i;
}

TEST_F(TreeTest, TheFortyNinthObjectSplitsTheRootDataNode) {
  auto tree = tree_test::empty_tree(path_, 1024, 2);
  // A block has room for (1024 - 5) / 20 = 50 entries, but the node is expected to split at the
  // 49th. 48 objects must therefore still fit in the one data node.
  for (int i = 0; i < 48; ++i) tree->insert(object(i, i, i + 1, 0, 1));
  EXPECT_EQ(tree->root_block_number(), 0);
  EXPECT_EQ(tree->data_nodes(), 1);
  tree->insert(object(48, 48, 49, 0, 1));
  ASSERT_NE(tree->loaded_root(), nullptr);  // the new root stays loaded, as do internal nodes
  // Blocks are handed out in order: 0 is the old root, 1 the sibling made by the split and 2 the
  // new root above both.
  EXPECT_EQ(tree->loaded_root()->block, 2);
  EXPECT_EQ(tree->object_count(), 49);
  EXPECT_EQ(tree->root_block_number(), 2);
  EXPECT_EQ(tree->internal_nodes(), 1);
  EXPECT_EQ(tree->data_nodes(), 2);
  EXPECT_EQ(tree->root_is_leaf_flag(), 0);
  EXPECT_EQ(tree->check_invariants(), "");
  tree->load_root();
  EXPECT_EQ(tree->loaded_root()->level, 1);
  ASSERT_EQ(tree->loaded_root()->entry_count, 2);
  EXPECT_EQ(tree->loaded_root()->slots[0].ref, 0);  // the old root first
  EXPECT_EQ(tree->loaded_root()->slots[1].ref, 1);
  tree_test::close_tree(&tree);
}

// After the root split the new root is written, then its children in slot
// order: the old root, then its sibling. With a cache of two slots the
// sibling then pushes the new root out, so a query of everything misses on
// all three nodes (the children written the other way round left the old
// root cached: 2 misses).
TEST_F(TreeTest, RootSplitWritesTheChildrenInSlotOrder) {
  // Declared before the tree so that it is destroyed after it, even when an ASSERT leaves the test
  // early.
  BlockCache cache(2, 1024);
  auto tree = tree_test::empty_tree(path_, 1024, 2, &cache);
  for (int i = 0; i < 49; ++i) tree->insert(object(i, i, i + 1, 0, 1));
  ASSERT_EQ(tree->root_block_number(), 2);
  // Inserting has already caused faults, so only the difference across the query counts.
  const int before = cache.page_faults();
  const float everything[] = {-1e9f, 1e9f, -1e9f, 1e9f};
  std::vector<int> ids;
  tree->range_search(everything, &ids);
  EXPECT_EQ(ids.size(), 49u);
  // Blocks 0 and 1 are cached when the query starts. With the oldest block going out first,
  // reading 2 drops 0, reading 0 drops 1, and reading 1 misses as well.
  EXPECT_EQ(cache.page_faults() - before, 3);
  tree_test::close_tree(&tree);
}

TEST_F(TreeTest, ReopeningWithoutChangesRewritesTheHeaderAndNoNode) {
  std::string text;
  for (int i = 0; i < 300; ++i) {
    // Lays the objects out in 17 columns, each one wide and two high, so neighbouring rows
    // overlap. Object 20 gets x 3 to 4 and y 1 to 3.
    text += std::to_string(i) + " " + std::to_string(i % 17) + " " + std::to_string(i % 17 + 1) +
            " " + std::to_string(i / 17) + " " + std::to_string(i / 17 + 2) + "\n";
  }
  build(text_, path_, text);
  const auto built = tree_test::read_bytes(path_);
  const int blocks = int32_at(built, 4);
  ASSERT_GT(blocks, 3);
  // A marker in the unused tail of every node block shows any rewrite.
  for (int b = 0; b < blocks; ++b) tree_test::patch_bytes(path_, 1024L * (b + 2) - 1, {'\x77'});
  auto tree = tree_test::open_tree(path_);
  EXPECT_EQ(tree->object_count(), 300);
  EXPECT_EQ(tree->check_invariants(), "");
  LinList all;
  const float universe[] = {-1, 100, -1, 100};
  tree->range_search(universe, &all);
  EXPECT_EQ(all.item_count(), 300);
  int id = 0;
  const float point[] = {3, 3};
  tree->nearest_object(point, &id);
  // The header goes to disk on destruction, so the file is read only after the close.
  tree_test::close_tree(&tree);
  const auto after = tree_test::read_bytes(path_);
  for (int b = 0; b < blocks; ++b) EXPECT_EQ(after[1024 * (b + 2) - 1], 0x77) << "block " << b;
  EXPECT_TRUE(std::equal(built.begin(), built.begin() + 1024, after.begin()));
}

// 2500 objects pass the thousand mark twice. The 79 backspaces move the cursor back so that each
// progress text overwrites the one before on a terminal.
TEST_F(TreeTest, BuildPrintsProgressEveryThousandObjects) {
  std::string text;
  for (int i = 0; i < 2500; ++i) {
    text += std::to_string(i) + " " + std::to_string(i % 50) + " " + std::to_string(i % 50) + " " +
            std::to_string(i / 50) + " " + std::to_string(i / 50) + "\n";
  }
  const std::string out = build(text_, path_, text);
  const std::string back(79, '\b');
  // The statistics line is taken from the output itself, so the node counts are not pinned here.
  // If that line were absent, substr would throw and fail the test.
  EXPECT_EQ(out, "BlockFile Version 1.0\n" + back + "inserting object 1000" + back +
                     "inserting object 2000\nheap size=10000\n" +
                     out.substr(out.find("This R-Tree")));
  auto tree = tree_test::open_tree(path_);
  EXPECT_EQ(tree->object_count(), 2500);
  EXPECT_EQ(tree->check_invariants(), "");
  tree_test::close_tree(&tree);
}

TEST_F(TreeTest, BuildOntoAnExistingFileAppendsBehindItsBlocks) {
  build(text_, path_, "0 0 1 0 1\n1 2 3 2 3\n");
  build(text_, path_, "5 0 1 0 1\n");
  auto tree = tree_test::open_tree(path_);
  // The first build put its root in block 0; the second adds its own root behind it and points the
  // header there.
  EXPECT_EQ(tree->root_block_number(), 1);
  EXPECT_EQ(tree->object_count(), 1);
  EXPECT_EQ(tree->check_invariants(), "");
  int id = 0;
  // The point lies inside object 1 of the first build. Getting 5 shows that the old blocks are
  // still in the file but no longer reachable from the root.
  const float point[] = {2.5f, 2.5f};
  tree->nearest_object(point, &id);
  EXPECT_EQ(id, 5);
  tree_test::close_tree(&tree);
}

TEST_F(TreeTest, EmptyTextFileGivesATreeWithoutObjects) {
  build(text_, path_, "");
  auto tree = tree_test::open_tree(path_);
  EXPECT_EQ(tree->object_count(), 0);
  EXPECT_EQ(tree->check_invariants(), "");
  // Starts at a value other than -1, so the check proves that the search writes -1 when there is
  // nothing to find.
  int id = 5;
  const float point[] = {1, 1};
  tree->nearest_object(point, &id);
  EXPECT_EQ(id, -1);
  LinList found;
  const float everything[] = {-1e9f, 1e9f, -1e9f, 1e9f};
  tree->range_search(everything, &found);
  EXPECT_EQ(found.item_count(), 0);
  tree_test::close_tree(&tree);
}

// Four regions: 1 and 2 share the border x = 10; 3 lies apart; 4 inside 3.
class QueryTest : public TreeTest {
 protected:
  // The base class sets the paths, so it has to run first. The tree is reopened from the file
  // rather than kept from the build, so queries start without a loaded root.
  void SetUp() override {
    TreeTest::SetUp();
    build(text_, path_, "1 0 10 0 10\n2 10 20 0 10\n3 50 60 50 60\n4 52 53 52 53\n");
    tree_ = tree_test::open_tree(path_);
  }
  void TearDown() override { tree_test::close_tree(&tree_); }
  std::unique_ptr<RTree> tree_;
};

// Distance is zero inside a region and on its border, and a tie goes to the region reached first.
// From (30, 12) region 2 is nearest through its corner (20, 10), at squared distance 100 + 4 =
// 104, against 404 for region 1. From (100, 100) region 3 wins with 3200 over 4418 for region 4.
TEST_F(QueryTest, NearestObject) {
  struct Case {
    const char* name;
    float x, y;
    int id;
  } cases[] = {
      {"inside one region", 5, 5, 1},
      {"on the shared border: the first reached", 10, 5, 1},
      {"inside overlapping regions: the first reached", 52.5f, 52.5f, 3},
      {"outside every region", 30, 12, 2},
      {"far outside", 100, 100, 3},
  };
  for (const Case& c : cases) {
    const float point[] = {c.x, c.y};
    int id = -7;
    tree_->nearest_object(point, &id);
    EXPECT_EQ(id, c.id) << c.name;
    // The queue of the search belongs to the tree and outlives the query, so each query has to
    // leave it empty for the next.
    EXPECT_EQ(tree_->own_scratch().heap.used, 0);
  }
}

// Borders count as part of a rectangle: touching in the single point (20, 10) is a hit, while a
// gap of 0.001 is not. A query of zero width such as x = 10 to 10 is valid too.
TEST_F(QueryTest, RangeSearch) {
  struct Case {
    const char* name;
    std::vector<float> rect;
    std::set<int> ids;
  } cases[] = {
      {"touching a corner", {20, 30, 10, 30}, {2}},
      {"separated by a gap", {20.001f, 30, 0, 10}, {}},
      {"the shared border", {10, 10, 3, 4}, {1, 2}},
      {"the whole universe", {0, 10000, 0, 10000}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    LinList found;
    tree_->range_search(c.rect.data(), &found);
    // The count is checked beside the set because a region reported twice would vanish in the set.
    EXPECT_EQ(found.item_count(), static_cast<int>(c.ids.size())) << c.name;
    EXPECT_EQ(ids_in(&found), c.ids) << c.name;
    // Unlike inserting, a search on this tree must not leave the root loaded.
    EXPECT_EQ(tree_->loaded_root(), nullptr);
  }
}

TEST_F(TreeTest, RangeSearchPrependsInReverseOrderOfDiscovery) {
  build(text_, path_, "1 0 1 0 1\n2 2 3 2 3\n3 4 5 4 5\n");
  auto tree = tree_test::open_tree(path_);
  LinList found;
  found.prepend(std::make_unique<ListItem>(2));  // the caller's item stays last
  found.first_item()->ref = 99;
  const float rect[] = {0, 10, 0, 10};
  // Each hit goes to the front of whatever the list holds: 99 becomes 1 99, then 2 1 99, then 3 2
  // 1 99. The list is not cleared first.
  tree->range_search(rect, &found);
  std::vector<int> refs;
  for (ListItem* item = found.first_item(); item != nullptr; item = found.next_item()) {
    refs.push_back(item->ref);
  }
  EXPECT_EQ(refs, (std::vector<int>{3, 2, 1, 99}));
  tree_test::close_tree(&tree);
}

// ---- Damaged input ------------------------------------------------------------

TEST_F(TreeTest, MalformedRecordStopsTheBuildNamingTheRecord) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  } cases[] = {
      {"a bound that is not a number", "0 1 2 3 4\n1 1 x 3 4\n", "record 2 .*:2: bound 2"},
      {"a missing bound", "0 1 2 3 4\n\n1 1 2 3\n", "record 2 .*:3: expected 4 bounds, got 3"},
      {"an id that is not a number", "a 1 2 3 4\n", "record 1 .*:1: "},
  };
  for (const Case& c : cases) {
    // The message is a pattern matched against the standard error of the child, which must also
    // exit with code 1.
    EXPECT_EXIT(as_program([&] { build(text_, path_, c.text); }), testing::ExitedWithCode(1),
                c.message)
        << c.name;
  }
}

// A stop is an exception the caller catches: the tree it unwinds writes no
// header and says nothing more, so the caller sees what a process that
// stopped there left, and the caller's process goes on.
TEST_F(TreeTest, AStopInTheBuildLeavesTheFileAsItWasAndSaysNothingMore) {
  std::string text;
  for (int i = 0; i < 1500; ++i) {
    text += std::to_string(i) + " " + std::to_string(i % 50) + " " + std::to_string(i % 50 + 1) +
            " " + std::to_string(i / 50) + " " + std::to_string(i / 50 + 1) + "\n";
  }
  tree_test::write_text(text_, text + "1500 1 x 3 4\n");
  // The capture starts before the try block and ends after the handler, so anything printed while
  // the tree is unwound would be caught too.
  testing::internal::CaptureStdout();
  std::string message;
  try {
    build_tree_job({text_.c_str(), path_.c_str(), 1024, 2});
  } catch (const Error& stop) {
    message = stop.message();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  // 1500 good records come first, enough for one progress line, so the failing one is number 1501.
  // If nothing were thrown, the message would stay empty and this check would fail.
  EXPECT_NE(message.find("RTree::RTree: record 1501 "), std::string::npos) << message;
  EXPECT_NE(out.find("inserting object 1000"), std::string::npos);
  EXPECT_EQ(out.find("This R-Tree contains"), std::string::npos) << out;
  // The header block as the block file made it: the tree header never written.
  const auto bytes = tree_test::read_bytes(path_);
  ASSERT_GE(bytes.size(), 1024u);
  // The first eight bytes hold the block length and block count, which belong to the block file.
  // The tree header starts at byte 8.
  EXPECT_TRUE(std::all_of(bytes.begin() + 8, bytes.begin() + 1024, [](char c) { return c == 0; }));
}

TEST_F(TreeTest, MissingTextFileStoresTheEmptyTreeAndStops) {
  // The child leaves its file behind and the parent opens it below. In contrast to a malformed
  // record, a missing text file still yields a complete, valid header.
  EXPECT_EXIT(as_program([&] { RTree("no such regions.txt", path_.c_str(), 1024, nullptr, 2); }),
              testing::ExitedWithCode(1), "Cannot open R-Tree text file");
  auto tree = tree_test::open_tree(path_);
  EXPECT_EQ(tree->object_count(), 0);
  EXPECT_EQ(tree->check_invariants(), "");
  tree_test::close_tree(&tree);
}

TEST_F(TreeTest, DamagedNodeBlockIsReportedWithItsNumber) {
  build(text_, path_, "0 1 2 3 4\n1 5 6 7 8\n");
  // Byte 1024 is the level of node 0 and the count follows at 1025. A block has (1024 - 5) / 20 =
  // 50 slots, so 51 is the smallest count that is too large; the byte ff is -1 as a signed level.
  struct Case {
    const char* name;
    long offset;
    std::vector<char> bytes;
  } cases[] = {
      {"more entries than slots", 1024 + 1, tree_test::int32_bytes(51)},
      {"a negative entry count", 1024 + 1, tree_test::int32_bytes(-1)},
      {"a negative level", 1024, {'\xff'}},
  };
  const auto intact = tree_test::read_bytes(path_);
  for (const Case& c : cases) {
    // Restores the whole file first, so each case carries only its own damage.
    tree_test::write_text(path_, std::string(intact.begin(), intact.end()));
    tree_test::patch_bytes(path_, c.offset, c.bytes);
    const float point[] = {1, 1};
    const float rect[] = {0, 10, 0, 10};
    EXPECT_EXIT(as_program([&] {
                  auto tree = tree_test::open_tree(path_);
                  int id;
                  tree->nearest_object(point, &id);
                }),
                testing::ExitedWithCode(1), "block 0 holds level")
        << c.name;
    // Range search is run apart from nearest_object so that the check is shown to hold for both
    // kinds of query.
    EXPECT_EXIT(as_program([&] {
                  auto tree = tree_test::open_tree(path_);
                  LinList found;
                  tree->range_search(rect, &found);
                }),
                testing::ExitedWithCode(1), "block 0 holds level")
        << c.name;
  }
}

TEST_F(TreeTest, InconsistentTreeHeaderIsRefused) {
  build(text_, path_, "0 1 2 3 4\n");
  // Byte 8 holds the number of dimensions and byte 25 the root block. With one block only root 0
  // is valid. At 25 dimensions an entry takes 2 * 25 * 4 + 4 = 204 bytes, and (1024 - 5) / 204
  // leaves 4 slots, one short of the minimum.
  struct Case {
    const char* name;
    long offset;
    int value;
    const char* message;
  } cases[] = {
      {"no dimensions", 8, 0, "gives 0 dimensions"},
      {"negative dimensions", 8, -2, "gives -2 dimensions"},
      {"root block past the end", 25, 1, "root block 1 of 1 blocks"},
      {"negative root block", 25, -1, "root block -1 of 1 blocks"},
      {"too many dimensions for the block", 8, 25, "hold 4 entries of 25 dimensions"},
  };
  const auto intact = tree_test::read_bytes(path_);
  for (const Case& c : cases) {
    tree_test::write_text(path_, std::string(intact.begin(), intact.end()));
    tree_test::patch_bytes(path_, c.offset, tree_test::int32_bytes(c.value));
    EXPECT_EXIT(as_program([&] { tree_test::open_tree(path_); }), testing::ExitedWithCode(1),
                c.message)
        << c.name;
  }
}

TEST_F(TreeTest, BlockLengthWithFewerThanFiveSlotsIsRefused) {
  // 100 bytes and 2 dimensions give (100 - 5) / 20 = 4 slots; 105 bytes give 5.
  EXPECT_EXIT(as_program([&] { tree_test::empty_tree(path_, 100, 2); }), testing::ExitedWithCode(1),
              "blocks of 100 bytes hold 4 entries of 2 dimensions; a node needs at least 5");
  tree_test::write_text(text_, "0 1 2 3 4\n");
  // In 3 dimensions an entry takes 6 * 4 + 4 = 28 bytes, so (64 - 5) / 28 gives 2 slots. The text
  // file is valid, which leaves the block length as the only reason to stop.
  EXPECT_EXIT(as_program([&] { RTree(text_.c_str(), path_.c_str(), 64, nullptr, 3); }),
              testing::ExitedWithCode(1), "blocks of 64 bytes hold 2 entries");
  // Building onto an existing file appends to it, so whatever an earlier attempt left has to go
  // first.
  std::remove(path_.c_str());
  auto tree = tree_test::empty_tree(path_, 105, 2);
  // Forty objects in nodes of five slots force repeated splits, which tests the smallest block
  // length that is accepted.
  for (int i = 0; i < 40; ++i) tree->insert(object(i, i, i, i % 3, i % 3));
  EXPECT_EQ(tree->check_invariants(), "");
  tree_test::close_tree(&tree);

  // A stored tree of small blocks is refused on opening too.
  std::remove(path_.c_str());
  {
    testing::internal::CaptureStdout();
    // The tree classes refuse to make such a file, so it is put together through the block file
    // itself. The inner scope closes it before the child opens it.
    BlockFile file(path_.c_str(), 100);
    // The user part of the header is the block less the eight bytes of the block file: 100 - 8 =
    // 92. With 2 dimensions and zeros elsewhere the root is block 0, which the block added below
    // makes valid, so only the block length can be objected to.
    std::vector<char> header(92, 0);
    node_block::write_int32(header.data(), 2);
    file.store_user_header(header.data());
    file.add_block(std::vector<char>(100, 0).data());
    testing::internal::GetCapturedStdout();
  }
  EXPECT_EXIT(as_program([&] { tree_test::open_tree(path_); }), testing::ExitedWithCode(1),
              "blocks of 100 bytes hold 4 entries");
}

// Objects held in arrays build the tree that a region file of the same
// records builds, byte for byte; without a path the tree answers the same and
// leaves no file behind.
TEST_F(TreeTest, TreeFromArraysEqualsTheTreeFromTheRegionFile) {
  std::mt19937 random(29);
  std::uniform_real_distribution<float> coordinate(0, 1000);
  std::vector<int> ids;
  std::vector<float> bounds;
  std::string text;
  for (int k = 0; k < 2500; ++k) {  // several levels and a progress line
    const float x = coordinate(random), y = coordinate(random);
    const float rect[] = {x, x + 5, y, y + 3};
    // Gives 1, 4, 7 and so on, so an id can't be confused with the position of its object.
    ids.push_back(3 * k + 1);
    bounds.insert(bounds.end(), rect, rect + 4);
    char line[128];
    std::snprintf(line, sizeof line, "%d %f %f %f %f\n", ids.back(), rect[0], rect[1], rect[2],
                  rect[3]);
    text += line;
    // The file holds "%f" text: keep the arrays at the values it reads back.
    float* back = bounds.data() + bounds.size() - 4;
    // Below 16 neighbouring floats lie closer together than the sixth decimal, so a printed bound
    // may read back as a different float, and the byte comparison would then fail. The pointer is
    // taken after the insert because growing the vector can move its storage.
    std::sscanf(line, "%*d %f %f %f %f", back, back + 1, back + 2, back + 3);
  }
  build(text_, path_, text);
  const std::string from_arrays = tree_test::scratch_path("arrays.tree");
  testing::internal::CaptureStdout();
  { RTree tree(ids, bounds, from_arrays, 1024, nullptr, 2); }  // stored when destroyed
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(tree_test::read_bytes(from_arrays), tree_test::read_bytes(path_));

  const std::string tmp = tree_test::scratch_path("tmp");
  std::filesystem::create_directory(tmp);
  const char* old_tmp = std::getenv("TMPDIR");
  // The value is copied because setenv may invalidate the pointer from getenv; afterwards old_tmp
  // only tells whether the variable was set.
  const std::string saved = old_tmp != nullptr ? old_tmp : "";
  // Points temporary files at a fresh directory, where a leftover name would show.
  setenv("TMPDIR", tmp.c_str(), 1);
  testing::internal::CaptureStdout();
  auto unnamed = std::make_unique<RTree>(ids, bounds, "", 1024, nullptr, 2);
  testing::internal::GetCapturedStdout();
  old_tmp != nullptr ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR");
  // Checked while the tree is still alive: its file must have no name even during use, not merely
  // after the close.
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the unnamed tree file kept its name";
  EXPECT_EQ(unnamed->object_count(), 2500);
  EXPECT_EQ(unnamed->check_invariants(), "");
  auto stored = tree_test::open_tree(path_);
  for (int q = 0; q < 50; ++q) {
    const float point[] = {coordinate(random), coordinate(random)};
    // The two start values differ, so the comparison fails if neither search writes an answer.
    int expected = -1, got = -2;
    stored->nearest_object(point, &expected);
    unnamed->nearest_object(point, &got);
    EXPECT_EQ(got, expected);
    const float rect[] = {point[0], point[0] + 40, point[1], point[1] + 40};
    std::vector<int> want, have;
    stored->range_search(rect, &want);
    unnamed->range_search(rect, &have);
    // Compares the vectors directly, so the order of discovery has to agree as well as the ids.
    EXPECT_EQ(have, want);
  }
  tree_test::close_tree(&stored);
  tree_test::close_tree(&unnamed);
}

}  // namespace

}  // namespace stsketch
