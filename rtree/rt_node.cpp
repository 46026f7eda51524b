#include "rtree/rt_node.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

#include "base/report.h"
#include "base/text_sink.h"
#include "containers/lin_list.h"
#include "geometry/rect_geometry.h"
#include "rtree/node_block.h"
#include "rtree/rtree.h"

namespace stsketch {

namespace {

// The share of a data node's entries that forced reinsertion moves out.
constexpr double kReinsertShare = 0.3;
// The minimum share of entries in each group of a split, and of slots in a
// node other than the root after a deletion.
constexpr double kMinimumFill = 0.4;

// A rectangle's sort key and its position (slot) before the sort.
struct Keyed {
  float key;
  int index;
};

// Sorts `keyed` by `compare` of the keys, ordering equal keys by `index`,
// ascending (their slot order). The standard sort leaves equal keys in an
// order of its own that differs between libraries; breaking ties by slot
// makes the same input give the same tree on every platform. Forced
// reinsertion (compare_keys of the centre distances, as
// compare_center_distance) and the split (sign_of_difference of the
// bounds, as compare_lower_bound and compare_upper_bound) sort only
// through here, their keys computed once per rectangle.
template <typename Compare>
void sort_keyed(std::vector<Keyed>* keyed, Compare compare) {
  std::sort(keyed->begin(), keyed->end(), [compare](const Keyed& a, const Keyed& b) {
    const int c = compare(a.key, b.key);
    if (c != 0) return c < 0;
    return a.index < b.index;
  });
}

// The rectangles rects[0 .. n-1] sorted by the bound at `bound` (2 * axis
// for the lower, 2 * axis + 1 for the upper bound along axis).
void sorted_by_bound(const float* const* rects, int n, int bound, std::vector<Keyed>* sorted) {
  sorted->resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) (*sorted)[i] = Keyed{rects[i][bound], i};
  sort_keyed(sorted, [](float a, float b) { return sign_of_difference(a, b); });
}

// The bounding boxes of the first t and of the last n - t rectangles of
// `sorted` for every t in 0 .. n: prefix[w * t ...] and suffix[w * t ...],
// w = 2 * dims. Each starts from the empty box (1e20, -1e20) in every
// dimension. The prefixes grow as a box that takes the rectangles in order
// grows: a smaller lower (larger upper) bound replaces the one so far. The
// suffixes take the rectangles from the last one back, where an equal bound
// replaces too, so that each keeps the bound of its first rectangle in
// order among equal ones (-0.0f or +0.0f), as a box taken in order does.
void group_boxes(const float* const* rects, const std::vector<Keyed>& sorted, int dims,
                 std::vector<float>* prefix, std::vector<float>* suffix) {
  const int n = static_cast<int>(sorted.size());
  const std::size_t w = 2 * static_cast<std::size_t>(dims);
  prefix->resize(w * (n + 1));
  suffix->resize(w * (n + 1));
  float* before = prefix->data();
  float* after = suffix->data() + w * n;
  for (int i = 0; i < dims; ++i) {
    before[2 * i] = after[2 * i] = kHuge;
    before[2 * i + 1] = after[2 * i + 1] = -kHuge;
  }
  for (int t = 0; t < n; ++t) {
    const float* bounds = rects[sorted[t].index];
    float* next = before + w;
    for (int i = 0; i < dims; ++i) {
      next[2 * i] = bounds[2 * i] < before[2 * i] ? bounds[2 * i] : before[2 * i];
      next[2 * i + 1] =
          bounds[2 * i + 1] > before[2 * i + 1] ? bounds[2 * i + 1] : before[2 * i + 1];
    }
    before = next;
  }
  for (int t = n - 1; t >= 0; --t) {
    const float* bounds = rects[sorted[t].index];
    float* next = after - w;
    for (int i = 0; i < dims; ++i) {
      next[2 * i] = bounds[2 * i] <= after[2 * i] ? bounds[2 * i] : after[2 * i];
      next[2 * i + 1] =
          bounds[2 * i + 1] >= after[2 * i + 1] ? bounds[2 * i + 1] : after[2 * i + 1];
    }
    after = next;
  }
}

// Up to this many dimensions choose_subtree keeps its union on the stack.
constexpr int kTameDims = 8;

// Coordinates of at most this magnitude have finite differences.
constexpr float kTameBound = 1e37f;

// True when the `count` rectangles at `rects` (2 * dims floats each) are tame:
// finite, of magnitude at most kTameBound, lower bound at most the upper
// bound. Then mbr_overlap_area of two tame rectangles that are disjoint in
// some dimension is exactly +0.0f: that dimension sets the product to 0.0f,
// and every other factor is a finite extent of at least 0. Sums of such
// overlaps start at +0.0f and never become -0.0f, so adding +0.0f leaves
// them unchanged, bit for bit.
bool all_tame(const float* rects, int count, int dims) {
  for (int k = 0; k < count; ++k) {
    const float* r = rects + 2 * dims * k;
    for (int i = 0; i < dims; ++i) {
      const float low = r[2 * i];
      const float high = r[2 * i + 1];
      if (!(low >= -kTameBound && high <= kTameBound && low <= high)) return false;
    }
  }
  return true;
}

// mbr_overlap_area(2, a, b) of two tame 2-d rectangles that share a point,
// but for the sign of a zero result, which no sum of overlaps shows (see
// all_tame): then in each dimension its four cases all take the smaller
// upper bound minus the larger lower bound, and the product starts as 1.0f
// times the first extent, which is that extent.
inline float meeting_overlap(const float* a, const float* b) {
  const float x = std::min(a[1], b[1]) - std::max(a[0], b[0]);
  const float y = std::min(a[3], b[3]) - std::max(a[2], b[2]);
  return x * y;
}

// True when `outer` contains `inner` (both 2 * dims floats), bounds
// inclusive: NodeEntry::relation_to's test for covers, without branches in
// two dimensions.
inline bool contains(const float* outer, const float* inner, int dims) {
  if (dims == 2) {
    return (outer[0] <= inner[0]) & (inner[1] <= outer[1]) & (outer[2] <= inner[2]) &
           (inner[3] <= outer[3]);
  }
  for (int i = 0; i < dims; ++i) {
    if (!(outer[2 * i] <= inner[2 * i] && inner[2 * i + 1] <= outer[2 * i + 1])) return false;
  }
  return true;
}

// Four floats at once, and the masks of comparing them (-1 for true, 0 for
// false in each lane), as the compiler's vector extensions give them.
using Group = float __attribute__((vector_size(16)));
using GroupMask = std::int32_t __attribute__((vector_size(16)));

inline Group group_at(const std::vector<float>& floats, std::size_t at) {
  Group group;
  std::memcpy(&group, &floats[at], sizeof group);
  return group;
}

// A slot of choose_subtree's search at level 1 in the order of its
// enlargement and area.
struct Candidate {
  float enlargement;
  float area;
  int slot;
};

// True when r and the `count` slots are tame (see all_tame) and small enough
// that no overlap sum over the slots, no area and no enlargement reaches
// 1e19, below kHuge: count extents of at most twice the largest magnitude,
// raised to the dims-th power, with room for rounding.
bool bounded(const float* r, const NodeEntry* slots, int count, int dims) {
  float largest = 0.0f;
  for (int i = 0; i < 2 * dims; ++i) largest = std::max(largest, std::fabs(r[i]));
  for (int k = 0; k < count; ++k) {
    for (int i = 0; i < 2 * dims; ++i) largest = std::max(largest, std::fabs(slots[k].rect[i]));
  }
  return std::pow(2.0 * static_cast<double>(largest), dims) * (count + 1) < 1e19;
}

bool all_tame(const NodeEntry* slots, int count) {
  for (int k = 0; k < count; ++k) {
    if (!all_tame(slots[k].rect, 1, slots[k].dims)) return false;
  }
  return true;
}

}  // namespace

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

