/*
 * Checks sorted insertion and sorting by comparing the list, read from head to tail as (ref, tag)
 * pairs, with the expected sequence. The tags show where equal refs end up, which the refs alone
 * would hide. Fixed cases cover both directions, and a larger random list is compared with
 * `std::stable_sort`.
 */
#include "containers/ordered_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace stsketch {

namespace {

// (ref, tag) per cell from head to tail; the tag (kept in `target_level`)
// tells items with equal refs apart.
using Entries = std::vector<std::pair<int, int>>;

std::unique_ptr<ListItem> make_item(int ref, int tag) {
  auto item = std::make_unique<ListItem>(2);
  item->ref = ref;
  item->target_level = tag;
  return item;
}

Entries entries_of(const LinList& list) {
  Entries entries;
  for (const ListCell* cell = list.first; cell != nullptr; cell = cell->next) {
    entries.emplace_back(cell->item->ref, cell->item->target_level);
  }
  return entries;
}

// Returns what `check` writes to standard error; the tests take an empty string to mean that it
// had nothing to report.
std::string check_messages(const LinList& list) {
  testing::internal::CaptureStderr();
  list.check();
  return testing::internal::GetCapturedStderr();
}

TEST(OrderedListTest, InsertSortedPlacesNewItemBeforeEqualRefs) {
  struct Case {
    bool ascending;
    std::vector<int> refs;  // inserted in this order; the tag is the index
    Entries expected;
  };
  // In the first case 5 (tag 0) goes in, 3 (tag 1) goes ahead of it, and the second 5 (tag 2)
  // stops at the equal ref, so the tags read 1, 2, 0.
  const Case cases[] = {
      {true, {5, 3, 5}, {{3, 1}, {5, 2}, {5, 0}}},
      {false, {5, 3, 5}, {{5, 2}, {5, 0}, {3, 1}}},
      {true, {1, 2, 3}, {{1, 0}, {2, 1}, {3, 2}}},   // each at the end
      {false, {1, 2, 3}, {{3, 2}, {2, 1}, {1, 0}}},  // each at the front
      {true, {4, -7, 9, 0}, {{-7, 1}, {0, 3}, {4, 0}, {9, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.ascending ? "ascending" : "descending") << ", "
                                    << testing::PrintToString(c.refs));
    // Destroyed through the base, as the console does with its result lists.
    std::unique_ptr<LinList> owner = std::make_unique<OrderedList>();
    auto& list = static_cast<OrderedList&>(*owner);
    EXPECT_TRUE(list.ascending);
    list.set_order(c.ascending);
    for (size_t k = 0; k < c.refs.size(); ++k) {
      // Uses the cursor before each insertion, so that the checks below can notice an insertion
      // that fails to clear it.
      list.first_item();
      list.insert_sorted(make_item(c.refs[k], static_cast<int>(k)));
      EXPECT_EQ(list.cursor, nullptr);
      EXPECT_EQ(list.cursor_index, -1);
    }
    EXPECT_EQ(entries_of(list), c.expected);
    EXPECT_EQ(list.item_count(), static_cast<int>(c.refs.size()));
    EXPECT_EQ(check_messages(list), "");
  }
}

TEST(OrderedListTest, SortItemsOrdersOppositeToInsertSorted) {
  struct Case {
    bool flag;
    Entries before;
    Entries expected;
  };
  const Case cases[] = {
      {true, {{1, 0}, {3, 1}, {2, 2}}, {{3, 1}, {2, 2}, {1, 0}}},
      {false, {{1, 0}, {3, 1}, {2, 2}}, {{1, 0}, {2, 2}, {3, 1}}},
      {true, {}, {}},
      {false, {{8, 0}}, {{8, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "flag " << c.flag << ", " << testing::PrintToString(c.before));
    OrderedList list;
    // Starts from the opposite order, so the later check on `ascending` passes only if
    // `sort_items` sets it.
    list.set_order(!c.flag);
    // Prepending reverses the order of insertion, so walking `before` backwards builds the list in
    // the order written in the case.
    for (auto it = c.before.rbegin(); it != c.before.rend(); ++it) {
      list.prepend(make_item(it->first, it->second));
    }
    list.first_item();
    list.sort_items(c.flag);
    EXPECT_EQ(entries_of(list), c.expected);
    EXPECT_EQ(list.ascending, c.flag);
    EXPECT_EQ(list.cursor_index, -1);
    EXPECT_EQ(check_messages(list), "");
  }
}

TEST(OrderedListTest, SortItemsMatchesStableSortOnRandomRefs) {
  std::mt19937 generator(7);
  std::uniform_int_distribution<int> ref(-20, 20);
  for (bool flag : {true, false}) {
    OrderedList list;
    Entries model;
    // Sixty refs drawn from 41 possible values must contain duplicates, so the comparison also
    // tests stability.
    for (int k = 0; k < 60; ++k) {
      model.emplace_back(ref(generator), k);
      list.prepend(make_item(model.back().first, k));
    }
    // The last item prepended is at the head, so the model is reversed to give equal refs the same
    // starting order as in the list.
    std::reverse(model.begin(), model.end());
    std::stable_sort(model.begin(), model.end(), [flag](const auto& a, const auto& b) {
      return flag ? a.first > b.first : a.first < b.first;
    });
    list.sort_items(flag);
    EXPECT_EQ(entries_of(list), model) << "flag " << flag;
  }
}

}  // namespace

}  // namespace stsketch
