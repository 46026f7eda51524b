#include "containers/lin_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/output_capture.h"

namespace stsketch {

namespace {

std::unique_ptr<ListItem> make_item(int ref) {
  auto item = std::make_unique<ListItem>(2);
  item->ref = ref;
  return item;
}

// Fills an empty list so that it reads `refs` from head to tail.
void fill(LinList& list, const std::vector<int>& refs) {
  for (auto it = refs.rbegin(); it != refs.rend(); ++it) list.prepend(make_item(*it));
}

// The refs from head to tail, read through the links without moving the cursor.
std::vector<int> refs_of(const LinList& list) {
  std::vector<int> refs;
  for (const ListCell* cell = list.first; cell != nullptr; cell = cell->next) {
    refs.push_back(cell->item->ref);
  }
  return refs;
}

std::string check_messages(const LinList& list) {
  testing::internal::CaptureStderr();
  list.check();
  return testing::internal::GetCapturedStderr();
}

TEST(LinListTest, PrependPutsNewestFirstAndClearsCursor) {
  LinList list;
  list.prepend(make_item(1));
  list.prepend(make_item(2));
  ASSERT_EQ(list.get(1)->ref, 1);
  auto* raw = new ListItem(2);
  raw->ref = 3;
  list.prepend(raw);

  EXPECT_EQ(refs_of(list), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(list.item_count(), 3);
  EXPECT_EQ(list.cursor, nullptr);
  EXPECT_EQ(list.cursor_index, -1);
  EXPECT_EQ(list.get(0)->ref, 3);
  EXPECT_EQ(check_messages(list), "");
}

// A list of ten positions whose four walking routes run through separate
// chains of cells, so the item that `get` returns tells where its walk began:
// from the head along `next`, from the tail along `prev`, and from the cursor
// along `prev` or `next`. Each chain's item at position k has ref route + k;
// the cursor cell itself has ref kCursorCell.
enum Route { kHead = 0, kTail = 100, kCursorBack = 200, kCursorForward = 300 };
constexpr int kCursorCell = 400;

class RoutedList {
 public:
  static constexpr int kSize = 10;

  // cursor_at: the cursor's position, or -1 for none.
  explicit RoutedList(int cursor_at) {
    list.cell_count = kSize;
    list.first = chain(kHead, 0, kSize - 1, true);
    list.last = chain(kTail, 0, kSize - 1, false);
    if (cursor_at >= 0) {
      ListCell* at = cell(kCursorCell);
      at->prev = chain(kCursorBack, 0, cursor_at - 1, false);
      at->next = chain(kCursorForward, cursor_at + 1, kSize - 1, true);
      list.cursor = at;
      list.cursor_index = cursor_at;
    }
  }
  // The cells belong to `cells_`, not to the list.
  ~RoutedList() {
    list.first = list.last = list.cursor = nullptr;
    list.cell_count = 0;
  }

  LinList list;

 private:
  ListCell* cell(int ref) {
    cells_.push_back(std::make_unique<ListCell>());
    cells_.back()->item = make_item(ref);
    return cells_.back().get();
  }

  // Cells for positions from..to with refs route + position, linked along
  // `next` (forwards) or `prev`; returns the cell the walk enters first.
  ListCell* chain(int route, int from, int to, bool forwards) {
    ListCell* entry = nullptr;
    ListCell* previous = nullptr;
    for (int k = forwards ? from : to; forwards ? k <= to : k >= from; k += forwards ? 1 : -1) {
      ListCell* c = cell(route + k);
      if (previous != nullptr) (forwards ? previous->next : previous->prev) = c;
      if (entry == nullptr) entry = c;
      previous = c;
    }
    return entry;
  }

  std::vector<std::unique_ptr<ListCell>> cells_;
};

TEST(LinListTest, GetWalksFromNearestOfCursorHeadAndTail) {
  struct Case {
    int cursor_at;
    int i;
    int expected_ref;
  };
  const Case cases[] = {
      {-1, 4, kHead + 4},          // 4 < 10 / 2
      {-1, 5, kTail + 5},          // 5 >= 10 / 2
      {6, 3, kCursorBack + 3},     // 3 steps either way: the cursor wins
      {6, 2, kHead + 2},           // 4 from the cursor against 2 from the head
      {6, 7, kCursorForward + 7},  // 1 from the cursor against 2 from the tail
      {6, 8, kTail + 8},           // 2 from the cursor against 1 from the tail
      {6, 6, kCursorCell},         // at the cursor: no walk
      {6, 9, kTail + 9},           // the tail itself
      {6, 0, kHead + 0},           // the head itself
      {3, 6, kCursorForward + 6},  // 3 steps either way: the cursor wins
      {3, 1, kHead + 1},           // 2 from the cursor against 1 from the head
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cursor " << c.cursor_at << ", get(" << c.i << ")");
    RoutedList routed(c.cursor_at);
    const ListItem* item = routed.list.get(c.i);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->ref, c.expected_ref);
    EXPECT_EQ(routed.list.cursor_index, c.i);
    EXPECT_EQ(routed.list.cursor->item.get(), item);
  }
}

TEST(LinListTest, GetScansSequentiallyAndMissesOutOfRange) {
  LinList empty;
  EXPECT_EQ(empty.get(0), nullptr);
  EXPECT_EQ(empty.cursor_index, -1);

  LinList list;
  fill(list, {10, 11, 12, 13, 14});
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list.get(i)->ref, 10 + i);
  ASSERT_EQ(list.get(2)->ref, 12);
  const ListCell* cursor = list.cursor;
  for (int i : {5, -1}) {
    EXPECT_EQ(list.get(i), nullptr) << i;
    EXPECT_EQ(list.cursor, cursor);
    EXPECT_EQ(list.cursor_index, 2);
  }
}

TEST(LinListDeathTest, GetOnBrokenChainEndsProcess) {
  LinList list;
  fill(list, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EXIT(as_program([&] {
                list.first->next->next = nullptr;
                list.get(4);
              }),
              testing::ExitedWithCode(1), "^LinList::get: List seems to be inkonsistent$");
}

TEST(LinListTest, EraseCurrentInEachPosition) {
  struct Case {
    const char* name;
    std::vector<int> refs;
    int position;
    std::vector<int> expected_refs;
    int expected_cursor_ref;  // -1: no cursor afterwards
    int expected_index;
  };
  const Case cases[] = {
      {"only cell", {10}, 0, {}, -1, -1},
      {"head", {10, 11, 12, 13}, 0, {11, 12, 13}, 11, 0},
      {"tail", {10, 11, 12, 13}, 3, {10, 11, 12}, -1, -1},
      {"inner", {10, 11, 12, 13}, 1, {10, 12, 13}, 12, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinList list;
    fill(list, c.refs);
    ASSERT_NE(list.get(c.position), nullptr);
    EXPECT_TRUE(list.erase_current());

    EXPECT_EQ(refs_of(list), c.expected_refs);
    EXPECT_EQ(list.item_count(), static_cast<int>(c.expected_refs.size()));
    EXPECT_EQ(check_messages(list), "");
    EXPECT_EQ(list.cursor_index, c.expected_index);
    if (c.expected_cursor_ref < 0) {
      EXPECT_EQ(list.cursor, nullptr);
    } else {
      ASSERT_NE(list.cursor, nullptr);
      EXPECT_EQ(list.cursor->item->ref, c.expected_cursor_ref);
      EXPECT_EQ(list.get(c.expected_index)->ref, c.expected_cursor_ref);
    }
  }
}

TEST(LinListTest, EraseCurrentWithoutCursorChangesNothing) {
  LinList list;
  EXPECT_FALSE(list.erase_current());
  fill(list, {1, 2, 3});
  EXPECT_FALSE(list.erase_current());
  EXPECT_EQ(refs_of(list), (std::vector<int>{1, 2, 3}));

  // Draining from the front, as the R*-tree empties its lists.
  std::vector<int> drained;
  while (const ListItem* item = list.first_item()) {
    drained.push_back(item->ref);
    list.erase_current();
  }
  EXPECT_EQ(drained, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(list.first, nullptr);
  EXPECT_EQ(list.last, nullptr);
  EXPECT_EQ(list.item_count(), 0);
}

TEST(LinListTest, SequentialWalksClearCursorPastTheEnds) {
  LinList list;
  EXPECT_EQ(list.first_item(), nullptr);
  EXPECT_EQ(list.last_item(), nullptr);
  EXPECT_EQ(list.cursor_index, -1);
  EXPECT_EQ(list.next_item(), nullptr);
  EXPECT_EQ(list.prev_item(), nullptr);

  fill(list, {1, 2, 3});
  std::vector<int> forwards;
  for (const ListItem* item = list.first_item(); item != nullptr; item = list.next_item()) {
    forwards.push_back(item->ref);
    EXPECT_EQ(list.cursor_index, static_cast<int>(forwards.size()) - 1);
  }
  EXPECT_EQ(forwards, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(list.cursor, nullptr);
  EXPECT_EQ(list.cursor_index, -1);

  std::vector<int> backwards;
  for (const ListItem* item = list.last_item(); item != nullptr; item = list.prev_item()) {
    backwards.push_back(item->ref);
    EXPECT_EQ(list.cursor_index, 3 - static_cast<int>(backwards.size()));
  }
  EXPECT_EQ(backwards, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(list.cursor, nullptr);
  EXPECT_EQ(list.cursor_index, -1);
}

TEST(LinListTest, CheckReportsFirstViolation) {
  struct Case {
    const char* name;
    void (*damage)(LinList&);
    const char* expected;
  };
  const Case cases[] = {
      {"consistent", [](LinList&) {}, ""},
      {"count one too small", [](LinList& l) { l.cell_count = 2; },
       "LinList::check: anz (3 != 2) passt nicht"},
      {"count one too large", [](LinList& l) { l.cell_count = 4; },
       "LinList::check: anz (3 != 4) passt nicht"},
      {"no head, tail and count left", [](LinList& l) { l.first = nullptr; },
       "LinList::check: first == NULL, last != NULL"
       "LinList::check: first == NULL, anz != 0"},
      {"no head or tail, count left",
       [](LinList& l) {
         l.first = nullptr;
         l.last = nullptr;
       },
       "LinList::check: first == NULL, anz != 0"},
      {"head has a predecessor", [](LinList& l) { l.first->prev = l.last; },
       "LinList::check: Listenkopf.prev ungleich NULL"},
      {"back link skips a cell", [](LinList& l) { l.last->prev = l.first; },
       "LinList::check: Rueckwaertsverkettung fehlerhaft"},
      {"tail before the end", [](LinList& l) { l.last = l.first->next; },
       "LinList::check: last ungleich Listenende"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinList list;
    fill(list, {1, 2, 3});
    ListCell* cells[] = {list.first, list.first->next, list.last};
    c.damage(list);
    EXPECT_EQ(check_messages(list), c.expected);

    // Repair, so that the list releases its cells.
    list.first = cells[0];
    list.last = cells[2];
    list.cell_count = 3;
    cells[0]->prev = nullptr;
    cells[2]->prev = cells[1];
  }
}

TEST(LinListTest, PrintItemsWritesRefAndBoundsWithoutMovingCursor) {
  LinList list;
  auto item = make_item(7);
  item->rect = {0.0f, 1.5f, -2.0f, 3.25f};
  list.prepend(std::move(item));
  auto wide = std::make_unique<ListItem>(3);
  wide->ref = -4;
  wide->rect = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
  list.prepend(std::move(wide));
  list.get(1);

  testing::internal::CaptureStdout();
  list.print_items();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "-4 1.000000 2.000000 3.000000 4.000000\n"
            "7 0.000000 1.500000 -2.000000 3.250000\n");
  EXPECT_EQ(list.cursor_index, 1);
}

}  // namespace

}  // namespace stsketch
