// The removal of an object: found by a depth-first walk over the slots that
// meet its rectangle; a node other than the root that falls below the minimum
// fill is dissolved, its entries queued for reinsertion.

#include <cmath>
#include <memory>

#include "geometry/rect_geometry.h"
#include "rtree/rstar_parameters.h"
#include "rtree/rt_node.h"
#include "rtree/rtree.h"

namespace stsketch {

int RTNode::minimum_fill() const { return static_cast<int>(std::ceil(kMinimumFill * max_entries)); }

void RTNode::close_gap(int i) {
  for (int k = i + 1; k < entry_count; ++k) slots[k - 1].assign(slots[k]);
}

void RTNode::queue_orphans(int target_level) {
  for (int k = 0; k < entry_count; ++k) {
    std::unique_ptr<ListItem> item = slots[k].to_list_item();
    item->target_level = target_level;
    tree->queue_orphan(std::move(item));
  }
}

RemoveOutcome RTNode::remove_object(const NodeEntry& entry) {
  const bool is_root = tree->is_root(this);
  if (level == 0) {
    int i = 0;
    while (i < entry_count && !slots[i].matches(entry)) ++i;
    if (i == entry_count) return RemoveOutcome::absent;
    tree->count_removed_object();
    close_gap(i);
    --entry_count;
    modified = true;
    if (is_root) return RemoveOutcome::removed;
    if (entry_count < minimum_fill()) {
      queue_orphans(0);
      tree->count_node(0, -1);
      return RemoveOutcome::dissolved;
    }
    return RemoveOutcome::removed;
  }

  for (int i = 0; i < entry_count; ++i) {
    if (!mbr_intersects(dims, slots[i].rect, entry.rect)) continue;
    RTNode* child = visit_child(i, "RTree::delete_entry");
    const RemoveOutcome result = child->remove_object(entry);
    if (result == RemoveOutcome::absent) continue;  // the child stays loaded, unchanged
    if (result == RemoveOutcome::removed) {
      child->bounding_rect(slots[i].rect);
      modified = true;
      slots[i].close_child();
      return RemoveOutcome::removed;
    }
    // The child was dissolved: it is written back, and its block abandoned.
    slots[i].close_child();
    close_gap(i);
    for (int k = entry_count - 1; k < max_entries; ++k) slots[k].loaded_child = nullptr;
    --entry_count;
    modified = true;
    if (is_root) return RemoveOutcome::removed;
    if (entry_count < minimum_fill()) {
      queue_orphans(level);
      tree->count_node(level, -1);
      return RemoveOutcome::dissolved;
    }
    return RemoveOutcome::removed;
  }
  return RemoveOutcome::absent;
}

}  // namespace stsketch
