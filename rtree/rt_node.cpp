#include "rtree/rt_node.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "base/report.h"
#include "base/text_sink.h"
#include "geometry/rect_geometry.h"
#include "rtree/node_block.h"
#include "rtree/rstar_parameters.h"
#include "rtree/rtree.h"

namespace stsketch {

RTNode::RTNode(RTree* owner)
    : entry_count(0),
      modified(true),
      max_entries(owner->max_entries()),
      dims(owner->dimensions()),
      tree(owner) {
  slots = make_slots();
  // Appended directly to the block file, also when the tree has a cache: the
  // node's contents are written when it is destroyed.
  block = owner->add_node_block();
}

RTNode::RTNode(RTree* owner, int block_number)
    : block(block_number),
      modified(false),
      max_entries(owner->max_entries()),
      dims(owner->dimensions()),
      tree(owner) {
  slots = make_slots();
  read_from(owner->node_bytes(block_number));
}

RTNode::~RTNode() {
  // A node destroyed while a stop unwinds is not written: the file stays as
  // the stop found it.
  if (modified && std::uncaught_exceptions() == 0) {
    // The bytes behind the last entry are zeros, as in a fresh block.
    std::vector<char>& buffer = tree->store_buffer();
    write_to(buffer.data());
    const std::size_t used = node_block::kHeaderSize +
                             static_cast<std::size_t>(entry_count) * node_block::entry_size(dims);
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(used), buffer.end(), 0);
    tree->store_node_block_from_destructor(buffer.data(), block);
  }
  // The loaded children go after this node, in slot order (an array's
  // elements would be destroyed last to first).
  recycle(std::move(slots));
}

std::unique_ptr<NodeEntry[]> RTNode::make_slots() const {
  std::unique_ptr<NodeEntry[]> spare = tree->take_slots();
  if (spare != nullptr) {
    // As fresh as a new array: ref and target_level 0, no loaded child.
    for (int i = 0; i < max_entries; ++i) {
      spare[i].ref = 0;
      spare[i].target_level = 0;
      spare[i].tree = tree;
    }
    return spare;
  }
  auto fresh = std::make_unique<NodeEntry[]>(max_entries);
  for (int i = 0; i < max_entries; ++i) fresh[i].init(dims, tree);
  return fresh;
}

void RTNode::recycle(std::unique_ptr<NodeEntry[]> old) const {
  for (int i = 0; i < max_entries; ++i) old[i].close_child();
  tree->give_slots(std::move(old));
}

void RTNode::bounding_rect(float* out) const {
  assert(entry_count >= 1);
  if (dims == 2) {
    // The same comparisons held in registers: a smaller lower or a larger
    // upper bound replaces the one so far, so the first of equal ones stays.
    const float* first = slots[0].rect;
    float x_low = first[0];
    float x_high = first[1];
    float y_low = first[2];
    float y_high = first[3];
    for (int k = 1; k < entry_count; ++k) {
      const float* r = slots[k].rect;
      x_low = r[0] < x_low ? r[0] : x_low;
      x_high = r[1] > x_high ? r[1] : x_high;
      y_low = r[2] < y_low ? r[2] : y_low;
      y_high = r[3] > y_high ? r[3] : y_high;
    }
    out[0] = x_low;
    out[1] = x_high;
    out[2] = y_low;
    out[3] = y_high;
    return;
  }
  for (int i = 0; i < 2 * dims; ++i) out[i] = slots[0].rect[i];
  for (int k = 1; k < entry_count; ++k) {
    const float* r = slots[k].rect;
    for (int i = 0; i < dims; ++i) {
      if (r[2 * i] < out[2 * i]) out[2 * i] = r[2 * i];
      if (r[2 * i + 1] > out[2 * i + 1]) out[2 * i + 1] = r[2 * i + 1];
    }
  }
}

void RTNode::enter(std::unique_ptr<NodeEntry> entry) {
  if (entry_count > max_entries - 1) error("RTNode::enter: called, but node is full", true);
  NodeEntry& slot = slots[entry_count];
  slot.assign(*entry);
  slot.tree = tree;
  ++entry_count;
  modified = true;
  entry->loaded_child = nullptr;  // the slot owns it now
}

InsertOutcome RTNode::insert(std::unique_ptr<NodeEntry> entry, std::unique_ptr<RTNode>* new_node) {
  const int split_at = overflow_count(max_entries);
  if (level > 0 && level > entry->target_level) {
    const int j = choose_subtree(entry->rect);
    RTNode* child = visit_child(j, "RTree::insert");
    std::unique_ptr<RTNode> sibling;
    const InsertOutcome result = child->insert(std::move(entry), &sibling);
    child->bounding_rect(slots[j].rect);
    // A data node is written back at once; an internal child stays loaded
    // when the tree keeps its internal nodes (see RTree::keep_internal_nodes).
    if (child->level == 0 || !tree->keeps_internal_nodes()) slots[j].close_child();
    if (result != InsertOutcome::node_split) {
      modified = true;
      return result;
    }
    if (entry_count == max_entries) error("RTNode::insert: maximum capacity violation", true);
    auto sibling_entry = std::make_unique<NodeEntry>(dims, tree);
    sibling->bounding_rect(sibling_entry->rect);
    sibling_entry->ref = sibling->block;
    sibling.reset();
    enter(std::move(sibling_entry));
    if (entry_count != split_at) {
      modified = true;
      return InsertOutcome::entry_placed;
    }
    return split_off(new_node);
  }
  if (level > 0) {
    enter(std::move(entry));
    if (entry_count != split_at) {
      modified = true;
      return InsertOutcome::entry_placed;
    }
    return split_off(new_node);
  }

  // The message names the data node class of the tree's first design; kept as it stands.
  if (entry_count == max_entries) error("RTDataNode::insert: maximum capacity violation", true);
  enter(std::move(entry));
  modified = true;
  if (entry_count != split_at) return InsertOutcome::entry_placed;
  if (tree->data_level_reinserted() || tree->root_is_data_node()) return split_off(new_node);
  return reinsert_farthest();
}

RTNode* RTNode::visit_child(int i, const char* operation) {
  RTNode* child = slots[i].open_child();
  tree->step_walk(operation, child->block, child->level, level - 1);
  return child;
}

bool RTNode::holds_object(const NodeEntry& entry) {
  if (level == 0) {
    for (int i = 0; i < entry_count; ++i) {
      if (slots[i].matches(entry)) return true;
    }
    return false;
  }
  for (int i = 0; i < entry_count; ++i) {
    if (!mbr_intersects(dims, slots[i].rect, entry.rect)) continue;
    const bool found = visit_child(i, "RTree::holds_object")->holds_object(entry);
    slots[i].close_child();
    if (found) return true;
  }
  return false;
}

int RTNode::count_objects() {
  tree->start_walk();
  tree->step_walk("RTree::count_objects", block, level, -1);
  return count_below();
}

int RTNode::count_below() {
  if (level == 0) return entry_count;
  int count = 0;
  for (int i = 0; i < entry_count; ++i) {
    count += visit_child(i, "RTree::count_objects")->count_below();
    slots[i].close_child();
  }
  return count;
}

void RTNode::print() const {
  sayf("level %d  Block: %d\n", level, block);
  for (int i = 0; i < entry_count; ++i) {
    const float* r = slots[i].rect;
    sayf("(%4.1lf, %4.1lf, %4.1lf, %4.1lf)\n", static_cast<double>(r[0]), static_cast<double>(r[1]),
         static_cast<double>(r[2]), static_cast<double>(r[3]));
  }
}

}  // namespace stsketch
