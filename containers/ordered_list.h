#pragma once

#include <memory>

#include "containers/lin_list.h"

namespace stsketch {

// A `LinList` that keeps, or can be sorted into, an order of the items' `ref`
// (signed comparison). Ownership and the cursor work as in `LinList`.
class OrderedList : public LinList {
 public:
  OrderedList() = default;
  ~OrderedList() override;

  // Inserts `item` before the first cell whose ref is not smaller (ascending)
  // or not larger (descending) than its own, so a new item goes in front of
  // equal refs; at the end when there is none. Takes ownership; clears the cursor.
  void insert_sorted(std::unique_ptr<ListItem> item);
  void insert_sorted(ListItem* item);

  void set_order(bool flag) { ascending = flag; }

  // Sets `ascending` to flag and reorders the items by exchanging them between
  // neighbouring cells. The result is the opposite of what `insert_sorted`
  // keeps for the same flag: true gives descending refs, false ascending refs.
  // Clears the cursor.
  void sort_items(bool flag);

  bool ascending = true;  // the order `insert_sorted` keeps
};

}  // namespace stsketch