void RTNode::check_stored(int block, int level, int entry_count, int max_entries) {
  if (level < 0 || entry_count < 0 || entry_count > max_entries) {
    formatted_error(
        "RTNode::read_from: block %d holds level %d and %d entries; a node has a level of 0 or "
        "more and 0 to %d entries\n",
        block, level, entry_count, max_entries);
  }
}

void RTNode::read_from(const char* buffer) {
  const int stored_level = node_block::read_level(buffer);
  const int count = node_block::read_entry_count(buffer);
  check_stored(block, stored_level, count, max_entries);
  level = static_cast<std::int8_t>(stored_level);
  entry_count = count;
  for (int k = 0; k < entry_count; ++k) {
    slots[k].read_from(node_block::entry_at(buffer, k, dims));
  }
}

void RTNode::write_to(char* buffer) const {
  buffer[0] = static_cast<char>(level);
  node_block::write_int32(buffer + 1, entry_count);
  const int size = node_block::entry_size(dims);
  for (int k = 0; k < entry_count; ++k) {
    slots[k].write_to(buffer + node_block::kHeaderSize + k * size);
  }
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

int RTNode::choose_subtree(const float* r) {
  assert(level >= 1 && entry_count >= 1);
  // The slots that contain r (NodeEntry::relation_to gives covers): the
  // smallest by area, the first on equal areas.
  int covering = -1;
  float covering_area = 0.0f;
  for (int i = 0; i < entry_count; ++i) {
    if (!contains(slots[i].rect, r, dims)) continue;
    const float area = mbr_area(dims, slots[i].rect);
    if (covering < 0 || area < covering_area) {
      covering = i;
      covering_area = area;
    }
  }
  if (covering >= 0) return covering;

  // No slot contains r: the least enlargement decides, with its tie order.
  // The chosen slot's rectangle grows to take r, so the node is marked for
  // writing here already (insert marks it again; the bytes are the same).
  modified = true;
  int best = 0;
  float best_overlap = kHuge;
  float best_enlargement = kHuge;
  float best_area = kHuge;
  float union_rect[2 * kTameDims];
  std::vector<float> wide_union(dims > kTameDims ? 2 * dims : 0);
  float* const u = dims > kTameDims ? wide_union.data() : union_rect;
  // With tame rectangles a slot that misses the enlarged rectangle u adds
  // exactly +0.0f to both overlap sums (see all_tame), so it is skipped.
  const bool tame = level == 1 && all_tame(r, 1, dims) && all_tame(slots.get(), entry_count);
  // For tame 2-d rectangles the overlap scan reads the slots' rectangles side
  // by side, and tests each against u without branches.
  // Also in four columns (each bound of every slot), padded with NaN, which
  // meets nothing, to whole groups of four: a group is tested at once.
  thread_local std::vector<float> side_by_side;
  thread_local std::vector<float> columns;
  const bool flat = tame && dims == 2;
  const std::size_t padded = (static_cast<std::size_t>(entry_count) + 3) / 4 * 4;
  if (flat) {
    side_by_side.resize(4 * static_cast<std::size_t>(entry_count));
    columns.assign(4 * padded, std::numeric_limits<float>::quiet_NaN());
    for (int k = 0; k < entry_count; ++k) {
      std::copy(slots[k].rect, slots[k].rect + 4, &side_by_side[4 * static_cast<std::size_t>(k)]);
      for (std::size_t b = 0; b < 4; ++b) columns[b * padded + k] = slots[k].rect[b];
    }
  }
  // The overlap enlargement of slot j: the overlap of u, slot j grown to take
  // r, with the other slots less that of slot j itself. Sets u.
  const auto overlap_of = [&](int j) {
    mbr_union(dims, u, r, slots[j].rect);
    float overlap_with_union = 0.0f;
    float overlap_now = 0.0f;
    if (flat) {
      const float* const rects = side_by_side.data();
      const float* const own = rects + 4 * j;
      const Group u_low_x = {u[0], u[0], u[0], u[0]};
      const Group u_high_x = {u[1], u[1], u[1], u[1]};
      const Group u_low_y = {u[2], u[2], u[2], u[2]};
      const Group u_high_y = {u[3], u[3], u[3], u[3]};
      for (std::size_t g = 0; g < padded; g += 4) {
        const GroupMask meets = (u_low_x <= group_at(columns, 1 * padded + g)) &
                                (u_high_x >= group_at(columns, 0 * padded + g)) &
                                (u_low_y <= group_at(columns, 3 * padded + g)) &
                                (u_high_y >= group_at(columns, 2 * padded + g));
        // The slots of the group that meet u, in slot order.
        for (unsigned bits = (meets[0] & 1) | (meets[1] & 2) | (meets[2] & 4) | (meets[3] & 8);
             bits != 0; bits &= bits - 1) {
          const int k = static_cast<int>(g) + std::countr_zero(bits);
          if (k == j) continue;
          const float* const s = rects + 4 * k;
          overlap_with_union = overlap_with_union + meeting_overlap(u, s);
          // The slot itself may miss s where u meets it: then its term is +0.0f.
          const bool own_meets =
              (own[0] <= s[1]) & (own[1] >= s[0]) & (own[2] <= s[3]) & (own[3] >= s[2]);
          if (own_meets) overlap_now = overlap_now + meeting_overlap(own, s);
        }
      }
    } else {
      for (int k = 0; k < entry_count; ++k) {
        if (k == j) continue;
        if (tame && !mbr_intersects(dims, u, slots[k].rect)) continue;
        overlap_with_union = overlap_with_union + mbr_overlap_area(dims, u, slots[k].rect);
        overlap_now = overlap_now + mbr_overlap_area(dims, slots[j].rect, slots[k].rect);
      }
    }
    return overlap_with_union - overlap_now;
  };

  if (tame && bounded(r, slots.get(), entry_count, dims)) {
    // Every overlap, enlargement and area is finite and below kHuge, so the
    // scan below picks the least (overlap, enlargement, area, slot) in that
    // order. The slots are visited by (enlargement, area, slot): a later one
    // wins only with a smaller overlap, and none can go below +0.0f (each
    // term of u is at least the slot's own, and the sums keep that order),
    // so the first overlap of +0.0f ends the search.
    thread_local std::vector<Candidate> candidates;
    candidates.resize(static_cast<std::size_t>(entry_count));
    for (int j = 0; j < entry_count; ++j) {
      mbr_union(dims, u, r, slots[j].rect);
      const float area = mbr_area(dims, slots[j].rect);
      candidates[j] = Candidate{mbr_area(dims, u) - area, area, j};
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
      if (a.enlargement != b.enlargement) return a.enlargement < b.enlargement;
      if (a.area != b.area) return a.area < b.area;
      return a.slot < b.slot;
    });
    best = candidates[0].slot;
    best_overlap = overlap_of(best);
    for (int c = 1; c < entry_count && best_overlap != 0.0f; ++c) {
      const float overlap = overlap_of(candidates[c].slot);
      if (overlap < best_overlap) {
        best_overlap = overlap;
        best = candidates[c].slot;
      }
    }
    return best;
  }

  for (int j = 0; j < entry_count; ++j) {
    mbr_union(dims, u, r, slots[j].rect);
    const float area = mbr_area(dims, slots[j].rect);
    const float enlargement = mbr_area(dims, u) - area;
    bool better;
    if (level == 1) {
      const float overlap = overlap_of(j);
      better = overlap < best_overlap ||
               (overlap == best_overlap && (enlargement < best_enlargement ||
                                            (enlargement == best_enlargement && area < best_area)));
      if (better) best_overlap = overlap;
    } else {
      better =
          enlargement < best_enlargement || (enlargement == best_enlargement && area < best_area);
    }
    if (better) {
      best = j;
      best_enlargement = enlargement;
      best_area = area;
    }
  }
  return best;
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
  const int split_at = max_entries - 1;
  if (level > 0 && level > entry->target_level) {
    const int j = choose_subtree(entry->rect);
    RTNode* child = visit_child(j, "RTree::insert");
    std::unique_ptr<RTNode> sibling;
    const InsertOutcome result = child->insert(std::move(entry), &sibling);
    child->bounding_rect(slots[j].rect);
    // A data node is written back at once; an internal child stays loaded
    // when the tree keeps its internal nodes (see RTree::keep_internal_nodes).
    if (child->level == 0 || !tree->keep_internal_nodes) slots[j].close_child();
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

InsertOutcome RTNode::split_off(std::unique_ptr<RTNode>* new_node) {
  auto sibling = std::make_unique<RTNode>(tree);
  sibling->level = level;
  tree->count_node(level, 1);
  split_into(sibling.get());
  *new_node = std::move(sibling);
  modified = true;
  return InsertOutcome::node_split;
}

InsertOutcome RTNode::reinsert_farthest() {
  std::vector<float> box(2 * dims);
  bounding_rect(box.data());
  std::vector<float> center(dims);
  for (int i = 0; i < dims; ++i) {
    center[i] = static_cast<float>(
        (static_cast<double>(box[2 * i]) + static_cast<double>(box[2 * i + 1])) / 2.0);
  }
  const int n = entry_count;
  std::vector<Keyed> records(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    records[i] = Keyed{center_distance_key(slots[i].rect, center.data(), dims), i};
  }
  // Equal distances keep their slot order (see sort_keyed).
  sort_keyed(&records, [](float a, float b) { return compare_keys(a, b); });
  const int p = static_cast<int>(kReinsertShare * n);

  auto kept = make_slots();
  for (int k = 0; k < n - p; ++k) kept[k].assign(slots[records[k].index]);
  // The nearest of the moved entries is prepended first, so the farthest
  // stands at the front of the list and is reinserted first.
  for (int k = n - p; k < n; ++k) {
    tree->queue_reinsertion(slots[records[k].index].to_list_item());
  }
  for (int i = 0; i < n; ++i) slots[i].loaded_child = nullptr;
  recycle(std::exchange(slots, std::move(kept)));

  tree->mark_data_level_reinserted();
  entry_count = n - p;
  modified = true;
  return InsertOutcome::entries_requeued;
}

void RTNode::split_into(RTNode* new_node) {
  const int n = entry_count;
  std::vector<const float*> rects(n);
  for (int i = 0; i < n; ++i) rects[i] = slots[i].rect;
  std::vector<int> order;
  const int first_size = plan_split(rects.data(), n, &order);

  auto first = make_slots();
  auto second = make_slots();
  for (int k = 0; k < first_size; ++k) first[k].assign(slots[order[k]]);
  for (int k = first_size; k < n; ++k) second[k - first_size].assign(slots[order[k]]);
  // The loaded children now belong to the slots that received them.
  for (int i = 0; i < n; ++i) slots[i].loaded_child = nullptr;
  for (int i = 0; i < new_node->entry_count; ++i) new_node->slots[i].loaded_child = nullptr;

  recycle(std::exchange(slots, std::move(first)));
  entry_count = first_size;
  recycle(std::exchange(new_node->slots, std::move(second)));
  new_node->entry_count = n - first_size;
}

int RTNode::plan_split(const float* const* rects, int n, std::vector<int>* order) const {
  const int m = static_cast<int>(std::ceil(kMinimumFill * n));
  const std::size_t w = 2 * static_cast<std::size_t>(dims);
  std::vector<float> prefix;
  std::vector<float> suffix;
  // sorted[2 * a] along axis a by lower, sorted[2 * a + 1] by upper bound.
  std::vector<std::vector<Keyed>> sorted(w);
  for (std::size_t b = 0; b < w; ++b) sorted_by_bound(rects, n, static_cast<int>(b), &sorted[b]);

  // The axis with the smallest sum of margins over all distributions of both
  // orders; the lower-numbered axis on equal sums.
  int axis = 0;
  float smallest_sum = kHuge;
  for (int a = 0; a < dims; ++a) {
    float sum = 0.0f;
    for (int bound = 2 * a; bound <= 2 * a + 1; ++bound) {
      group_boxes(rects, sorted[bound], dims, &prefix, &suffix);
      for (int k = 0; k <= n - 2 * m; ++k) {
        sum = sum + mbr_margin(dims, &prefix[w * (m + k)]);
        sum = sum + mbr_margin(dims, &suffix[w * (m + k)]);
      }
    }
    if (sum < smallest_sum) {
      smallest_sum = sum;
      axis = a;
    }
  }

  // The distribution along that axis with the smallest overlap, then the
  // smallest dead space; earlier candidates win ties (smaller k first, and at
  // equal k the lower-bound order).
  std::vector<float> areas(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) areas[i] = mbr_area(dims, rects[i]);
  std::vector<float> boxes[2][2];  // [order][prefix, suffix]
  for (int o = 0; o < 2; ++o) {
    group_boxes(rects, sorted[2 * axis + o], dims, &boxes[o][0], &boxes[o][1]);
  }
  float best_overlap = kHuge;
  float best_dead = kHuge;
  int first_size = m;
  int chosen = 2 * axis;
  for (int k = 0; k <= n - 2 * m; ++k) {
    for (int o = 0; o < 2; ++o) {
      const std::vector<Keyed>& by = sorted[2 * axis + o];
      const float* bb1 = &boxes[o][0][w * (m + k)];
      const float* bb2 = &boxes[o][1][w * (m + k)];
      float v = 0.0f;
      for (int r = 0; r < m + k; ++r) v = v - areas[by[r].index];
      v = mbr_area(dims, bb1) + v;
      for (int r = m + k; r < n; ++r) v = v - areas[by[r].index];
      const float dead = mbr_area(dims, bb2) + v;
      const float overlap = mbr_overlap_area(dims, bb1, bb2);
      if (overlap < best_overlap || (overlap == best_overlap && dead < best_dead)) {
        best_overlap = overlap;
        best_dead = dead;
        first_size = m + k;
        chosen = 2 * axis + o;
      }
    }
  }
  order->resize(n);
  for (int i = 0; i < n; ++i) (*order)[i] = sorted[chosen][i].index;
  return first_size;
}

RTNode* RTNode::visit_child(int i, const char* operation) {
  RTNode* child = slots[i].open_child();
  tree->step_walk(operation, child->block, child->level, level - 1);
  return child;
}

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
