/*
 * Keeps a linked list ordered by ref, either by linking each new cell into its place or by
 * bubble-sorting the items while the cells stay put.
 */
#include "containers/ordered_list.h"

#include <utility>

namespace stsketch {

OrderedList::~OrderedList() = default;

void OrderedList::insert_sorted(std::unique_ptr<ListItem> item) {
  auto* cell = new ListCell;
  // Read before the move, which leaves `item` null.
  const int ref = item->ref;
  cell->item = std::move(item);
  ListCell* place = first;  // the cell the new one goes before; null: the end
  while (place != nullptr && (ascending ? place->item->ref < ref : place->item->ref > ref)) {
    place = place->next;
  }
  cell->next = place;
  // Without a successor the new cell follows the old tail, which is null in an empty list.
  cell->prev = place != nullptr ? place->prev : last;
  if (cell->prev != nullptr) {
    cell->prev->next = cell;
  } else {
    first = cell;
  }
  if (place != nullptr) {
    place->prev = cell;
  } else {
    last = cell;
  }
  ++cell_count;
  clear_cursor();
}

void OrderedList::insert_sorted(ListItem* item) { insert_sorted(std::unique_ptr<ListItem>(item)); }

void OrderedList::sort_items(bool flag) {
  ascending = flag;
  // An empty list must skip the loop, which dereferences `first`.
  bool exchanged = first != nullptr;
  while (exchanged) {
    exchanged = false;
    for (ListCell* cell = first->next; cell != nullptr; cell = cell->next) {
      const int here = cell->item->ref;
      const int before = cell->prev->item->ref;
      // Strict comparisons leave equal refs alone; exchanging them would keep the loop running
      // forever.
      if (flag ? here > before : here < before) {
        std::swap(cell->item, cell->prev->item);
        exchanged = true;
      }
    }
  }
  clear_cursor();
}

}  // namespace stsketch
