// Answering a query workload from signatures, as `stsketch evaluate` does:
//
//   evaluate/load     reading the whole signature file into memory
//   evaluate/answer   estimating every query of the query file from the loaded
//                     signatures (the part that replaces the exact count)
//
// usage: evaluate_bench --regions=FILE --signatures=FILE --queries=FILE
//                       [--n=16 --bitlen=24 --pcsa=1] [Google Benchmark options]
//
// The answer benchmark reports the mean relative error of the estimates
// against the exact answers the query file carries.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/benchmark_entry.h"
#include "formats/region_file.h"
#include "signature/query_file.h"
#include "signature/region_table.h"
#include "signature/signature_set.h"

namespace stsketch {

namespace {

struct Options {
  std::string regions;
  std::string signatures;
  std::string queries;
  int n = 16;
  int bitlen = 24;
  bool pcsa = true;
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
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : arg.substr(equals + 1);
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
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  argv[kept] = nullptr;
  if (options.regions.empty() || options.signatures.empty() || options.queries.empty()) {
    usage("evaluate_bench: --regions, --signatures and --queries are required");
  }
  if (options.n < 1 || options.bitlen < 8 || options.bitlen % 8 != 0) {
    usage("evaluate_bench: --n must be at least 1 and --bitlen a positive multiple of 8");
  }
}

std::vector<Query> read_queries(const std::string& path) {
  QueryFileReader reader(path);
  if (!reader.is_open()) usage("evaluate_bench: cannot open the query file " + path);
  std::vector<Query> queries;
  Query query;
  for (;;) {
    const QueryFileReader::Status status = reader.next(&query);
    if (status == QueryFileReader::Status::kEnd) break;
    if (status != QueryFileReader::Status::kQuery) usage(reader.message());
    queries.push_back(query);
  }
  return queries;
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

void evaluate_load(benchmark::State& state) {
  SignatureSet set(options.n, options.bitlen);
  for (auto _ : state) load_signatures(&set);
  state.counters["records"] = static_cast<double>(set.size());
}

void evaluate_answer(benchmark::State& state) {
  const RegionTable regions(read_bounds(options.regions));
  const std::vector<Query> queries = read_queries(options.queries);
  SignatureSet set(options.n, options.bitlen);
  load_signatures(&set);
  std::vector<float> estimates(queries.size());
  for (auto _ : state) {
    for (std::size_t q = 0; q < queries.size(); ++q) {
      estimates[q] =
          set.estimate(regions, queries[q].rect, queries[q].first, queries[q].last, options.pcsa);
    }
    benchmark::DoNotOptimize(estimates.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(queries.size()));
  double error_sum = 0.0;
  int counted = 0;
  for (std::size_t q = 0; q < queries.size(); ++q) {
    if (queries[q].answer == 0) continue;
    error_sum += std::fabs(estimates[q] - queries[q].answer) / queries[q].answer;
    ++counted;
  }
  state.counters["queries"] = static_cast<double>(queries.size());
  state.counters["mean_relative_error"] = counted > 0 ? error_sum / counted : 0.0;
}

}  // namespace

}  // namespace stsketch

using namespace stsketch;

int main(int argc, char** argv) {
  parse_options(&argc, argv);
  benchmark::RegisterBenchmark("evaluate/load", evaluate_load)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("evaluate/answer", evaluate_answer)->Unit(benchmark::kMillisecond);
  return run_google_benchmark(argc, argv);
}
