/*
 * Checks the binary heap against hand-worked orders and against a plain vector of (key, ref) pairs
 * used as a model. Heaps are filled with items whose level is derived from their ref, then
 * drained, and the refs that come out show the order. The tests also read the public array and
 * `used` directly, to see the heap order and the effect of resetting or shifting. The capacity is
 * set before anything is pushed, as that call allocates the storage.
 */
#include "containers/min_heap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "testing/output_capture.h"

namespace stsketch {

namespace {

HeapItem make_item(float key, int ref) {
  HeapItem item(2);
  item.key = key;
  item.ref = ref;
  // Derived from ref so that a popped item's level can be recomputed, which shows that the two
  // fields moved together.
  item.level = ref % 3;
  return item;
}

// A heap of the given capacity, its banner swallowed.
void make_heap(MinHeap& heap, int capacity) {
  testing::internal::CaptureStdout();
  heap.set_capacity(capacity);
  testing::internal::GetCapturedStdout();
}

// Position p lies at index p - 1 and its parent at p / 2 - 1: for p = 5, items[4] is compared with
// items[1]. Equal keys count as ordered.
bool heap_ordered(const MinHeap& heap) {
  for (int p = 2; p <= heap.used; ++p) {
    if (heap.items[p / 2 - 1].key > heap.items[p - 1].key) return false;
  }
  return true;
}

// Drains the heap, so `used` is 0 afterwards.
std::vector<int> pop_refs(MinHeap& heap) {
  std::vector<int> refs;
  HeapItem out(2);
  while (heap.pop_min(out)) refs.push_back(out.ref);
  return refs;
}

TEST(MinHeapTest, SetCapacityPrintsSizeAndEmpties) {
  MinHeap heap;
  testing::internal::CaptureStdout();
  heap.set_capacity(10000);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "heap size=10000\n");
  EXPECT_EQ(heap.hsize, 10000);
  EXPECT_EQ(heap.used, 0);

