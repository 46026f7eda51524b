// The external sort of a ten-million-line position stream against GNU sort
// with the same key (LC_ALL=C sort -s -k1,1n -k2,2n gives the same bytes), on
// one thread and on all cores. The input is stream-like: timestamps 1 to 100,
// 100000 airplanes per timestamp in order, random regions 0 to 9999 and
// weights 0 to 40, from a fixed seed. Each run's output is compared with the
// first one's.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "base/mapped_file.h"
#include "formats/stream_file.h"
#include "sort/external_sort.h"
#include "testing/output_capture.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

namespace fs = std::filesystem;

constexpr int kTimestamps = 100;
constexpr int kAirplanes = 100000;
constexpr int kRunSize = 100000;

const fs::path& work_dir() {
  static const fs::path dir = [] {
    const fs::path d = process_scratch_root();
    fs::current_path(d);
    std::mt19937 gen(20240601);
    std::uniform_int_distribution<int> region(0, 9999);
    std::uniform_int_distribution<int> weight(0, 40);
    StreamWriter writer("in.st");
    for (int t = 1; t <= kTimestamps; ++t) {
      for (int p = 0; p < kAirplanes; ++p) writer.write({t, region(gen), p, weight(gen)});
    }
    writer.close();
    return d;
  }();
  return dir;
}

// Checks `path` against the first output seen; false on a difference.
bool same_as_first(const fs::path& path) {
  static const std::string first = read_file(path);
  return read_file(path) == first;
}

int all_cores() { return available_cores(); }

void BM_SortStream(benchmark::State& state) {
  work_dir();
  const int threads = state.range(0) == 0 ? all_cores() : static_cast<int>(state.range(0));
  for (auto _ : state) {
    quietly([&] { sort_stream({"in.st", "ours.sts", kRunSize, {threads, 0}}); });
  }
  if (!same_as_first("ours.sts")) state.SkipWithError("output differs");
  state.counters["threads"] = threads;
}

void BM_GnuSort(benchmark::State& state) {
  work_dir();
  const std::string parallel =
      state.range(0) == 0 ? "" : " --parallel=" + std::to_string(state.range(0));
  const std::string command = "LC_ALL=C sort -s -k1,1n -k2,2n" + parallel + " -o gnu.sts in.st";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("sort failed");
  }
  if (!same_as_first("gnu.sts")) state.SkipWithError("output differs");
}

// Argument: threads (0: GNU sort's default, our default of one per core).
BENCHMARK(BM_SortStream)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_GnuSort)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

}  // namespace stsketch

using namespace stsketch;

BENCHMARK_MAIN();
