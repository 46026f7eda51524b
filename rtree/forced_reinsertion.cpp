// Forced reinsertion: an overflowing data node keeps the entries nearest to
// its centre and queues the others for insertion again, once per tree
// insertion, instead of splitting.

#include <memory>
#include <utility>
#include <vector>

#include "geometry/rect_geometry.h"
#include "rtree/keyed_sort.h"
#include "rtree/rstar_parameters.h"
#include "rtree/rt_node.h"
#include "rtree/rtree.h"

namespace stsketch {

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

}  // namespace stsketch
