// Answering a query workload from signatures, as `stsketch evaluate` does:
//
//   evaluate/load              reading the whole signature file into memory
//   evaluate/index_build       building the (timestamp, region) index over it
//   evaluate/aggregate_build   the same with the aggregated signatures
//   evaluate/answer_scan       estimating the queries by a scan of the loaded
//                              records per query (the first --scan-queries)
//   evaluate/answer_index      every query through the index
//   evaluate/answer_aggregate  every query through the index with aggregates
//   evaluate/index_file_open   mapping and checking the index file that
//                              `stsketch index` writes (without and with the
//                              aggregates), the signature file's hash included
//
// usage: evaluate_bench --regions=FILE --signatures=FILE --queries=FILE
//                       [--n=16 --bitlen=24 --pcsa=1 --scan-queries=N]
//                       [Google Benchmark options]
//
// The answer benchmarks report the time per query and the mean relative error
// of the estimates against the exact answers the query file carries; each
// fails when an estimate differs, in any bit, from the scan's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/temporaries.h"
#include "bench/bench_inputs.h"
#include "bench/benchmark_entry.h"
#include "formats/region_file.h"
#include "signature/index_file.h"
#include "signature/region_table.h"
#include "signature/signature_set.h"
#include "workload/query_file.h"

namespace stsketch {

namespace {

struct Options {
  std::string regions;
  std::string signatures;
  std::string queries;
  int n = 16;
  int bitlen = 24;
  bool pcsa = true;
  std::size_t scan_queries = static_cast<std::size_t>(-1);
};

Options options;

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr,
               "%s\nusage: evaluate_bench --regions=FILE --signatures=FILE --queries=FILE "
               "[--n=N --bitlen=B --pcsa=0|1] [Google Benchmark options]\n",
               problem.c_str());
  std::exit(2);
}

void parse_options(int* argc, char** argv) {
  take_options(argc, argv, [](const std::string& name, const std::string& value) {
    if (name == "--regions") {
      options.regions = value;
    } else if (name == "--signatures") {
      options.signatures = value;
    } else if (name == "--queries") {
      options.queries = value;
    } else if (name == "--n") {
      options.n = std::atoi(value.c_str());
    } else if (name == "--bitlen") {
      options.bitlen = std::atoi(value.c_str());
    } else if (name == "--pcsa") {
      options.pcsa = value != "0";
    } else if (name == "--scan-queries") {
      options.scan_queries = std::strtoull(value.c_str(), nullptr, 10);
    } else {
      return false;
    }
    return true;
  });
  if (options.regions.empty() || options.signatures.empty() || options.queries.empty()) {
    usage("evaluate_bench: --regions, --signatures and --queries are required");
  }
  if (options.n < 1 || options.bitlen < 8 || options.bitlen % 8 != 0) {
    usage("evaluate_bench: --n must be at least 1 and --bitlen a positive multiple of 8");
  }
}

std::vector<Query> read_queries(const std::string& path) {
  return read_query_list(path, "evaluate_bench: cannot open the query file " + path, usage);
}

std::vector<float> read_bounds(const std::string& path) {
  RegionFileReader reader(path, 2, true);
  if (!reader.is_open()) usage("evaluate_bench: cannot open the region file " + path);
  std::vector<float> bounds;
  int id = 0;
  float rect[4];
  for (;;) {
    const RegionFileReader::Status status = reader.next(&id, rect);
    if (status == RegionFileReader::Status::kEnd) break;
    if (status != RegionFileReader::Status::kRecord) usage(reader.message());
    bounds.insert(bounds.end(), rect, rect + 4);
  }
  return bounds;
}

void load_signatures(SignatureSet* set) {
  if (!set->load(options.signatures)) usage("evaluate_bench: " + set->message());
}

// The data every answer benchmark shares, read once: the regions, the
// queries, the loaded signatures and the scan's estimates of the first
// scan_queries queries, against which every other way is checked.
struct Workload {
  RegionTable regions;
  std::vector<Query> queries;
  SignatureSet set;
  std::vector<float> scanned;

  Workload()
      : regions(read_bounds(options.regions)),
        queries(read_queries(options.queries)),
        set(options.n, options.bitlen) {
    load_signatures(&set);
    const std::size_t count = std::min(queries.size(), options.scan_queries);
    for (std::size_t q = 0; q < count; ++q) {
      scanned.push_back(
          set.estimate(regions, queries[q].rect, queries[q].first, queries[q].last, options.pcsa));
    }
  }
};

Workload& workload() {
  static Workload shared;
  return shared;
}

