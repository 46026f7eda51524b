// The R* choice of the subtree an entry descends into: a short dispatcher and
// one function per path. A slot that contains the entry's rectangle wins
// (covering_slot); otherwise, at level 1, the least overlap enlargement
// decides (OverlapEnlargement: over the slots side by side for tame 2-d
// rectangles, else slot by slot), then the least area enlargement and area,
// either over the slots sorted by enlargement with an early stop
// (least_by_sorted_enlargement, for tame, bounded rectangles) or in one scan
// of every slot (least_by_scan), which give the same slot.

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "geometry/rect_geometry.h"
#include "rtree/rt_node.h"

namespace stsketch {

namespace {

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

// The union of r with a slot's rectangle: 2 * dims floats, on the stack up to
// kTameDims dimensions.
class UnionRect {
 public:
  explicit UnionRect(int dims) : wide_(dims > kTameDims ? 2 * dims : 0) {}
  float* get() { return wide_.empty() ? narrow_ : wide_.data(); }

 private:
  float narrow_[2 * kTameDims];
  std::vector<float> wide_;
};

// The slot whose rectangle contains r (NodeEntry::relation_to gives covers):
// the smallest by area, the first on equal areas; -1 for none.
int covering_slot(const float* r, const NodeEntry* slots, int count, int dims) {
  int covering = -1;
  float covering_area = 0.0f;
  for (int i = 0; i < count; ++i) {
    if (!contains(slots[i].rect, r, dims)) continue;
    const float area = mbr_area(dims, slots[i].rect);
    if (covering < 0 || area < covering_area) {
      covering = i;
      covering_area = area;
    }
  }
  return covering;
}

// The overlap enlargement of slot j: the overlap of u, slot j grown to take
// r, with the other slots less that of slot j itself. With tame rectangles
// a slot that misses u adds exactly +0.0f to both overlap sums (see
// all_tame), so it is skipped; for tame 2-d rectangles the slots are read
// side by side and tested against u four at a time, without branches.
class OverlapEnlargement {
 public:
  OverlapEnlargement(const float* r, const NodeEntry* slots, int count, int dims, bool tame)
      : r_(r), slots_(slots), count_(count), dims_(dims), tame_(tame), u_(dims) {
    if (!flat()) return;
    // Also in four columns (each bound of every slot), padded with NaN, which
    // meets nothing, to whole groups of four: a group is tested at once.
    padded_ = (static_cast<std::size_t>(count) + 3) / 4 * 4;
    side_by_side().resize(4 * static_cast<std::size_t>(count));
    columns().assign(4 * padded_, std::numeric_limits<float>::quiet_NaN());
    for (int k = 0; k < count; ++k) {
      std::copy(slots[k].rect, slots[k].rect + 4, &side_by_side()[4 * static_cast<std::size_t>(k)]);
      for (std::size_t b = 0; b < 4; ++b) columns()[b * padded_ + k] = slots[k].rect[b];
    }
  }

  float operator()(int j) {
    float* const u = u_.get();
    mbr_union(dims_, u, r_, slots_[j].rect);
    return flat() ? flat_2d(j, u) : slot_by_slot(j, u);
  }

 private:
  bool flat() const { return tame_ && dims_ == 2; }

  // Reused between calls on one thread, so that a node's choice allocates
  // nothing once they have grown.
  static std::vector<float>& side_by_side() {
    thread_local std::vector<float> floats;
    return floats;
  }
  static std::vector<float>& columns() {
    thread_local std::vector<float> floats;
    return floats;
  }

