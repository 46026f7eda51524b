#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "signature/region_table.h"

namespace stsketch {

// A contiguous run of region ranks [begin, end) that all meet a query;
// `node` >= 0 when the run is exactly the regions of that node of the grid.
struct RankRun {
  int begin;
  int end;
  int node;
};

// A quadtree over the regions of a RegionTable, to find the regions that meet
// a query rectangle without testing every one, and whole groups of regions
// that all meet it.
//
// Regions are ranked by the Z-order code of their centre on a 65536 × 65536
// lattice over the bounding box of the centres (ties by id); every node of the
// tree holds a contiguous range of ranks, split into up to four children (the
// next two bits of the code) while it holds more than kLeafRegions regions and
// the codes allow. A region with a non-finite bound has no place on the
// lattice: it is ranked after all others, outside the tree, and tested on
// every query.
//
// The answers follow RegionTable::meeting to the bit: a region meets a query
// unless query.low > region.high or query.high < region.low in some
// dimension (boundaries included). Each node keeps, besides the bounding box
// of its regions (a query that misses it meets none of them), the box of the
// tightest bounds (max x-low, min x-high, max y-low, min y-high): a query with
// x-low <= min x-high, x-high >= max x-low and likewise in y meets every
// region of the node by that same rule, with no region tested.
class RegionGrid {
 public:
  // Leaves hold at most this many regions, unless their centres share a
  // lattice cell.
  static constexpr int kLeafRegions = 2;

  struct Node {
    float outer[4];  // min x-low, max x-high, min y-low, max y-high
    float inner[4];  // max x-low, min x-high, max y-low, min y-high
    int begin;       // the ranks of the node's regions: [begin, end)
    int end;
    int first_child;  // the children are nodes [first_child, first_child + children)
    int children;     // 0 for a leaf
  };
  static_assert(sizeof(Node) == 48, "an index file holds nodes as they lie in memory");

  // The grid's arrays, as an index file holds them (signature/index_file.h).
  struct Parts {
    std::span<const float> bounds;        // 4 per rank: the region's bounds
    std::span<const std::int32_t> order;  // the region id per rank
    std::span<const std::int32_t> rank;   // the rank per region id
    std::int32_t finite = 0;              // ranks [0, finite) are in the tree
    std::span<const Node> nodes;
  };

  explicit RegionGrid(const RegionTable& regions);
  // A grid over arrays it does not own (a mapped index file), which must
  // outlive it. REQUIRES: check(parts) is empty.
  explicit RegionGrid(const Parts& parts);
  RegionGrid(const RegionGrid&) = delete;
  RegionGrid& operator=(const RegionGrid&) = delete;

  // Empty when `parts` describe a grid that select() can walk safely: the
  // sizes agree, rank and order are inverse permutations, and every node's
  // ranks and children lie inside (children after their parent). Otherwise
  // what is wrong, in a few words.
  static std::string check(const Parts& parts);
  Parts parts() const { return view_; }

  int size() const { return static_cast<int>(view_.order.size()); }

  // The region id at `rank`, and the rank of region `id` (0 <= id < size()).
  int region(int rank) const { return view_.order[static_cast<std::size_t>(rank)]; }
  int rank(int id) const { return view_.rank[static_cast<std::size_t>(id)]; }

  // The tree's nodes, the root (when any region is finite) first; children
  // come after their parent.
  std::span<const Node> nodes() const { return view_.nodes; }

  // Replaces *runs by the regions that meet `query` (x-low, x-high, y-low,
  // y-high), in ascending rank order: one run per largest node all of whose
  // regions meet it (`node` set), and runs of single regions found meeting
  // one by one (`node` -1, adjacent ranks joined).
  void select(const float query[4], std::vector<RankRun>* runs) const;

  // The two tests select() makes of a node: whether `query` misses every
  // region of it (it misses the node's bounding box), and whether it meets
  // every one (the box of the tightest bounds).
  static bool misses(const Node& node, const float query[4]) {
    return query[0] > node.outer[1] || query[1] < node.outer[0] || query[2] > node.outer[3] ||
           query[3] < node.outer[2];
  }
  static bool meets_all(const Node& node, const float query[4]) {
    return query[0] <= node.inner[1] && query[1] >= node.inner[0] && query[2] <= node.inner[3] &&
           query[3] >= node.inner[2];
  }
  // select()'s two parts, appending to *runs: the runs of the regions of
  // node `node` that meet `query`, and those of the regions outside the tree
  // (after every rank of the tree).
  void select_below(int node, const float query[4], std::vector<RankRun>* runs) const {
    select_node(node, query, runs);
  }
  void select_loose(const float query[4], std::vector<RankRun>* runs) const;

  // The bytes the grid holds.
  std::size_t bytes() const;

 private:
  void fill(int index, int begin, int end, int level);
  void select_node(int node, const float query[4], std::vector<RankRun>* runs) const;
  // select_node for a node whose bounding box the query meets.
  void select_met(int node, const float query[4], std::vector<RankRun>* runs) const;
  void select_one(int rank, const float query[4], std::vector<RankRun>* runs) const;

  // The arrays of a grid built here (empty for a borrowed one).
  std::vector<float> bounds_;         // 4 per rank
  std::vector<std::uint32_t> codes_;  // per rank (finite regions only)
  std::vector<std::int32_t> order_;   // region id per rank
  std::vector<std::int32_t> rank_;    // rank per region id
  int finite_ = 0;                    // ranks [0, finite_) are in the tree
  std::vector<Node> nodes_;
  // What the queries read: the arrays above, or borrowed ones.
  Parts view_;
};

}  // namespace stsketch
