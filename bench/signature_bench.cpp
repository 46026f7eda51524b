// Jobs 3, 4 and 5 on a ten-million-line sorted position stream: timestamps 1
// to 100, 100000 airplanes per timestamp, random regions 0 to 9999, sorted by
// (timestamp, region), from a fixed seed; regions on a 100 x 100 grid of
// cells of side 100 in [0, 10000]^2, each a square of side 80. A plain read of
// the stream is the floor the jobs are measured against.
//
// The files stay in $TMPDIR/stsketch_signature_bench for tools/sqlite_compare.sh.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "base/random_source.h"
#include "formats/region_file.h"
#include "formats/stream_file.h"
#include "signature/estimation.h"
#include "signature/signature_computation.h"
#include "testing/output_capture.h"
#include "testing/scratch_dir.h"
#include "workload/query_workload.h"

namespace stsketch {

namespace {

namespace fs = std::filesystem;

constexpr int kTimestamps = 100;
constexpr int kAirplanes = 100000;
constexpr int kRegions = 10000;

const fs::path& work_dir() {
  static const fs::path dir = [] {
    const fs::path d = process_scratch_root();
    RegionFileWriter regions((d / "regions.txt").string(), RegionSpacing::kTrailingBlank);
    for (int id = 0; id < kRegions; ++id) {
      const float x = static_cast<float>(id % 100) * 100.0f;
      const float y = static_cast<float>(id / 100) * 100.0f;
      const float bounds[4] = {x, x + 80.0f, y, y + 80.0f};
      regions.write(id, bounds, 2);
    }
    regions.close();
    std::mt19937 gen(20240602);
    std::uniform_int_distribution<int> region(0, kRegions - 1);
    StreamWriter stream((d / "stream.sts").string());
    // Per timestamp, the airplanes bucketed by region: the sorted order.
    std::vector<std::vector<int>> by_region(kRegions);
    for (int t = 1; t <= kTimestamps; ++t) {
      for (auto& bucket : by_region) bucket.clear();
      for (int a = 0; a < kAirplanes; ++a) by_region[region(gen)].push_back(a);
      for (int r = 0; r < kRegions; ++r) {
        for (int a : by_region[r]) stream.write({t, r, a, 1});
      }
    }
    stream.close();
    return d;
  }();
  return dir;
}

std::string file(const char* name) { return (work_dir() / name).string(); }

void BM_ReadStream(benchmark::State& state) {
  const std::string path = file("stream.sts");
  for (auto _ : state) {
    StreamReader reader(path);
    StreamRecord record;
    long sum = 0;
    while (reader.next(&record) == StreamReader::Status::kRecord) sum += record.airplane;
    benchmark::DoNotOptimize(sum);
  }
}

void BM_ComputeSignatures(benchmark::State& state) {
  const std::string stream = file("stream.sts");
  const std::string signatures = file("signatures.sig");
  for (auto _ : state) {
    quietly([&] { compute_signatures(stream, signatures, 16, 24, true, false); });
  }
  state.counters["file_MB"] = static_cast<double>(fs::file_size(signatures)) / 1e6;
}

// The register sketches of the same stream at the same 48 bytes a record:
// HLL with 64 registers of 6 bits, ULL with 48 registers of 8 bits.
void BM_ComputeRegisterSketches(benchmark::State& state) {
  const std::string stream = file("stream.sts");
  const std::string out = file("registers.sig");
  SketchParams params;
  params.kind = state.range(0) == 0 ? SketchKind::kHll : SketchKind::kUll;
  params.registers = params.kind == SketchKind::kHll ? 64 : 48;
  params.width = params.kind == SketchKind::kHll ? 6 : 8;
  for (auto _ : state) {
    quietly([&] { compute_sketches({stream, out, params}); });
  }
  state.SetLabel(sketch_name(params.kind));
  state.counters["file_MB"] = static_cast<double>(fs::file_size(out)) / 1e6;
}

void BM_EstimateFromSignatures(benchmark::State& state) {
  const std::string regions = file("regions.txt");
  const std::string stream = file("stream.sts");
  const std::string signatures = file("signatures.sig");
  if (!fs::exists(signatures)) {
    quietly([&] { compute_signatures(stream, signatures, 16, 24, true, false); });
  }
  const EstimateParams params = {
      regions,        signatures,
      stream,         {6048.6533203125f, 7048.6533203125f, 6251.9609375f, 7251.9609375f},
      {10.0f, 19.0f}, kRegions,
      kAirplanes,     pcsa_sketch(16, 24, true)};
  for (auto _ : state) {
    quietly([&] { estimate_from_sketches(params); });
  }
}

void BM_GenerateQueries(benchmark::State& state) {
  const std::string regions = file("regions.txt");
  const std::string stream = file("stream.sts");
  const std::string queries = file("queries.txt");
  for (auto _ : state) {
    seed_random(1);
    quietly([&] {
      generate_queries(
          {queries, 1500.0f, 10, 10000.0f, 100.0f, 50, kAirplanes, regions, stream, kRegions});
    });
  }
}

BENCHMARK(BM_ReadStream)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ComputeSignatures)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ComputeRegisterSketches)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_EstimateFromSignatures)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GenerateQueries)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

}  // namespace stsketch

using namespace stsketch;

BENCHMARK_MAIN();
