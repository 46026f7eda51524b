/*
 * Passes tasks through a mutex-guarded deque to the workers, which take them from the front and
 * run them outside the lock. What a task throws is kept in its future, so it does not end the
 * worker.
 */
#include "base/worker_pool.h"

#include <system_error>
#include <utility>

namespace stsketch {

WorkerPool::WorkerPool(int threads) {
  for (int k = 0; k < threads; ++k) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // the workers started take every task
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

std::future<void> WorkerPool::submit(std::function<void()> task) {
  std::packaged_task<void()> packaged(std::move(task));
  std::future<void> done = packaged.get_future();
  // Without workers nobody would empty the queue, so the task runs here and its future is returned
  // ready.
  if (threads_.empty()) {
    packaged();
    return done;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(packaged));
  }
  ready_.notify_one();
  return done;
}

void WorkerPool::work() {
  for (;;) {
    std::packaged_task<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;  // stopping, and nothing left
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void TaskGroup::wait() {
  for (std::future<void>& t : tasks_) {
    if (t.valid()) t.wait();
  }
}

void TaskGroup::get() {
  wait();
  // Moved out first, so the group is already empty if a get below throws.
  std::vector<std::future<void>> tasks = std::move(tasks_);
  tasks_.clear();
  for (std::future<void>& t : tasks) t.get();
}

}  // namespace stsketch