std::uint32_t bits_of(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

void evaluate_load(benchmark::State& state) {
  SignatureSet set(options.n, options.bitlen);
  for (auto _ : state) load_signatures(&set);
  state.counters["records"] = static_cast<double>(set.size());
}

// Building the index (`aggregate`: with its aggregated signatures) over the
// loaded records; its size beside the signature file's.
void evaluate_index_build(benchmark::State& state, bool aggregate) {
  Workload& w = workload();
  for (auto _ : state) {
    if (!w.set.build_index(w.regions, aggregate)) {
      state.SkipWithError("the signature file is not sorted by timestamp");
      return;
    }
  }
  state.counters["index_bytes"] =
      static_cast<double>(w.set.index()->bytes() + w.set.grid()->bytes());
  state.counters["aggregate_bytes"] = static_cast<double>(w.set.index()->aggregate_bytes());
  state.counters["aggregated_nodes"] = w.set.index()->aggregated_nodes();
  state.counters["file_bytes"] =
      static_cast<double>(std::filesystem::file_size(options.signatures));
}

enum class Way { kScan, kIndex, kAggregate };

// Estimating the queries from the loaded signatures: by a scan per query (the
// first scan_queries queries only), through the index, or through the index
// with aggregates. Every estimate is checked against the scan's, to the bit.
void evaluate_answer(benchmark::State& state, Way way) {
  Workload& w = workload();
  if (way == Way::kScan) {
    w.set.load(options.signatures);  // drops any index
  } else if (!w.set.build_index(w.regions, way == Way::kAggregate)) {
    state.SkipWithError("the signature file is not sorted by timestamp");
    return;
  }
  const std::size_t count = way == Way::kScan ? w.scanned.size() : w.queries.size();
  std::vector<float> estimates(count);
  for (auto _ : state) {
    for (std::size_t q = 0; q < count; ++q) {
      const Query& query = w.queries[q];
      estimates[q] = w.set.estimate(w.regions, query.rect, query.first, query.last, options.pcsa);
    }
    benchmark::DoNotOptimize(estimates.data());
  }
  for (std::size_t q = 0; q < w.scanned.size(); ++q) {
    if (bits_of(estimates[q]) != bits_of(w.scanned[q])) {
      state.SkipWithError(
          ("query " + std::to_string(q + 1) + ": the estimate differs from the scan's").c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
  state.counters["queries"] = static_cast<double>(count);
  state.counters["per_query_us"] = benchmark::Counter(
      static_cast<double>(count) * 1e-6,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  double error_sum = 0.0;
  int counted = 0;
  for (std::size_t q = 0; q < count; ++q) {
    if (w.queries[q].answer == 0) continue;
    error_sum += std::fabs(estimates[q] - w.queries[q].answer) / w.queries[q].answer;
    ++counted;
  }
  state.counters["mean_relative_error"] = counted > 0 ? error_sum / counted : 0.0;
}

// Opening the index file, as estimate and evaluate do before their first
// query: written once into a private directory, then mapped and checked
// (both hashes, the signature file's, every array) per iteration. Its
// estimates are checked against the scan's.
void evaluate_index_file_open(benchmark::State& state, bool aggregate) {
  Workload& w = workload();
  if (!w.set.build_index(w.regions, aggregate)) {
    state.SkipWithError("the signature file is not sorted by timestamp");
    return;
  }
  std::string dir = scratch_directory() + "/stsketch-evaluate-bench-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("cannot make a scratch directory");
    return;
  }
  const std::string path = dir + "/index.idx";
  const SketchParams params = pcsa_sketch(options.n, options.bitlen, options.pcsa);
  const std::string written = write_index_file(path, options.signatures, options.regions, w.regions,
                                               params, *w.set.grid(), *w.set.index());
  if (!written.empty()) {
    state.SkipWithError(written.c_str());
    return;
  }
  std::string problem;
  for (auto _ : state) {
    std::unique_ptr<IndexFile> file =
        IndexFile::open(path, options.signatures, options.regions, w.regions, params, &problem);
    if (file == nullptr) break;
    benchmark::DoNotOptimize(file.get());
  }
  SignatureSet mapped(params);
  mapped.use_index_file(
      IndexFile::open(path, options.signatures, options.regions, w.regions, params, &problem));
  for (std::size_t q = 0; q < w.scanned.size() && problem.empty(); ++q) {
    const Query& query = w.queries[q];
    if (bits_of(mapped.estimate(w.regions, query.rect, query.first, query.last, options.pcsa)) !=
        bits_of(w.scanned[q])) {
      problem = "query " + std::to_string(q + 1) + ": the estimate differs from the scan's";
    }
  }
  state.counters["index_file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
  std::filesystem::remove_all(dir);
  if (!problem.empty()) state.SkipWithError(problem.c_str());
}

}  // namespace

}  // namespace stsketch

using namespace stsketch;

int main(int argc, char** argv) {
  parse_options(&argc, argv);
  benchmark::RegisterBenchmark("evaluate/load", evaluate_load)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("evaluate/index_build", evaluate_index_build, false)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("evaluate/aggregate_build", evaluate_index_build, true)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("evaluate/answer_scan", evaluate_answer, Way::kScan)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("evaluate/answer_index", evaluate_answer, Way::kIndex)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("evaluate/answer_aggregate", evaluate_answer, Way::kAggregate)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("evaluate/index_file_open", evaluate_index_file_open, false)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("evaluate/index_file_open_aggregate", evaluate_index_file_open, true)
      ->Unit(benchmark::kMillisecond);
  return run_google_benchmark(argc, argv);
}
