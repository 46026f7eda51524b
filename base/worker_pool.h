#pragma once

// A fixed set of worker threads that run tasks in the order given: for a
// stage that hands out many short pieces of work, so that each piece does
// not start (and end) a thread of its own.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace stsketch {

class WorkerPool {
 public:
  // Starts up to `threads` workers (fewer when the system gives no more;
  // none for threads <= 0, and then every task runs inside submit).
  explicit WorkerPool(int threads);
  // Runs the tasks still queued, then ends the workers.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`; the future becomes ready when it has run (and holds what
  // it threw).
  std::future<void> submit(std::function<void()> task);

  int workers() const { return static_cast<int>(threads_.size()); }

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::packaged_task<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace stsketch
