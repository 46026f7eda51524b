#pragma once

#include <vector>

namespace stsketch {

// A free-standing copy of one R*-tree entry, the payload of `LinList`.
// `ref` and `target_level` are filled in by whoever makes the item.
struct ListItem {
  // REQUIRES: d >= 1. `rect` gets 2 * d bounds, all 0 until the creator sets them.
  explicit ListItem(int d) : dims(d), rect(2 * d) {}

  int ref = 0;           // object id or child block number
  int dims;              // number of dimensions d
  int target_level = 0;  // level of the node the entry belongs in
  // Per dimension the lower bound followed by the upper bound (x-low, x-high, y-low, ...).
  std::vector<float> rect;
};

}  // namespace stsketch
