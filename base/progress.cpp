/*
 * Passes progress reports to one process-wide callback, either as given or as a running sum kept
 * in an atomic.
 */
#include "base/progress.h"

#include <atomic>

namespace stsketch {

namespace {
std::atomic<ProgressCallback> installed{nullptr};
std::atomic<long long> counted{0};
}  // namespace

ProgressCallback set_progress_callback(ProgressCallback callback) {
  counted.store(0);
  return installed.exchange(callback);
}

void report_progress(long long done, long long total) {
  if (const ProgressCallback callback = installed.load(std::memory_order_relaxed)) {
    callback(done, total);
  }
}

void add_progress(long long units, long long total) {
  const ProgressCallback callback = installed.load(std::memory_order_relaxed);
  if (callback == nullptr) return;
  // fetch_add returns the sum before the addition, so units is added once more: from 6, adding 3
  // reports 9.
  callback(counted.fetch_add(units) + units, total);
}

}  // namespace stsketch
