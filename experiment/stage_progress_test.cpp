// Every stage of the experiment reports its progress through the progress
// callback, up to its end, and the stage runner measures against the total a
// stage leaves open.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/progress.h"
#include "base/random_source.h"
#include "datagen/synthetic_dataset.h"
#include "experiment/evaluation.h"
#include "experiment/stage_runner.h"
#include "rtree/build_tree.h"
#include "signature/signature_computation.h"
#include "sort/external_sort.h"
#include "stream/moving_stream.h"
#include "testing/scratch_dir.h"
#include "workload/query_workload.h"

namespace stsketch {

namespace {

struct Report {
  long long done;
  long long total;
};
std::mutex reports_mutex;
std::vector<Report> reports;

void record(long long done, long long total) {
  std::lock_guard<std::mutex> lock(reports_mutex);
  reports.push_back({done, total});
}

// Runs `body` with the recording callback; returns the reports in order.
template <typename Body>
std::vector<Report> reports_of(const Body& body) {
  reports.clear();
  set_progress_callback(record);
  body();
  set_progress_callback(nullptr);
  return reports;
}

long long highest_done(const std::vector<Report>& r) {
  long long highest = -1;
  for (const Report& report : r) highest = std::max(highest, report.done);
  return highest;
}

TEST(StageProgress, EveryStageReportsUpToItsEnd) {
  const ScratchDir dir("stage_progress");
  constexpr int kRegions = 2500;
  constexpr int kAirplanes = 2500;
  constexpr int kTimestamps = 48;  // 120,000 stream lines: the sort reports its merge
  seed_random(5);
  generate_synthetic_dataset({dir.path("regions"), kRegions, 10000.0f});

  // The tree counts objects against a total the caller knows.
  std::vector<Report> r = reports_of([&] {
    build_tree_job({dir.path("regions").c_str(), dir.path("tree").c_str(), 1024, 2});
  });
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().done, 2000);
  EXPECT_EQ(r.back().total, 0);

  r = reports_of([&] {
    generate_moving_stream({dir.path("regions"), dir.path("tree"), dir.path("stream"), kRegions,
                            kAirplanes, kTimestamps, 1000.0f, 2000.0f});
  });
  ASSERT_EQ(r.size(), static_cast<std::size_t>(kTimestamps));
  EXPECT_EQ(r.back().done, kTimestamps);
  EXPECT_EQ(r.back().total, kTimestamps);

  r = reports_of([&] { sort_stream({dir.path("stream"), dir.path("sorted"), 50000}); });
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().total, static_cast<long long>(kAirplanes) * kTimestamps);
  EXPECT_EQ(r.back().done, 100000);

  r = reports_of(
      [&] { compute_signatures(dir.path("sorted"), dir.path("sig"), 16, 24, true, false); });
  EXPECT_EQ(highest_done(r), kTimestamps);

  // The exact answers: bytes of the stream, summed over the scanning threads.
  r = reports_of([&] {
    generate_queries({dir.path("queries"), 1500.0f, 10, 10000.0f, kTimestamps, 30, kAirplanes,
                      dir.path("regions"), dir.path("sorted"), kRegions, 3});
  });
  ASSERT_FALSE(r.empty());
  const auto stream_bytes = static_cast<long long>(std::filesystem::file_size(dir.path("sorted")));
  EXPECT_EQ(highest_done(r), stream_bytes);
  EXPECT_EQ(r.back().total, stream_bytes);

  r = reports_of([&] {
    evaluate_queries({dir.path("regions"), dir.path("sig"), dir.path("queries"), kRegions,
                      pcsa_sketch(16, 24, true)});
  });
  ASSERT_EQ(r.size(), 30u);
  EXPECT_EQ(r.back().done, 30);
}

TEST(StageProgress, RunnerTimesTheBodyAndRemovesItsCallback) {
  const ScratchDir dir("stage_runner");
  StageRunner runner(dir.path("log"), 1);
  const double seconds = runner.run(
      "quiet", [] { report_progress(1, 2); }, 10);
  EXPECT_GE(seconds, 0.0);
  // After the stage nobody listens: the callback is gone.
  EXPECT_EQ(set_progress_callback(nullptr), nullptr);
}

}  // namespace

}  // namespace stsketch