  float flat_2d(int j, const float* u) const {
    float overlap_with_union = 0.0f;
    float overlap_now = 0.0f;
    const float* const rects = side_by_side().data();
    const std::vector<float>& cols = columns();
    const float* const own = rects + 4 * j;
    const Group u_low_x = {u[0], u[0], u[0], u[0]};
    const Group u_high_x = {u[1], u[1], u[1], u[1]};
    const Group u_low_y = {u[2], u[2], u[2], u[2]};
    const Group u_high_y = {u[3], u[3], u[3], u[3]};
    for (std::size_t g = 0; g < padded_; g += 4) {
      const GroupMask meets = (u_low_x <= group_at(cols, 1 * padded_ + g)) &
                              (u_high_x >= group_at(cols, 0 * padded_ + g)) &
                              (u_low_y <= group_at(cols, 3 * padded_ + g)) &
                              (u_high_y >= group_at(cols, 2 * padded_ + g));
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
    return overlap_with_union - overlap_now;
  }

  float slot_by_slot(int j, const float* u) const {
    float overlap_with_union = 0.0f;
    float overlap_now = 0.0f;
    for (int k = 0; k < count_; ++k) {
      if (k == j) continue;
      if (tame_ && !mbr_intersects(dims_, u, slots_[k].rect)) continue;
      overlap_with_union = overlap_with_union + mbr_overlap_area(dims_, u, slots_[k].rect);
      overlap_now = overlap_now + mbr_overlap_area(dims_, slots_[j].rect, slots_[k].rect);
    }
    return overlap_with_union - overlap_now;
  }

  const float* r_;
  const NodeEntry* slots_;
  int count_;
  int dims_;
  bool tame_;
  UnionRect u_;
  std::size_t padded_ = 0;
};

// Level 1, tame and bounded rectangles: every overlap, enlargement and area
// is finite and below kHuge, so the least (overlap, enlargement, area, slot)
// is found among the slots visited by (enlargement, area, slot): a later one
// wins only with a smaller overlap, and none can go below +0.0f (each term of
// u is at least the slot's own, and the sums keep that order), so the first
// overlap of +0.0f ends the search.
int least_by_sorted_enlargement(const float* r, const NodeEntry* slots, int count, int dims,
                                OverlapEnlargement& overlap_of) {
  thread_local std::vector<Candidate> candidates;
  candidates.resize(static_cast<std::size_t>(count));
  UnionRect union_rect(dims);
  float* const u = union_rect.get();
  for (int j = 0; j < count; ++j) {
    mbr_union(dims, u, r, slots[j].rect);
    const float area = mbr_area(dims, slots[j].rect);
    candidates[j] = Candidate{mbr_area(dims, u) - area, area, j};
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.enlargement != b.enlargement) return a.enlargement < b.enlargement;
    if (a.area != b.area) return a.area < b.area;
    return a.slot < b.slot;
  });
  int best = candidates[0].slot;
  float best_overlap = overlap_of(best);
  for (int c = 1; c < count && best_overlap != 0.0f; ++c) {
    const float overlap = overlap_of(candidates[c].slot);
    if (overlap < best_overlap) {
      best_overlap = overlap;
      best = candidates[c].slot;
    }
  }
  return best;
}

// Every slot in order: at level 1 the least (overlap, enlargement, area),
// above it the least (enlargement, area); the first slot on a full tie.
int least_by_scan(const float* r, const NodeEntry* slots, int count, int dims, int level,
                  OverlapEnlargement& overlap_of) {
  int best = 0;
  float best_overlap = kHuge;
  float best_enlargement = kHuge;
  float best_area = kHuge;
  UnionRect union_rect(dims);
  float* const u = union_rect.get();
  for (int j = 0; j < count; ++j) {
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

}  // namespace

int RTNode::choose_subtree(const float* r) {
  assert(level >= 1 && entry_count >= 1);
  const NodeEntry* const used = slots.get();
  if (const int covering = covering_slot(r, used, entry_count, dims); covering >= 0) {
    return covering;
  }
  // No slot contains r: the least enlargement decides, with its tie order.
  // The chosen slot's rectangle grows to take r, so the node is marked for
  // writing here already (insert marks it again; the bytes are the same).
  modified = true;
  const bool tame = level == 1 && all_tame(r, 1, dims) && all_tame(used, entry_count);
  OverlapEnlargement overlap_of(r, used, entry_count, dims, tame);
  if (tame && bounded(r, used, entry_count, dims)) {
    return least_by_sorted_enlargement(r, used, entry_count, dims, overlap_of);
  }
  return least_by_scan(r, used, entry_count, dims, level, overlap_of);
}

}  // namespace stsketch
