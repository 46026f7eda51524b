#pragma once

// The sort of forced reinsertion and of the split: rectangles by a key
// computed once per rectangle, equal keys in slot order.

#include <algorithm>
#include <vector>

namespace stsketch {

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

}  // namespace stsketch
