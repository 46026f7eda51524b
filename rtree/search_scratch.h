#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "containers/min_heap.h"
#include "containers/split_min_heap.h"

namespace stsketch {

// The working state of one tree query at a time: the best-first queues, the
// walk marks that catch damaged child references (RTree::step_walk), and a
// node buffer for reads through a cache.
//
// A tree owns one for its own queries. A thread that queries a tree while
// other threads query it too brings its own (RTree::make_scratch). Not
// copyable: it owns its buffers.
// A node a depth-first walk has still to visit, at the level it is due.
struct PendingNode {
  int block = 0;
  int level = 0;
};

class SearchScratch {
 public:
  // Queues of `heap_capacity` items, set up without the "heap size=" line
  // that MinHeap::set_capacity prints, and a node buffer of `block_length`
  // bytes. REQUIRES: heap_capacity >= 0, block_length >= 0.
  SearchScratch(int heap_capacity, int block_length);
  SearchScratch(const SearchScratch&) = delete;
  SearchScratch& operator=(const SearchScratch&) = delete;

  // Starts a new walk over a file of `block_count` blocks: no block is marked.
  void start_walk(int block_count) {
    const auto blocks = static_cast<std::size_t>(block_count);
    if (walk_marks_.size() < blocks) walk_marks_.resize(blocks, 0);
    if (++walk_ == 0) {  // the numbers wrapped around: forget the old marks
      std::fill(walk_marks_.begin(), walk_marks_.end(), 0);
      walk_ = 1;
    }
  }

  // Marks `block` as reached in the current walk; false when it already was.
  // REQUIRES: 0 <= block < the block count of the current walk.
  bool mark(int block) {
    std::uint32_t& last = walk_marks_[static_cast<std::size_t>(block)];
    if (last == walk_) return false;
    last = walk_;
    return true;
  }

  // The number of blocks the walk marks cover.
  std::size_t marked_blocks() const { return walk_marks_.size(); }

  MinHeap heap;        // the queue; empty between queries
  SplitMinHeap queue;  // the nearest search's queue on the mapping; empty between queries
  std::vector<char> node_buffer;     // B bytes: node reads through a cache without slots
  std::vector<PendingNode> pending;  // the range queries' stack of nodes to visit
  std::vector<float> keys;           // the nearest search's keys of one node's children
  std::vector<int> refs;             // and their refs
  // The nearest search on the mapping: per level, the block of the node that
  // its first descent reached at that level (-1 for none) and that node's
  // keys, max_entries a level, so that the search computes them once.
  std::vector<int> path_blocks;
  std::vector<float> path_keys;

 private:
  std::vector<std::uint32_t> walk_marks_;  // per block: the number of the last walk that reached it
  std::uint32_t walk_ = 0;                 // the number of the current walk; marks start at 0
};

}  // namespace stsketch
