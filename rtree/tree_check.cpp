/*
 * Recursively walks a stored tree and gathers its faults as text. The entry point clears the state
 * of an earlier walk, descends from the root block, and then compares the tallies of that descent
 * with the tree's own counters. The recursion shares the seen marks, the tallies and the problem
 * list, and hands each child the level and rectangle its parent expects. A node that is refused
 * adds nothing to the tallies, so one damaged node can also cause a counter mismatch.
 */
#include "rtree/tree_check.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "rtree/node_block.h"
#include "rtree/rstar_parameters.h"
#include "rtree/rtree.h"

namespace stsketch {

void TreeCheck::run() {
  seen_.assign(static_cast<std::size_t>(tree_.block_file().get_block_count()), false);
  objects_ = 0;
  data_nodes_ = 0;
  internal_nodes_ = 0;
  problems_.clear();
  check_node(tree_.root_block_number(), -1, nullptr);
  // A walk cut short by a full list leaves partial tallies, and comparing those would report a
  // mismatch that may not exist.
  if (full()) return;
  if (objects_ != tree_.object_count() || data_nodes_ != tree_.data_nodes() ||
      internal_nodes_ != tree_.internal_nodes()) {
    add("the nodes hold %d objects in %d data and %d internal nodes, the counters say %d, %d "
        "and %d",
        objects_, data_nodes_, internal_nodes_, tree_.object_count(), tree_.data_nodes(),
        tree_.internal_nodes());
  }
}

std::string TreeCheck::report() const {
  std::string text;
  for (const std::string& problem : problems_) {
    if (!text.empty()) text += '\n';
    text += problem;
  }
  return text;
}

void TreeCheck::add(const char* format, ...) {
  // Longer messages are cut to 255 characters, since vsnprintf keeps room for the terminator.
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  problems_.emplace_back(text);
}

void TreeCheck::check_node(int block, int level, const float* parent_rect) {
  if (full()) return;
  const int blocks = tree_.block_file().get_block_count();
  if (block < 0 || block >= blocks) {
    add("block %d is outside the file of %d blocks", block, blocks);
    return;
  }
  if (seen_[block]) {
    add("block %d is reached twice", block);
    return;
  }
  seen_[block] = true;
  const int dims = tree_.dimensions();
  const int max_entries = tree_.max_entries();
  const char* bytes = tree_.node_bytes(block);
  const int node_level = node_block::read_level(bytes);
  const int count = node_block::read_entry_count(bytes);
  // Must come before the decoding below, which sizes its vectors and its reads of the block by
  // this count.
  if (node_level < 0 || count < 0 || count > max_entries) {
    add("block %d holds level %d and %d entries; a node has a level of 0 or more and 0 to %d "
        "entries",
        block, node_level, count, max_entries);
    return;
  }
  if (level >= 0 && node_level != level) {
    add("block %d has level %d where %d is due", block, node_level, level);
    return;
  }
  // Such a count still fits the node's slots, so the entries can be decoded and the walk goes on.
  if (count > most_entries_at_rest(max_entries)) {
    add("block %d holds %d entries, more than %d", block, count, most_entries_at_rest(max_entries));
  }
  // Decoded before any child is read: a read through the cache reuses the buffer.
  std::vector<float> rects(static_cast<std::size_t>(count) * 2 * dims);
  std::vector<int> refs(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    const char* entry = node_block::entry_at(bytes, k, dims);
    node_block::read_rect(entry, dims, &rects[static_cast<std::size_t>(k) * 2 * dims]);
    refs[k] = node_block::read_ref(entry, dims);
  }
  if (parent_rect != nullptr) {
    // Only a root may be empty; a child without entries has no first rectangle to start the box
    // from.
    if (count == 0) {
      add("block %d is a child without entries", block);
    } else {
      std::vector<float> box(rects.begin(), rects.begin() + 2 * dims);
      for (int k = 1; k < count; ++k) {
        const float* r = &rects[static_cast<std::size_t>(k) * 2 * dims];
        for (int i = 0; i < dims; ++i) {
          if (r[2 * i] < box[2 * i]) box[2 * i] = r[2 * i];
          if (r[2 * i + 1] > box[2 * i + 1]) box[2 * i + 1] = r[2 * i + 1];
        }
      }
      // Compared exactly, without tolerance: children spanning 0 to 3 and 2 to 9 need a parent
      // span of exactly 0 to 9.
      if (!std::equal(box.begin(), box.end(), parent_rect)) {
        add("block %d: its parent's rectangle is not its bounding box", block);
      }
    }
  }
  if (node_level == 0) {
    objects_ += count;
    ++data_nodes_;
    return;
  }
  ++internal_nodes_;
  for (int k = 0; k < count && !full(); ++k) {
    // The rectangle pointer stays valid during the recursion because each call owns its vectors.
    check_node(refs[k], node_level - 1, &rects[static_cast<std::size_t>(k) * 2 * dims]);
  }
}

}  // namespace stsketch
