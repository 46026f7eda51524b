// Job 2 at the driver's sizes: 10,000 map-like regions (universe side 10000,
// 1024-byte blocks), 100,000 airplanes, 100 timestamps, speeds 1000 to 2000,
// so ten million nearest_object lookups and stream lines. On one thread and on
// all cores; every run's stream is compared with the first one's.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "base/mapped_file.h"
#include "base/random_source.h"
#include "datagen/synthetic_dataset.h"
#include "formats/region_file.h"
#include "rtree/build_tree.h"
#include "stream/moving_stream.h"
#include "testing/output_capture.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

namespace fs = std::filesystem;

constexpr int kRegions = 10000;
constexpr int kAirplanes = 100000;
constexpr int kTimestamps = 100;

// The region file and its tree, made once per process.
const fs::path& work_dir() {
  static const fs::path dir = [] {
    const fs::path d = process_scratch_root();
    seed_random(12345);
    const auto regions = synthetic_regions(kRegions, 10000.0f);
    RegionFileWriter writer((d / "regions.txt").string(), RegionSpacing::kLeadingBlank);
    for (int i = 0; i < kRegions; ++i) writer.write(i, regions[i].data(), 2);
    writer.close();
    fs::remove(d / "tree");
    quietly([&] { build_tree_job({(d / "regions.txt").c_str(), (d / "tree").c_str(), 1024, 2}); });
    return d;
  }();
  return dir;
}

void BM_MovingStream(benchmark::State& state) {
  const fs::path& dir = work_dir();
  const int threads = state.range(0) == 0 ? available_cores() : static_cast<int>(state.range(0));
  const std::string stream = (dir / "out.st").string();
  for (auto _ : state) {
    seed_random(7);
    quietly([&] {
      generate_moving_stream({(dir / "regions.txt").string(), (dir / "tree").string(), stream,
                              kRegions, kAirplanes, kTimestamps, 1000.0f, 2000.0f, threads});
    });
  }
  static const std::string first = read_file(stream);
  if (read_file(stream) != first) state.SkipWithError("stream differs from the first run's");
  state.SetItemsProcessed(state.iterations() * kAirplanes * kTimestamps);
  state.counters["threads"] = threads;
}

// Argument: threads (0: one per core).
BENCHMARK(BM_MovingStream)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace

}  // namespace stsketch

using namespace stsketch;

BENCHMARK_MAIN();
