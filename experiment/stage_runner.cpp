/*
 * Runs each stage with standard output redirected at the descriptor level to one log, so a stage's
 * prints land there without its help. Reports travel from the stage through the progress callback
 * into two atomics, which a watcher thread reads to redraw the bar. The state at namespace level
 * is shared by the whole process: the exit handler and the callback are plain functions that
 * cannot reach a runner object. Each run therefore sets that state up before the body starts and
 * takes it down after the body returns.
 */
#include "experiment/stage_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "base/progress.h"

namespace stsketch {

namespace {

// The stage running now, for the exit handler: a stage that ends the process
// leaves standard output pointing at the log.
struct ActiveStage {
  // The duplicate of the real standard output while a stage is diverted; -1 means that no stage
  // is, and both run() and the exit handler test for it.
  int saved_stdout = -1;
  std::string name;
  std::string log_path;
};
ActiveStage active;

// Keeps a sliding window of `count` lines while reading, so a long log is never held in memory
// whole. A file that cannot be opened gives no lines.
std::vector<std::string> last_lines(const std::string& path, std::size_t count) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
    if (lines.size() > count) lines.erase(lines.begin());
  }
  return lines;
}

// Does nothing unless a stage is still diverted. The flush must come before anything else, since
// the tail is read back from the log file and text still in the stdio buffer would be absent from
// it.
void on_exit_during_stage() {
  if (active.saved_stdout < 0) return;
  std::fflush(stdout);
  dup2(active.saved_stdout, STDOUT_FILENO);
  std::fprintf(stderr, "\nstsketch experiment: stage '%s' stopped; the end of its output (%s):\n",
               active.name.c_str(), active.log_path.c_str());
  for (const std::string& line : last_lines(active.log_path, 5)) {
    std::fprintf(stderr, "  %s\n", line.c_str());
  }
}

// A negative fraction means unknown: the bar stays empty and blanks take the place of the
// percentage, so that the seconds keep their column. Otherwise the fill is rounded to the nearest
// cell: 0.25 gives 7.5 + 0.5 = 8 of the 30.
void draw_bar(int stage, int count, const std::string& name, double fraction, double seconds) {
  constexpr int kWidth = 30;
  char bar[kWidth + 1];
  const int filled = fraction < 0.0 ? 0 : static_cast<int>(fraction * kWidth + 0.5);
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kWidth] = '\0';
  if (fraction < 0.0) {
    std::fprintf(stderr, "\r[%d/%d] %-12s [%s]        %6.1f s", stage, count, name.c_str(), bar,
                 seconds);
  } else {
    std::fprintf(stderr, "\r[%d/%d] %-12s [%s] %5.1f%% %6.1f s", stage, count, name.c_str(), bar,
                 100.0 * fraction, seconds);
  }
  std::fflush(stderr);
}

// The running stage's last report (base/progress.h).
std::atomic<long long> reported_done{-1};
std::atomic<long long> reported_total{0};

// The callback installed before the runner's (a caller's, such as the
// Python package's), which receives every report too.
std::atomic<ProgressCallback> outer_progress{nullptr};

// Runs on whichever thread reports, so it touches only atomics and then passes the report on to
// the earlier callback.
void store_progress(long long done, long long total) {
  reported_total.store(total, std::memory_order_relaxed);
  reported_done.store(done, std::memory_order_relaxed);
  if (const ProgressCallback outer = outer_progress.load(std::memory_order_relaxed)) {
    outer(done, total);
  }
}

// The fraction done, or -1 when nothing tells it.
double fraction_done(long long expected_total) {
  const long long done = reported_done.load(std::memory_order_relaxed);
  long long total = reported_total.load(std::memory_order_relaxed);
  // A total from the stage wins over the expected one. A stage that reports 2000 with total 0,
  // where 2500 is expected, stands at 0.8; a count beyond the total is capped at 1.
  if (total <= 0) total = expected_total;
  if (done < 0 || total <= 0) return -1.0;
  return std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
}

}  // namespace

StageRunner::StageRunner(std::string log_path, int stage_count)
    : log_path_(std::move(log_path)), stage_count_(stage_count) {
  // Empties the log of an earlier run; the stages afterwards only append.
  std::ofstream(log_path_, std::ios::binary | std::ios::trunc);
  // The handler reads the shared state and not the runner, so one registration serves however many
  // runners are constructed.
  static bool registered = false;
  if (!registered) {
    std::atexit(on_exit_during_stage);
    registered = true;
  }
}

StageRunner::~StageRunner() = default;

double StageRunner::run(const std::string& name, const std::function<void()>& body,
                        long long expected_total) {
  ++stage_;
  const bool terminal = isatty(STDERR_FILENO) != 0;
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };

  // Text buffered before the stage belongs to the old standard output; without this flush it would
  // be written to the log after the switch.
  std::fflush(stdout);
  const int log = open(log_path_.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  const int saved = dup(STDOUT_FILENO);
  if (log >= 0 && saved >= 0) {
    dup2(log, STDOUT_FILENO);
    close(log);
    active = {saved, name, log_path_};
  }

  // Reset before the callback is installed, or the bar would start from the previous stage's last
  // report.
  reported_done.store(-1);
  reported_total.store(0);
  outer_progress.store(set_progress_callback(store_progress));
  std::mutex mutex;
  std::condition_variable wake;
  bool finished = false;
  std::thread watcher;
  if (terminal) {
    // Redraws the bar from the stage's last report, ten times a second.
    watcher = std::thread([&] {
      std::unique_lock<std::mutex> lock(mutex);
      while (!finished) {
        draw_bar(stage_, stage_count_, name, fraction_done(expected_total), elapsed());
        // The wait releases the mutex, which lets stop_watching set `finished`. An early wake-up
        // only draws the bar once more.
        wake.wait_for(lock, std::chrono::milliseconds(100));
      }
    });
  } else {
    std::fprintf(stderr, "[%d/%d] %s...\n", stage_, stage_count_, name.c_str());
  }

  // Shared by the normal and the throwing path. The thread must be joined on both, because it
  // refers to locals of run() and destroying a joinable std::thread ends the process.
  const auto stop_watching = [&] {
    set_progress_callback(outer_progress.exchange(nullptr));
    std::fflush(stdout);
    {
      // Set under the mutex, so the watcher either sees it before it waits or is woken by the
      // notification.
      std::lock_guard<std::mutex> lock(mutex);
      finished = true;
    }
    wake.notify_all();
    if (watcher.joinable()) watcher.join();
  };
  try {
    body();
  } catch (...) {
    // A stage that stops leaves standard output on its log, where the stop's
    // text goes too; the exit handler shows the log's end.
    stop_watching();
    throw;
  }
  const double seconds = elapsed();
  stop_watching();
  // Standard output goes back only after stop_watching has flushed the stage's last text into the
  // log. The -1 then tells the exit handler that nothing is left to report.
  if (active.saved_stdout >= 0) {
    dup2(active.saved_stdout, STDOUT_FILENO);
    close(active.saved_stdout);
    active.saved_stdout = -1;
  }
  if (terminal) {
    draw_bar(stage_, stage_count_, name, 1.0, seconds);
    std::fputc('\n', stderr);
  } else {
    std::fprintf(stderr, "[%d/%d] %s done in %.2f s\n", stage_, stage_count_, name.c_str(),
                 seconds);
  }
  return seconds;
}

}  // namespace stsketch
