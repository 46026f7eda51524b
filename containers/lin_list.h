#pragma once

#include <memory>

#include "containers/list_item.h"

namespace stsketch {

// One link of a `LinList`. Owns its item; the neighbours are owned by the list.
struct ListCell {
  ListCell() = default;
  ListCell(const ListCell&) = delete;
  ListCell& operator=(const ListCell&) = delete;

  std::unique_ptr<ListItem> item;  // may be empty
  ListCell* next = nullptr;
  ListCell* prev = nullptr;
};

// A doubly linked list of `ListItem`s with a positional cursor.
//
// The list owns its cells and, through them, their items. Items are handed out
// as pointers that stay owned by the list; nullptr stands for "none".
//
// Invariants: `first` and `last` are both null exactly when `cell_count` == 0;
// `first->prev` and `last->next` are null; following `next` from `first` visits
// `cell_count` cells and ends at `last`, each cell's `prev` being the one visited
// before it; when `cursor_index` >= 0, `cursor` is the cell at that position.
// The fields are public because the R*-tree and the tests read them; `check`
// verifies the invariants.
class LinList {
 public:
  LinList() = default;
  LinList(const LinList&) = delete;
  LinList& operator=(const LinList&) = delete;
  // Destroys every cell and item from `first` to `last`.
  virtual ~LinList();

  // Puts a new cell carrying `item` at the front and takes ownership of the item;
  // clears the cursor. Successive prepends leave the list in reverse order.
  void prepend(std::unique_ptr<ListItem> item);
  void prepend(ListItem* item);

  // Removes the current cell together with its item. Afterwards the cursor is
  // the following cell at the same position, except after removing the last
  // cell, which clears it. False (and nothing changes) without a current cell.
  bool erase_current();

  // The item at 0-based position i, or nullptr when i is out of range (then
  // the cursor stays). Moves the cursor to i, walking from whichever of the
  // cursor, the head and the tail is nearest (the cursor on equal distances).
  // A chain that ends before position i throws (stsketch::Error) through `error`.
  ListItem* get(int i);

  // Move the cursor and return the item there; nullptr (cursor cleared) when
  // the list is empty or the walk runs off an end. `next_item` and
  // `prev_item` return nullptr without a current cell.
  ListItem* first_item();
  ListItem* last_item();
  ListItem* next_item();
  ListItem* prev_item();

  int item_count() const { return cell_count; }

  // Prints "ref x-low x-high y-low y-high" per item, head to tail, on standard
  // output. REQUIRES: every cell holds an item of at least two dimensions.
  void print_items() const;

  // Reports the first violated invariant on standard error through `error`
  // without ending the process (an empty head may report two messages).
  void check() const;

  ListCell* first = nullptr;
  ListCell* last = nullptr;
  int cell_count = 0;          // number of cells ("anz" in check's messages)
  ListCell* cursor = nullptr;  // current cell, or null
  int cursor_index = -1;       // position of `cursor`; -1 when there is none

 protected:
  void clear_cursor() {
    cursor = nullptr;
    cursor_index = -1;
  }
};

}  // namespace stsketch
