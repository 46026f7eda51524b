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

// The futures of tasks that use what their caller declared before the group.
// The destructor waits for every task still queued or running, so that when
// an error unwinds the caller no task outlives the arrays it works on.
// Declare the group after everything its tasks use.
class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup() { wait(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void add(std::future<void> task) { tasks_.push_back(std::move(task)); }

  // Waits for every task, then rethrows what the first one in order threw.
  void get();

 private:
  void wait();

  std::vector<std::future<void>> tasks_;
};

}  // namespace stsketch
