/*
 * Checks that reports reach a callback only while one is installed and that units added from
 * several threads sum without loss. The callback stores what it receives in atomics, since it runs
 * on the reporting threads.
 */
#include "base/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace stsketch {

namespace {

std::atomic<long long> last_done{-1};
std::atomic<long long> last_total{-1};
std::atomic<int> calls{0};

// Threads may call back out of order, leaving a smaller sum in last_done, so the maximum is kept
// separately.
std::atomic<long long> highest{0};

void record(long long done, long long total) {
  last_done = done;
  last_total = total;
  ++calls;
  long long seen = highest.load();
  // A failed exchange reloads seen, so the loop ends once another thread has stored a value at
  // least as large.
  while (done > seen && !highest.compare_exchange_weak(seen, done)) {
  }
}

TEST(Progress, ReportsReachTheCallbackOnlyWhileInstalled) {
  calls = 0;
  report_progress(3, 10);  // nobody listens
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(set_progress_callback(record), nullptr);
  report_progress(4, 10);
  EXPECT_EQ(last_done, 4);
  EXPECT_EQ(last_total, 10);
  EXPECT_EQ(set_progress_callback(nullptr), record);
  report_progress(5, 10);
  EXPECT_EQ(calls, 1);
}

TEST(Progress, AddedUnitsSumAcrossThreads) {
  set_progress_callback(record);
  highest = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      // 4 threads times 1000 calls times 3 units make 12000.
      for (int i = 0; i < 1000; ++i) add_progress(3, 12000);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The sums reach the total exactly.
  EXPECT_EQ(highest, 12000);
  set_progress_callback(record);  // clears the sum
  add_progress(7, 0);
  EXPECT_EQ(last_done, 7);
  EXPECT_EQ(last_total, 0);
  set_progress_callback(nullptr);
}

}  // namespace

}  // namespace stsketch
