#include "containers/split_min_heap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "containers/min_heap.h"
#include "testing/output_capture.h"

namespace stsketch {

namespace {

constexpr float kNever = std::numeric_limits<float>::infinity();

// Seeded runs of pushes (some of them of key +infinity) and pops on both
// heaps, the keys drawn from a few values (many equal keys, a NaN among them),
// so that every tie rule of MinHeap is met: each pop must give the same item.
TEST(SplitMinHeapTest, PopsWhatMinHeapPopsAfterTheSameOperations) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float values[] = {0.0f, 0.0f, 1.0f, 1.0f, 2.0f, 2.5f, 7.0f, kNever, nan};
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 random(seed);
    const int capacity = 600;
    MinHeap heap;
    heap.hsize = capacity;
    heap.items = std::make_unique<HeapItem[]>(capacity);
    SplitMinHeap split(capacity);
    // Pops are rare in some runs and common in others: deep heaps and shallow ones.
    const unsigned pop_share = 1 + seed % 5;
    for (int step = 0; step < 3000; ++step) {
      const unsigned draw = random() % 10;
      if (draw < pop_share) {
        HeapItem out;
        float key = -1.0f;
        int ref = -1;
        int level = -1;
        const bool popped = heap.pop_min(out);
        ASSERT_EQ(split.pop_min(&key, &ref, &level), popped) << "seed " << seed;
        if (!popped) continue;
        ASSERT_EQ(std::isnan(key), std::isnan(out.key)) << "seed " << seed << ", step " << step;
        if (!std::isnan(key)) ASSERT_EQ(key, out.key) << "seed " << seed << ", step " << step;
        if (key == kNever) continue;  // its ref and level are unset
        ASSERT_EQ(ref, out.ref) << "seed " << seed << ", step " << step;
        ASSERT_EQ(level, out.level) << "seed " << seed << ", step " << step;
      } else if (heap.used < capacity - 4) {
        if (draw == 9) {  // a run of never-used items, as a search pushes them
          const int n = 1 + static_cast<int>(random() % 4);
          for (int k = 0; k < n; ++k) heap.push(0, -1, kNever);
          split.push_never(n);
        } else {
          const float key = values[random() % (sizeof values / sizeof values[0])];
          const int level = static_cast<int>(random() % 4);
          heap.push(level, step, key);
          split.push(key, step, level);
        }
      }
      ASSERT_EQ(split.used(), heap.used);
    }
  }
}

TEST(SplitMinHeapDeathTest, PushBeyondCapacityEndsProcessAsMinHeap) {
  struct Case {
    const char* name;
    int single_pushes;
    int never_run;  // pushed by push_never after the single pushes
  };
  const Case cases[] = {{"push", 3, 0}, {"push_never past the end", 1, 4}, {"push_never", 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(as_program([&] {
                  stdout_to_stderr();
                  SplitMinHeap heap(2);
                  for (int k = 0; k < c.single_pushes; ++k) heap.push(1.0f, k, 0);
                  heap.push_never(c.never_run);
                }),
                testing::ExitedWithCode(1), "^used=2, hsize=2heap exceeded\\.\\.\\.\n$");
  }
}

}  // namespace

}  // namespace stsketch
