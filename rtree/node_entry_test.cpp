/*
 * Checks rectangle relations, matching, list item conversion, the packed byte layout, the radius
 * test and node capacity on free-standing entries. No test opens a child node, so no tree file is
 * needed and the tree pointer is never followed. Expected values are written out by hand or follow
 * from the loop index, so a change in tolerance, bound order or layout shows up here.
 */
#include "rtree/node_entry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "rtree/node_block.h"

namespace stsketch {

namespace {

// Bounds go in as lower, upper per dimension. The caller must pass no more than 2 * dims values,
// since the buffer's size is not checked.
void set_rect(NodeEntry* entry, std::vector<float> bounds) {
  for (std::size_t i = 0; i < bounds.size(); ++i) entry->rect[i] = bounds[i];
}

struct RelationCase {
  const char* name;
  std::vector<float> other;  // the argument of relation_to; the entry is [0,10]x[0,10]
  RectRelation expected;
};

TEST(NodeEntryTest, RelationToIsInclusiveAndChecksEveryDimension) {
  // The relation is not symmetric: a rectangle that strictly contains the entry gives crosses, not
  // covers. The last case overlaps in dimension 0 and is separated only by 10.001 > 10 in
  // dimension 1, so a loop that stopped early would fail it.
  const RelationCase cases[] = {
      {"equal", {0, 10, 0, 10}, RectRelation::covers},
      {"inside", {2, 3, 4, 5}, RectRelation::covers},
      {"touching a corner", {10, 12, 10, 12}, RectRelation::crosses},
      {"touching an edge", {-5, 0, 2, 3}, RectRelation::crosses},
      {"strictly containing", {-1, 11, -1, 11}, RectRelation::crosses},
      {"partly over", {5, 15, 5, 6}, RectRelation::crosses},
      {"separated in x only", {10.5f, 12, 2, 3}, RectRelation::misses},
      {"separated in the last dimension only", {2, 3, 10.001f, 12}, RectRelation::misses},
  };
  NodeEntry entry(2, nullptr);
  set_rect(&entry, {0, 10, 0, 10});
  for (const RelationCase& c : cases) {
    EXPECT_EQ(entry.relation_to(c.other.data()), c.expected) << c.name;
  }
}

TEST(NodeEntryTest, MatchesNeedsTheSameIdAndBoundsWithinTolerance) {
  NodeEntry stored(2, nullptr);
  stored.ref = 7;
  set_rect(&stored, {10000, 10000, 5, 6});
  // Floats near 10000 are 2^-10 apart, far more than the 1e-8 tolerance, so at this size bounds
  // match only when equal.
  const float next_up = std::nextafter(10000.0f, 20000.0f);  // about 0.001 above
  struct Case {
    const char* name;
    int ref;
    std::vector<float> bounds;
    bool expected;
  } cases[] = {
      {"same", 7, {10000, 10000, 5, 6}, true},
      {"another id", 8, {10000, 10000, 5, 6}, false},
      {"smallest float step at 10000", 7, {10000, next_up, 5, 6}, false},
      {"last bound off", 7, {10000, 10000, 5, 6.0001f}, false},
      {"a NaN bound", 7, {10000, 10000, std::nanf(""), 6}, false},
  };
  for (const Case& c : cases) {
    NodeEntry probe(2, nullptr);
    probe.ref = c.ref;
    set_rect(&probe, c.bounds);
    EXPECT_EQ(stored.matches(probe), c.expected) << c.name;
  }
  // The ref and the first four bounds agree with the stored entry, so only the check on dims can
  // reject this one.
  NodeEntry other_dims(3, nullptr);
  other_dims.ref = 7;
  set_rect(&other_dims, {10000, 10000, 5, 6, 0, 0});
  EXPECT_FALSE(stored.matches(other_dims));
}

TEST(NodeEntryTest, ListItemRoundTripKeepsRefDimsRectAndTargetLevel) {
  for (int dims : {2, 5}) {  // inline bounds and an owned array
    NodeEntry entry(dims, nullptr);
    entry.ref = -3;
    entry.target_level = 2;
    for (int i = 0; i < 2 * dims; ++i) entry.rect[i] = 0.5f * i;
    const auto item = entry.to_list_item();
    EXPECT_EQ(item->dims, dims);

    // The pointer is a dummy that is compared but never dereferenced.
    NodeEntry back(dims, reinterpret_cast<RTree*>(&entry));  // any tree: it must be cleared
    back.from_list_item(*item);
    EXPECT_EQ(back.ref, -3);
    EXPECT_EQ(back.dims, dims);
    EXPECT_EQ(back.target_level, 2);
    EXPECT_EQ(back.tree, nullptr);
    EXPECT_EQ(back.loaded_child, nullptr);
    for (int i = 0; i < 2 * dims; ++i) EXPECT_EQ(back.rect[i], 0.5f * i);
  }
}

TEST(NodeEntryTest, PackedBytesAreLittleEndianBoundsThenRef) {
  NodeEntry entry(2, nullptr);
  entry.ref = 0x01020304;
  set_rect(&entry, {1.0f, 2.0f, -0.5f, 1e20f});
  EXPECT_EQ(entry.packed_size(), 20);
  char bytes[20];
  entry.write_to(bytes);
  // The ref starts at byte 16, after four floats of 4 bytes. Its four bytes all differ, so 04 03
  // 02 01 proves the order.
  const unsigned char expected[20] = {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00,
                                      0x00, 0xbf, 0xec, 0x78, 0xad, 0x60, 0x04, 0x03, 0x02, 0x01};
  for (int i = 0; i < 20; ++i) EXPECT_EQ(static_cast<unsigned char>(bytes[i]), expected[i]) << i;

  NodeEntry back(2, nullptr);
  // The packed form holds no dims, so the reading entry must already have the right number.
  back.read_from(bytes);
  EXPECT_TRUE(back.matches(entry));
}

TEST(NodeEntryTest, OutsideRadiusComparesTheSquaredDistance) {
  NodeEntry entry(2, nullptr);
  set_rect(&entry, {3, 4, 0, 1});
  // The x distance is 3 and the y distance 0, as 0 lies within [0, 1].
  const float point[2] = {0, 0};  // min_dist = 9
  // Here 9 - 9 = 0 is below 1e-8, so a rectangle that just touches the circle counts as outside. A
  // radius of 3.5 leaves 12.25 - 9 = 3.25 and is inside.
  EXPECT_TRUE(entry.outside_radius(point, 3.0f));
  EXPECT_TRUE(entry.outside_radius(point, 2.0f));
  EXPECT_FALSE(entry.outside_radius(point, 3.5f));
}

TEST(NodeBlockTest, CapacityFollowsBlockLengthAndDims) {
  struct Case {
    int block_length, dims, slots;
  } cases[] = {{1024, 2, 50}, {1024, 3, 36}, {4096, 2, 204}, {100, 2, 4}, {105, 2, 5}};
  for (const Case& c : cases) {
    EXPECT_EQ(node_block::capacity(c.block_length, c.dims), c.slots)
        << c.block_length << " bytes, " << c.dims << " dimensions";
  }
}

}  // namespace

}  // namespace stsketch