  // Leaves one item behind, so that the second capacity call has contents to discard.
  heap.push(make_item(1.0f, 1));
  make_heap(heap, 3);
  EXPECT_EQ(heap.hsize, 3);
  EXPECT_EQ(heap.used, 0);
}

TEST(MinHeapTest, PopsInKeyOrderThenReportsEmpty) {
  MinHeap heap;
  make_heap(heap, 8);
  for (float key : {5.0f, 3.0f, 8.0f, 1.0f}) heap.push(make_item(key, static_cast<int>(key)));
  EXPECT_EQ(pop_refs(heap), (std::vector<int>{1, 3, 5, 8}));
  EXPECT_EQ(heap.used, 0);
}

TEST(MinHeapTest, InterleavedPushAndPopMatchSortedModel) {
  std::mt19937 generator(11);
  std::uniform_int_distribution<int> draw(0, 40);  // few values: many equal keys
  MinHeap heap;
  make_heap(heap, 500);
  std::vector<std::pair<float, int>> model;  // (key, ref) of the items held
  HeapItem out(2);
  for (int step = 0; step < 2000; ++step) {
    // A push is drawn in 26 of 41 cases, so the heap tends to grow; at capacity the step pops
    // instead, since a further push would throw.
    if (draw(generator) < 26 && heap.used < heap.hsize) {
      const HeapItem item = make_item(static_cast<float>(draw(generator)) * 0.25f, step);
      heap.push(item);
      model.emplace_back(item.key, item.ref);
    } else {
      ASSERT_EQ(heap.pop_min(out), !model.empty());
      // The failed pop left `out` with an earlier item, so there is nothing to compare.
      if (model.empty()) continue;
      const auto smallest = std::min_element(model.begin(), model.end());
      EXPECT_EQ(out.key, smallest->first);
      // Among equal keys the heap may release another ref than the model's smallest pair, so only
      // the key must match the minimum. The ref, unique because it is the step number, must merely
      // still be held.
      const auto popped = std::find(model.begin(), model.end(), std::make_pair(out.key, out.ref));
      ASSERT_NE(popped, model.end());
      EXPECT_EQ(out.level, out.ref % 3);
      model.erase(popped);
    }
    ASSERT_EQ(heap.used, static_cast<int>(model.size()));
    ASSERT_TRUE(heap_ordered(heap)) << "step " << step;
  }
}

TEST(MinHeapTest, EqualKeysFollowTheTieRules) {
  struct Case {
    const char* name;
    std::vector<std::pair<float, int>> pushes;  // (key, ref)
    std::vector<int> expected_refs;
  };
  const Case cases[] = {
      // The second of two equal keys stays below the first.
      {"sift-up keeps the earlier item on top", {{5.0f, 1}, {5.0f, 2}}, {1, 2}},
      // After 0 leaves, 9 sinks past two children of key 5 and takes the right one.
      {"sift-down takes the right child on a tie",
       {{0.0f, 0}, {5.0f, 1}, {5.0f, 2}, {9.0f, 3}},
       {0, 2, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MinHeap heap;
    make_heap(heap, 8);
    for (const auto& [key, ref] : c.pushes) heap.push(make_item(key, ref));
    EXPECT_EQ(pop_refs(heap), c.expected_refs);
  }
}

TEST(MinHeapTest, PopMinLeavesDimsOfOutAndEmptyHeapLeavesOutAlone) {
  MinHeap heap;
  make_heap(heap, 4);
  // The 7 differs from the pushed item's 3 and from the 0 of the array elements, so a copied
  // `dims` would show.
  HeapItem out(7);
  out.ref = 42;
  out.level = 3;
  out.key = 2.5f;
  EXPECT_FALSE(heap.pop_min(out));
  EXPECT_EQ(out.dims, 7);
  EXPECT_EQ(out.ref, 42);
  EXPECT_EQ(out.level, 3);
  EXPECT_EQ(out.key, 2.5f);

  HeapItem item(3);
  item.ref = 9;
  item.level = 1;
  item.key = 0.5f;
  heap.push(item);
  ASSERT_TRUE(heap.pop_min(out));
  EXPECT_EQ(out.dims, 7);
  EXPECT_EQ(out.ref, 9);
  EXPECT_EQ(out.level, 1);
  EXPECT_EQ(out.key, 0.5f);
}

TEST(MinHeapTest, ResettingUsedEmptiesTheHeap) {
  MinHeap heap;
  make_heap(heap, 4);
  for (int ref : {1, 2, 3}) heap.push(make_item(static_cast<float>(ref), ref));
  heap.used = 0;
  HeapItem out(2);
  EXPECT_FALSE(heap.pop_min(out));

  // The old keys 1, 2 and 3 are still in the array; 7 and 6 must be ordered between themselves
  // only.
  heap.push(make_item(7.0f, 7));
  heap.push(make_item(6.0f, 6));
  EXPECT_EQ(pop_refs(heap), (std::vector<int>{6, 7}));
}

TEST(MinHeapTest, InsertAtShiftsLaterItemsUp) {
  MinHeap heap;
  make_heap(heap, 4);
  heap.insert_at(make_item(1.0f, 1), 0);
  heap.insert_at(make_item(2.0f, 2), 1);
  // The index decides the place, not the key: the array becomes 3, 1, 2, which is no longer heap
  // ordered.
  heap.insert_at(make_item(3.0f, 3), 0);
  ASSERT_EQ(heap.used, 3);
  EXPECT_EQ(heap.items[0].ref, 3);
  EXPECT_EQ(heap.items[1].ref, 1);
  EXPECT_EQ(heap.items[2].ref, 2);
}

TEST(MinHeapDeathTest, PushBeyondCapacityEndsProcess) {
  // Standard output joins standard error so that both halves of the message,
  // and their order, can be seen.
  EXPECT_EXIT(as_program([&] {
                stdout_to_stderr();
                MinHeap heap;
                heap.set_capacity(2);
                heap.push(make_item(1.0f, 1));
                heap.push(make_item(2.0f, 2));
                // The full test precedes the increment, so the message reports used=2.
                heap.push(make_item(3.0f, 3));
              }),
              testing::ExitedWithCode(1), "^heap size=2\nused=2, hsize=2heap exceeded\\.\\.\\.\n$");
}

}  // namespace

}  // namespace stsketch
