#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rtree/node_entry.h"

namespace stsketch {

class LinList;
class RTree;

// The result of RTNode::insert.
enum class InsertOutcome : int {
  node_split = 0,        // the node split: the caller takes in the new node
  entries_requeued = 1,  // forced reinsertion moved entries into the tree's insertion queue
  entry_placed = 2,      // placed; only rectangles above need updating
};

// The result of RTNode::remove_object.
enum class RemoveOutcome : int {
  absent = 0,     // the object is not in this subtree
  removed = 1,    // removed, and this node stays
  dissolved = 2,  // removed, and this node fell below the minimum fill: its entries
                  // are queued in the tree's orphan queue and the parent drops its slot
};

// One R*-tree node, held in one data block of the tree's block file (the
// layout is in rtree/node_block.h). Level 0 is a data node whose slots hold
// objects; a node of level L > 0 holds one slot per child of level L - 1.
//
// A node lives only within one tree operation. It owns its slots, and each
// slot owns the child loaded through it, so a node owns every node loaded
// below it. Destroying a node writes it back first when `modified`, then
// destroys the loaded children in slot order.
//
// Not copyable.
class RTNode {
 public:
  // A new, empty node in a block appended to the tree's block file. The
  // caller sets `level` at once.
  explicit RTNode(RTree* tree);
  // The node stored in `block`, read through the tree's cache if it has one.
  // A stored level or entry count out of range throws (stsketch::Error).
  RTNode(RTree* tree, int block);
  ~RTNode();
  RTNode(const RTNode&) = delete;
  RTNode& operator=(const RTNode&) = delete;

  // Decode and encode the node block (B bytes). write_to leaves the bytes
  // behind the last entry as they are in the buffer.
  void read_from(const char* buffer);
  void write_to(char* buffer) const;

  // Ends the process, naming the block, when a stored level or entry count
  // would lead a reader past the slots (a level below 0, a count below 0 or
  // above max_entries).
  static void check_stored(int block, int level, int entry_count, int max_entries);

  // Writes the bounding box of the used slots into `out` (2 * dims floats).
  // REQUIRES: entry_count >= 1.
  void bounding_rect(float* out) const;

  // The slot of this internal node that an entry with rectangle r descends
  // into: a slot that contains r (the smallest by area), else the least
  // overlap enlargement (at level 1), area enlargement and area, the first
  // slot on a full tie. REQUIRES: level >= 1, entry_count >= 1.
  int choose_subtree(const float* r);

  // Appends `entry` to the used slots; the slot takes over its loaded child.
  void enter(std::unique_ptr<NodeEntry> entry);

  // Inserts `entry` into this node's subtree: down to a node of its
  // target_level, where it may cause a forced reinsertion (data nodes other
  // than the root, once per tree insertion) or a split. On node_split the new
  // node is stored in *new_node, and the caller owns it.
  InsertOutcome insert(std::unique_ptr<NodeEntry> entry, std::unique_ptr<RTNode>* new_node);

  // Divides the used slots between this node (the first group) and
  // `new_node`, an empty node of the same level, by the R* rule.
  void split_into(RTNode* new_node);

  // The R* split of the rectangles rects[0 .. n-1]: fills `order` with the n
  // positions, the first group first, and returns the size of the first group.
  int plan_split(const float* const* rects, int n, std::vector<int>* order) const;

  // Removes the first object that matches `entry` from this subtree.
  RemoveOutcome remove_object(const NodeEntry& entry);
  // True when some data node of this subtree holds an object matching `entry`.
  bool holds_object(const NodeEntry& entry);
  // The number of objects in this subtree, in a walk of its own: a looping
  // or misplaced child reference throws (stsketch::Error) as in every walk.
  int count_objects();

  // Prints "level L  Block: N" and the first four bounds of each used slot.
  void print() const;

  std::int8_t level = 0;               // 0 for a data node; a parent's level is its children's + 1
  int block = 0;                       // the node's data block in the tree's block file
  int entry_count = 0;                 // slots 0 .. entry_count - 1 are in use
  std::unique_ptr<NodeEntry[]> slots;  // max_entries slots, each with dims and tree
  bool modified = false;               // the block must be rewritten when the node is destroyed
  int max_entries = 0;                 // the number of slots, from the block length and dims
  int dims = 0;
  RTree* tree = nullptr;  // not owned

 private:
  // Loads the child of slot i and marks it in the tree's current walk, which
  // stops the process, naming `operation`, when the child was reached before
  // in the walk (a cycle or a shared block) or its level is not this node's
  // minus one. REQUIRES: level > 0, a walk started by the tree's operation.
  RTNode* visit_child(int i, const char* operation);
  // A fresh array of max_entries initialised slots, or a spare one of the
  // tree's made as fresh.
  std::unique_ptr<NodeEntry[]> make_slots() const;
  // Destroys the loaded children of `old` in slot order and gives the array
  // to the tree's spares.
  void recycle(std::unique_ptr<NodeEntry[]> old) const;
  // Forced reinsertion: keeps the entries nearest to the node's centre and
  // queues the others in the tree's insertion queue.
  InsertOutcome reinsert_farthest();
  // Splits this node into itself and a new node of the same level.
  InsertOutcome split_off(std::unique_ptr<RTNode>* new_node);
  // Moves slots i + 1 .. entry_count - 1 down by one place.
  void close_gap(int i);
  // Queues the remaining entries in the tree's orphan queue at `target_level`.
  void queue_orphans(int target_level);
  // count_objects within its walk.
  int count_below();
  // The entry count below which a node other than the root is dissolved.
  int minimum_fill() const;
};

}  // namespace stsketch
