#pragma once

#include <cassert>
#include <memory>

#include "containers/list_item.h"
#include "rtree/node_block.h"

namespace stsketch {

class RTNode;
class RTree;

// How an entry's rectangle relates to another rectangle (bounds inclusive).
enum class RectRelation : int {
  crosses = 0,  // they share at least one point, and the entry does not contain the other
  covers = 1,   // the entry's rectangle contains the other
  misses = 2,   // no point in common
};

// One slot of an R*-tree node, or a free-standing entry that a caller builds
// to insert, delete or look up an object.
//
// In a data node `ref` is the object's id; in an internal node the block of
// the child node and `rect` the bounding rectangle of the child's entries.
// An entry owns `rect` (2 * dims floats, lower then upper bound per
// dimension) and `loaded_child`. It is never copied by value: `assign` copies
// it, and the caller then clears `loaded_child` on one of the two so that
// exactly one entry owns the child.
class NodeEntry final {
 public:
  // Only for arrays of slots; each is then given its dimension with init().
  NodeEntry() = default;
  // REQUIRES: dims >= 1. `rect` is left unset; `ref` and `target_level` are 0.
  NodeEntry(int dims, RTree* tree);
  // Releases `rect` and destroys `loaded_child` (which writes it back if changed).
  ~NodeEntry() {
    if (loaded_child != nullptr || rect != inline_rect_) release();
  }
  NodeEntry(const NodeEntry&) = delete;
  NodeEntry& operator=(const NodeEntry&) = delete;

  // Gives a default-constructed entry its dimension and tree (see the
  // two-argument constructor). REQUIRES: not yet initialised.
  void init(int d, RTree* owner) {
    assert(rect == nullptr && d >= 1);
    dims = d;
    tree = owner;
    rect = d <= kInlineDims ? inline_rect_ : new float[2 * d];
  }

  // Copies ref, dims, target_level, tree, the bounds and the loaded_child
  // pointer itself (the child is not copied). REQUIRES: other.dims == dims.
  void assign(const NodeEntry& other);

  int packed_size() const { return 8 * dims + 4; }
  // Reads 8 * dims bytes of bounds, then the 4-byte ref (the node block layout).
  void read_from(const char* buffer) {
    node_block::read_rect(buffer, dims, rect);
    ref = node_block::read_ref(buffer, dims);
  }
  void write_to(char* buffer) const {
    for (int i = 0; i < 2 * dims; ++i) node_block::write_float(buffer + 4 * i, rect[i]);
    node_block::write_int32(buffer + 8 * dims, ref);
  }

  // covers when `rect` contains r, else crosses when they share a point, else
  // misses. r has 2 * dims bounds.
  RectRelation relation_to(const float* r) const;

  // Same ref and dims, and every bound within 1e-8 of the other's (a NaN
  // bound matches nothing).
  bool matches(const NodeEntry& other) const;

  // Loads the node in block `ref` of `tree` unless it is loaded already, and
  // returns it; the entry keeps ownership. REQUIRES: tree set.
  RTNode* open_child();
  // Destroys the loaded child, if any (written back if changed).
  void close_child() {
    if (loaded_child != nullptr) destroy_child();
  }

  // A new item with ref, target_level and the bounds of this entry.
  std::unique_ptr<ListItem> to_list_item() const;
  // Takes ref, dims, target_level and the bounds from `item`; clears tree and
  // loaded_child. REQUIRES: item.dims == dims and no loaded child.
  void from_list_item(const ListItem& item);

  // True when radius² (single precision) minus the squared distance from
  // `point` to `rect` is below 1e-8.
  bool outside_radius(const float* point, float radius) const;

  int ref = 0;
  // 2 * dims floats: the inline buffer for up to kInlineDims dimensions, else
  // an owned array.
  float* rect = nullptr;
  int dims = 0;
  int target_level = 0;            // level of the node that insertion is to place the entry in
  RTree* tree = nullptr;           // not owned; none for a free-standing entry
  RTNode* loaded_child = nullptr;  // owned; the child once loaded through this entry

 private:
  // The destructor's work when there is a child or an owned array.
  void release();
  // Deletes loaded_child and clears it.
  void destroy_child();

  // Up to this many dimensions the bounds live inside the entry: a node's
  // slots then need no allocation each.
  static constexpr int kInlineDims = 4;
  float inline_rect_[2 * kInlineDims];
};

}  // namespace stsketch
