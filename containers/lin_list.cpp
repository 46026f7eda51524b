/*
 * Keeps items in a doubly linked chain of cells that own them, with a cursor that remembers the
 * last item visited and its index. Access by index walks from the cursor or from a nearer end, so
 * neighbouring accesses stay cheap. The cursor and cursor_index must change together: an index of
 * -1 stands for no position. Insertion and removal therefore either move the cursor to a known
 * cell or clear it.
 */
#include "containers/lin_list.h"

#include <cassert>
#include <cstdio>
#include <utility>

#include "base/report.h"
#include "base/text_sink.h"

namespace stsketch {

namespace {

// The message is the system's own, German and without a line break, as the
// list has always printed it: a warning, after which the check goes on.
void report_count_mismatch(int count, int cell_count) {
  // Two ints of 11 characters each bring the text to 61 bytes at most, terminator included.
  char message[80];
  std::snprintf(message, sizeof message, "LinList::check: anz (%d != %d) passt nicht", count,
                cell_count);
  error(message, false);
}

}  // namespace

LinList::~LinList() {
  ListCell* cell = first;
  while (cell != nullptr) {
    // Read before the delete, which destroys the cell and the item it owns.
    ListCell* following = cell->next;
    delete cell;
    cell = following;
  }
}

void LinList::prepend(std::unique_ptr<ListItem> item) {
  auto* cell = new ListCell;
  cell->item = std::move(item);
  cell->next = first;
  if (first != nullptr) first->prev = cell;
  ++cell_count;
  first = cell;
  if (last == nullptr) last = cell;
  // Every existing item has moved up by one index, so a remembered position would be off by one.
  clear_cursor();
}

// Takes ownership: the caller must not delete the item afterwards.
void LinList::prepend(ListItem* item) { prepend(std::unique_ptr<ListItem>(item)); }

// Removes the item under the cursor and leaves the cursor on its successor, or clears it after the
// last item. In A B C with the cursor on B, C takes index 1 and cursor_index stays 1. A loop must
// not call next_item() after a removal, or it would skip C.
bool LinList::erase_current() {
  if (cursor == nullptr) return false;
  ListCell* x = cursor;
  if (x == first && x == last) {
    first = nullptr;
    last = nullptr;
    clear_cursor();
  } else if (x == first) {
    x->next->prev = nullptr;
    first = x->next;
    cursor = first;
    cursor_index = 0;
  } else if (x == last) {
    x->prev->next = nullptr;
    last = x->prev;
    clear_cursor();
  } else {
    // The following cell moves up into the removed cell's position.
    x->prev->next = x->next;
    x->next->prev = x->prev;
    cursor = x->next;
  }
  delete x;
  --cell_count;
  return true;
}

ListItem* LinList::get(int i) {
  // The test for negatives must come first: with no cursor, i = -1 would equal cursor_index below
  // and dereference a null cursor.
  if (i >= cell_count || i < 0) return nullptr;
  if (i == cursor_index) return cursor->item.get();

  // Start at the cursor, moving towards i, unless an end is strictly nearer.
  ListCell* cell = cursor;
  int position = cursor_index;
  bool forwards = i > cursor_index;
  // Without a cursor the nearer end is chosen: of 10 items, index 4 is reached from the front and
  // index 5 from the back.
  if (cursor_index == -1) {
    forwards = i < cell_count / 2;
    cell = forwards ? first : last;
    position = forwards ? 0 : cell_count - 1;
  } else if (i < cursor_index && cursor_index - i > i) {
    // From cursor 8 to index 2 is 6 steps, from the front only 2.
    cell = first;
    position = 0;
    forwards = true;
  } else if (i > cursor_index && i - cursor_index > cell_count - 1 - i) {
    // Of 10 items, from cursor 1 to index 8 is 7 steps, from the back only 1.
    cell = last;
    position = cell_count - 1;
    forwards = false;
  }

  while (position != i) {
    if (cell == nullptr) error("LinList::get: List seems to be inkonsistent", true);
    if (forwards) {
      cell = cell->next;
      ++position;
    } else {
      cell = cell->prev;
      --position;
    }
  }
  assert(cell != nullptr);
  cursor = cell;
  cursor_index = i;
  return cursor->item.get();
}

ListItem* LinList::first_item() {
  cursor = first;
  if (cursor == nullptr) return nullptr;
  cursor_index = 0;
  return cursor->item.get();
}

ListItem* LinList::last_item() {
  cursor = last;
  if (cursor == nullptr) return nullptr;
  cursor_index = cell_count - 1;
  return cursor->item.get();
}

ListItem* LinList::next_item() {
  if (cursor == nullptr) return nullptr;
  cursor = cursor->next;
  if (cursor == nullptr) {
    // Running off the end clears the position, so a further call returns null again instead of
    // starting over; first_item() or last_item() begins a new pass.
    cursor_index = -1;
    return nullptr;
  }
  ++cursor_index;
  return cursor->item.get();
}

ListItem* LinList::prev_item() {
  if (cursor == nullptr) return nullptr;
  cursor = cursor->prev;
  if (cursor == nullptr) {
    cursor_index = -1;
    return nullptr;
  }
  --cursor_index;
  return cursor->item.get();
}

void LinList::print_items() const {
  for (const ListCell* cell = first; cell != nullptr; cell = cell->next) {
    const ListItem& item = *cell->item;
    assert(item.dims >= 2);
    sayf("%d %f %f %f %f\n", item.ref, item.rect[0], item.rect[1], item.rect[2], item.rect[3]);
  }
}

void LinList::check() const {
  if (first == nullptr) {
    if (last != nullptr) error("LinList::check: first == NULL, last != NULL", false);
    if (cell_count != 0) error("LinList::check: first == NULL, anz != 0", false);
    return;
  }
  if (first->prev != nullptr) {
    error("LinList::check: Listenkopf.prev ungleich NULL", false);
    return;
  }
  const ListCell* cell = first;
  int count = 1;
  // The count bound also ends the walk on a chain that loops back on itself.
  while (cell->next != nullptr) {
    if (cell->next->prev != cell) {
      error("LinList::check: Rueckwaertsverkettung fehlerhaft", false);
      return;
    }
    cell = cell->next;
    ++count;
    if (count > cell_count) {
      report_count_mismatch(count, cell_count);
      return;
    }
  }
  if (last != cell) {
    error("LinList::check: last ungleich Listenende", false);
    return;
  }
  // A longer chain was already reported inside the loop, so what remains is a chain shorter than
  // cell_count, or a single cell with a count below 1.
  if (count != cell_count) report_count_mismatch(count, cell_count);
}

}  // namespace stsketch
