#pragma once

#include <string>
#include <vector>

namespace stsketch {

class RTree;

// Checks a stored tree against the invariants every tree file keeps: parent
// rectangles are exact bounding boxes of their children, levels fall by one
// per step down to data nodes at level 0, every node holds at most
// max_entries - 2 entries (and every node but the root at least one), no
// block is reached twice, and the counters equal what the reachable nodes
// hold.
//
// Like a database's integrity check it does not stop at the first problem: it
// walks everything it can reach and collects one line per problem, in the
// order of a depth-first walk in slot order, up to kMaxProblems. It does not
// descend below a block that is outside the file, reached a second time, at
// the wrong level or with an unreadable count, so a damaged file cannot make
// it loop. Reads nodes through the tree (and its cache, if any); changes
// nothing.
class TreeCheck {
 public:
  // The number of problems after which the walk stops.
  static constexpr int kMaxProblems = 100;

  // REQUIRES: the tree holds no loaded node (RTree::check_invariants
  // releases its root first).
  explicit TreeCheck(RTree& tree) : tree_(tree) {}

  // Walks the tree from its root block.
  void run();

  const std::vector<std::string>& problems() const { return problems_; }
  // "" for a sound tree, else the problems, one a line (no final newline).
  std::string report() const;

 private:
  // Checks the node in `block`, expected at `level` (-1: any, for the root)
  // with the bounding box `parent_rect` (null for the root), then its children.
  void check_node(int block, int level, const float* parent_rect);
  __attribute__((format(printf, 2, 3))) void add(const char* format, ...);
  bool full() const { return static_cast<int>(problems_.size()) >= kMaxProblems; }

  RTree& tree_;
  std::vector<bool> seen_;
  int objects_ = 0;
  int data_nodes_ = 0;
  int internal_nodes_ = 0;
  std::vector<std::string> problems_;
};

}  // namespace stsketch
