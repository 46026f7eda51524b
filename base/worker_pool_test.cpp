/*
 * Checks that every submitted task runs, with or without workers, and that a task's exception
 * reaches the caller through its future.
 */
#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace stsketch {

namespace {

TEST(WorkerPool, RunsEveryTaskOnAnyNumberOfWorkers) {
  for (int threads : {0, 1, 3}) {
    std::atomic<int> sum{0};
    std::vector<std::future<void>> done;
    {
      WorkerPool pool(threads);
      EXPECT_EQ(pool.workers(), threads);
      for (int k = 1; k <= 100; ++k) done.push_back(pool.submit([&sum, k] { sum += k; }));
      // Waits for the first task only, so the sum 1 + ... + 100 = 5050 depends on the destructor
      // finishing the queue.
      done.front().get();
    }  // the rest run before the pool ends
    EXPECT_EQ(sum.load(), 5050) << threads << " workers";
  }
}

TEST(WorkerPool, AFailingTaskReportsThroughItsFuture) {
  WorkerPool pool(2);
  std::future<void> failed = pool.submit([] { throw std::runtime_error("no"); });
  std::future<void> fine = pool.submit([] {});
  EXPECT_THROW(failed.get(), std::runtime_error);
  EXPECT_NO_THROW(fine.get());
}

}  // namespace

}  // namespace stsketch
