#pragma once

// An index made for one question asked millions of times over a fixed tree:
// which object is nearest to a point (RTree::nearest_object). A quadtree over
// the objects' bounding box, built once from the tree's data entries, keeps
// in each of its cells the objects that can be nearest to some point of the
// cell; a point's answer is then the one candidate of smallest key, and when
// two or more candidates share that key (the point lies in overlapping
// regions, or on a border) the index asks the tree, whose search decides
// among them as it always does. The answers are therefore the tree's, ties
// included, and the index is a pure speed-up.

#include <memory>
#include <vector>

#include "base/large_buffer.h"

namespace stsketch {

class RTree;
class SearchScratch;

class NearestIndex {
 public:
  // Builds the index over the objects of `tree` (read through its range
  // query; the tree is not changed otherwise). When the tree is not two-
  // dimensional, fails its integrity check, holds a rectangle that is not
  // proper (a NaN, an infinity or a lower bound above its upper one) or no
  // object at all, the index stays empty and every question goes to the tree.
  // The tree must outlive the index, unchanged. `threads` build it (the index
  // is the same for any count).
  explicit NearestIndex(RTree& tree, int threads = 1);
  NearestIndex(const NearestIndex&) = delete;
  NearestIndex& operator=(const NearestIndex&) = delete;

  // Sets *id to what tree.nearest_object(point, id, scratch) sets it to.
  // Thread-safe as the tree's search is: each thread brings its own scratch.
  void nearest_object(const float* point, int* id, SearchScratch& scratch) const;
  // The same for `count` points (x, y pairs at points[2k], points[2k + 1])
  // into ids[k]: the lookups interleaved, so that each one's next cell is
  // fetched from memory while the others go on.
  void nearest_objects(const float* points, int count, int* ids, SearchScratch& scratch) const;

  // Whether the index answers questions itself (false: all go to the tree).
  bool active() const { return !nodes_.empty(); }
  // The number of cells and of candidates kept, for the benchmarks' record.
  int cell_count() const { return static_cast<int>(nodes_.size()); }
  long long candidate_count() const { return static_cast<long long>(entries_.size() / 20); }

  // A cell of the quadtree. An inner cell splits at (mid_x, mid_y): a point
  // with x >= mid_x goes right, with y >= mid_y up; its four children are at
  // child, child + 1 (right), child + 2 (up) and child + 3 (right and up). A
  // leaf's candidates are entries [first, first + count) of entries_ and
  // ranks_; count = 0 when every point of the cell has the one answer
  // `first`, and -1 when too many candidates remain to beat the tree's own
  // search.
  struct Node {
    float mid_x = 0.0f;
    float mid_y = 0.0f;
    int child = -1;  // -1 for a leaf
    int first = 0;
    int count = 0;
    bool ranked = false;  // the candidates' ranks decide between objects holding a point
  };

 private:
  struct Builder;

  // Lookups interleaved by nearest_objects: enough to cover a memory read.
  static constexpr int kInFlight = 12;

  // The cell where a point's descent starts (from the grid), or -1 when the
  // index leaves the point to the tree.
  int start(const float* point) const;
  // The child of inner cell n that holds `point`.
  int step(const float* point, int n) const;
  // The candidates' packed entries of a leaf.
  const char* leaf_entries(const Node& leaf) const;
  // The answer for a point in `leaf`.
  void answer(const float* point, const Node& leaf, int* id, SearchScratch& scratch) const;

  const RTree& tree_;
  std::vector<Node, LargeTableAllocator<Node>> nodes_;
  // The candidates as packed two-dimensional node entries (rtree/node_block.h):
  // 4 floats and the object id, 20 bytes each, so that their keys are the
  // tree's keys computed by the same code.
  std::vector<char, LargeTableAllocator<char>> entries_;
  // Per candidate, where the cell's objects are in the order the tree's
  // search reaches them (smaller first), in a ranked leaf; else INT_MAX.
  std::vector<int, LargeTableAllocator<int>> ranks_;
  // The top of the quadtree as a grid of grid_ x grid_ cells: x_bounds_ and
  // y_bounds_ hold the grid_ + 1 split coordinates of each axis, top_ the
  // cell (at that depth or a leaf above it) that covers each grid cell, row
  // by row.
  int grid_ = 0;
  std::vector<float> x_bounds_;
  std::vector<float> y_bounds_;
  float x_scale_ = 0.0f;
  float y_scale_ = 0.0f;
  std::vector<int, LargeTableAllocator<int>> top_;
};

}  // namespace stsketch
