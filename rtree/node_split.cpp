// The R* split of an overflowing node: the axis with the least margin sum,
// then along it the distribution with the least overlap and dead space.

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "geometry/rect_geometry.h"
#include "rtree/keyed_sort.h"
#include "rtree/rstar_parameters.h"
#include "rtree/rt_node.h"
#include "rtree/rtree.h"

namespace stsketch {

namespace {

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

}  // namespace

InsertOutcome RTNode::split_off(std::unique_ptr<RTNode>* new_node) {
  auto sibling = std::make_unique<RTNode>(tree);
  sibling->level = level;
  tree->count_node(level, 1);
  split_into(sibling.get());
  *new_node = std::move(sibling);
  modified = true;
  return InsertOutcome::node_split;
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

}  // namespace stsketch
