/*
 * Carries an entry's data between slots and list items, tests its rectangle against other
 * rectangles, and loads or deletes the child node it owns. Bounds are copied value by value into
 * the receiver's existing buffer, so init() must have run first. The raw loaded_child pointer is
 * the ownership state that these methods and the destructor share.
 */
#include "rtree/node_entry.h"

#include <cassert>
#include <cmath>

#include "geometry/rect_geometry.h"
#include "rtree/node_block.h"
#include "rtree/rt_node.h"

namespace stsketch {

namespace {

// Two bounds are the same when they differ by at most this much, measured in
// double precision: the tolerance with which an object is recognised.
constexpr double kMatchTolerance = 1e-8;

}  // namespace

NodeEntry::NodeEntry(int dims, RTree* tree) { init(dims, tree); }

// Leaves both pointers dangling, so it suits only the destructor.
void NodeEntry::release() {
  delete loaded_child;
  if (rect != inline_rect_) delete[] rect;
}

// The receiver must hold no child, as its pointer is overwritten without a delete.
void NodeEntry::assign(const NodeEntry& other) {
  assert(other.dims == dims);
  ref = other.ref;
  dims = other.dims;
  target_level = other.target_level;
  tree = other.tree;
  for (int i = 0; i < 2 * dims; ++i) rect[i] = other.rect[i];
  loaded_child = other.loaded_child;
}

// Containment needs every dimension, while one separated dimension is enough for a miss. A NaN
// bound fails both tests and gives misses.
RectRelation NodeEntry::relation_to(const float* r) const {
  bool covers = true;
  for (int i = 0; i < dims; ++i) {
    if (!(rect[2 * i] <= r[2 * i] && r[2 * i + 1] <= rect[2 * i + 1])) {
      covers = false;
      break;
    }
  }
  if (covers) return RectRelation::covers;
  for (int i = 0; i < dims; ++i) {
    if (!(r[2 * i] <= rect[2 * i + 1] && r[2 * i + 1] >= rect[2 * i])) {
      return RectRelation::misses;
    }
  }
  return RectRelation::crosses;
}

// Infinite bounds never match either, since their difference is NaN or infinite.
bool NodeEntry::matches(const NodeEntry& other) const {
  if (ref != other.ref || dims != other.dims) return false;
  for (int i = 0; i < 2 * dims; ++i) {
    const double difference =
        std::fabs(static_cast<double>(rect[i]) - static_cast<double>(other.rect[i]));
    // Written so that a NaN difference (a NaN bound on either side) is no match.
    if (!(difference <= kMatchTolerance)) return false;
  }
  return true;
}

// Later calls return the same node, even if ref has changed since.
RTNode* NodeEntry::open_child() {
  assert(tree != nullptr);
  if (loaded_child == nullptr) loaded_child = new RTNode(tree, ref);
  return loaded_child;
}

// Clearing the pointer keeps the destructor from deleting the node again.
void NodeEntry::destroy_child() {
  delete loaded_child;
  loaded_child = nullptr;
}

std::unique_ptr<ListItem> NodeEntry::to_list_item() const {
  auto item = std::make_unique<ListItem>(dims);
  item->ref = ref;
  item->target_level = target_level;
  for (int i = 0; i < 2 * dims; ++i) item->rect[i] = rect[i];
  return item;
}

// With tree cleared, open_child() asserts until a tree is set.
void NodeEntry::from_list_item(const ListItem& item) {
  assert(item.dims == dims && loaded_child == nullptr);
  ref = item.ref;
  dims = item.dims;
  target_level = item.target_level;
  for (int i = 0; i < 2 * dims; ++i) rect[i] = item.rect[i];
  tree = nullptr;
  loaded_child = nullptr;
}

bool NodeEntry::outside_radius(const float* point, float radius) const {
  return mbr_outside_circle(dims, rect, point, radius);
}

}  // namespace stsketch
