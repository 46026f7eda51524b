/*
 * Runs the tree-wide part of inserting, deleting, looking up and checking, while the nodes handle
 * what happens below the root. Entries that nodes give up land in insertion_queue or orphan_queue,
 * and the loops here send them down from the root again until the queue is empty. Changes are made
 * in loaded nodes and reach the file when those nodes are destroyed, so the root has to be
 * released before stored nodes are read. Each descent starts with start_walk and a step for the
 * root, which sets up the marks that expose a block met twice.
 */
#include "rtree/rtree.h"

#include <memory>
#include <utility>

#include "base/report.h"
#include "rtree/node_block.h"
#include "rtree/tree_check.h"

namespace stsketch {

std::string RTree::check_invariants() {
  release_root();
  TreeCheck check(*this);
  check.run();
  return check.report();
}

void RTree::load_root() {
  // A loaded root may hold changes the file lacks, so it is reused rather than read a second time.
  if (root_node == nullptr) root_node = std::make_unique<RTNode>(this, root_block);
}

void RTree::release_root() {
  // Node destructors must not throw and only keep a failed write, so the check has to follow the
  // reset.
  root_node.reset();
  throw_kept_failure();
}

void RTree::insert(std::unique_ptr<NodeEntry> entry) {
  insert_entry(std::move(entry), true);
  throw_kept_failure();
}

void RTree::insert_entry(std::unique_ptr<NodeEntry> entry, bool count_object) {
  load_root();
  data_level_reinserted_ = false;
  insertion_queue.prepend(entry->to_list_item());
  entry.reset();
  while (insertion_queue.item_count() > 0) {
    const ListItem* item = insertion_queue.first_item();
    // The message names the list by its name in the tree's first design.
    if (item == nullptr) error("RTree::insert: inconsistent list re_data_cands", true);
    auto next = std::make_unique<NodeEntry>(dims, nullptr);
    next->from_list_item(*item);
    insertion_queue.erase_current();
    std::unique_ptr<RTNode> sibling;
    // Each queued entry makes its own descent, so without fresh marks the root would count as
    // reached twice.
    start_walk();
    step_walk("RTree::insert", root_node->block, root_node->level, -1);
    if (root_node->insert(std::move(next), &sibling) != InsertOutcome::node_split) continue;

    // The root split: a new root above the old one and its sibling.
    auto grown = std::make_unique<RTNode>(this);
    grown->level = static_cast<std::int8_t>(root_node->level + 1);
    ++internal_node_count;
    auto old_root_entry = std::make_unique<NodeEntry>(dims, this);
    root_node->bounding_rect(old_root_entry->rect);
    old_root_entry->ref = root_node->block;
    // Ownership of the old root passes to its entry in the new one; root_node is null until grown
    // moves in.
    old_root_entry->loaded_child = root_node.release();
    grown->enter(std::move(old_root_entry));
    auto sibling_entry = std::make_unique<NodeEntry>(dims, this);
    sibling->bounding_rect(sibling_entry->rect);
    sibling_entry->ref = sibling->block;
    sibling_entry->loaded_child = sibling.release();
    grown->enter(std::move(sibling_entry));
    root_block = grown->block;
    root_node = std::move(grown);
    root_is_leaf = 0;
  }
  if (count_object) ++data_count;
  data_level_reinserted_ = false;
  if (!keep_internal_nodes) root_node.reset();
}

void RTree::start_walk() { start_walk(walk_); }

void RTree::step_walk(const char* operation, int block, int level, int expected_level) {
  step_walk(walk_, operation, block, level, expected_level);
}

void RTree::start_walk(SearchScratch& scratch) const {
  scratch.start_walk(file_->get_block_count());
}

void RTree::step_walk(SearchScratch& scratch, const char* operation, int block, int level,
                      int expected_level) const {
  assert(block >= 0 && static_cast<std::size_t>(block) < scratch.marked_blocks());
  if (!scratch.mark(block)) {
    formatted_error(
        "%s: tree file %s is damaged: block %d is reached a second time (a cycle, or a block "
        "with two parents)\n",
        operation, file_->get_path().c_str(), block);
  }
  if (expected_level >= 0 && level != expected_level) {
    formatted_error("%s: tree file %s is damaged: block %d holds level %d where %d is due\n",
                    operation, file_->get_path().c_str(), block, level, expected_level);
  }
}

bool RTree::delete_entry(const NodeEntry& entry) {
  load_root();
  start_walk();
  step_walk("RTree::delete_entry", root_node->block, root_node->level, -1);
  const RemoveOutcome result = root_node->remove_object(entry);
  if (result == RemoveOutcome::absent) return false;
  if (result == RemoveOutcome::dissolved) {
    error("RTree::delete_entry--The root has been deleted\n", true);
  }
  // A data node may hold a single entry, but an internal root with one child gives way to that
  // child. The child's block number is read first because the reset destroys the slots.
  if (root_node->level > 0 && root_node->entry_count == 1) {
    root_block = root_node->slots[0].ref;
    root_node.reset();  // written back; its block is abandoned
    load_root();
    --internal_node_count;
  }
  while (orphan_queue.item_count() > 0) {
    const ListItem* item = orphan_queue.first_item();
    auto orphan = std::make_unique<NodeEntry>(dims, nullptr);
    orphan->from_list_item(*item);
    orphan_queue.erase_current();
    // The objects under an orphan are already in data_count, so they are not counted again.
    insert_entry(std::move(orphan), false);
  }
  release_root();
  return true;
}

bool RTree::holds_object(const NodeEntry& entry) {
  load_root();
  start_walk();
  step_walk("RTree::holds_object", root_node->block, root_node->level, -1);
  return root_node->holds_object(entry);
}

}  // namespace stsketch
