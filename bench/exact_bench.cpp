// The exact answers of a query workload over the sorted stream, every query in
// one pass:
//
//   exact/plain_scan     the straightforward program: the file read in blocks,
//                        each line parsed with from_chars, per region the list
//                        of queries meeting it, per query a bitmap of airplanes
//   exact/ours/threads:1 count_exact_answers (job 5's scan) on one thread
//   exact/ours/threads:N the same on every core of the process's affinity
//
// usage: exact_bench --regions=FILE --stream=FILE --queries=FILE
//                    [--airplanes=100000] [Google Benchmark options]
//
// Every benchmark checks its answers against those the query file carries
// and fails on the first that differs. Each runs once a measurement, three
// measurements, the median reported.

#include <benchmark/benchmark.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/mapped_file.h"
#include "bench/bench_inputs.h"
#include "bench/benchmark_entry.h"
#include "formats/region_file.h"
#include "geometry/rect_geometry.h"
#include "signature/query_union.h"
#include "signature/region_table.h"
#include "workload/exact_scan.h"
#include "workload/query_file.h"

namespace stsketch {

namespace {

struct Options {
  std::string regions;
  std::string stream;
  std::string queries;
  // Airplane ids must lie in 0 to airplanes - 1; the plain scan sizes its bitmaps by this.
  int airplanes = 100000;
};

Options options;

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr,
               "%s\nusage: exact_bench --regions=FILE --stream=FILE --queries=FILE "
               "[--airplanes=N] [Google Benchmark options]\n",
               problem.c_str());
  std::exit(2);
}

void parse_options(int* argc, char** argv) {
  take_options(argc, argv, [](const std::string& name, const std::string& value) {
    if (name == "--regions") {
      options.regions = value;
    } else if (name == "--stream") {
      options.stream = value;
    } else if (name == "--queries") {
      options.queries = value;
    } else if (name == "--airplanes") {
      // atoi gives 0 for text that is not a number, which the check after parsing rejects.
      options.airplanes = std::atoi(value.c_str());
    } else {
      // Leaves the argument in argv for Google Benchmark to read.
      return false;
    }
    return true;
  });
  if (options.regions.empty() || options.stream.empty() || options.queries.empty()) {
    usage("exact_bench: --regions, --stream and --queries are required");
  }
  if (options.airplanes < 1) usage("exact_bench: --airplanes must be at least 1");
}

std::vector<Query> read_queries() {
  return read_query_list(options.queries, "exact_bench: cannot open " + options.queries, usage);
}

RegionTable read_regions() {
  RegionFileReader reader(options.regions, 2, true);
  if (!reader.is_open()) usage("exact_bench: cannot open " + options.regions);
  std::vector<float> bounds;
  int id = 0;
  float rect[4];
  for (;;) {
    const RegionFileReader::Status status = reader.next(&id, rect);
    if (status == RegionFileReader::Status::kEnd) break;
    if (status != RegionFileReader::Status::kRecord) usage(reader.message());
    // The id is not stored: from here on a region is known by its position in the file.
    bounds.insert(bounds.end(), rect, rect + 4);
  }
  return RegionTable(std::move(bounds));
}

// Building one reads both files named in options, so the options must be parsed before; a file
// that cannot be read ends the program through usage.
struct Workload {
  RegionTable regions = read_regions();
  std::vector<Query> queries = read_queries();
};

const Workload& workload() {
  // Built on the first call. The benchmarks call workload() before their timed loops, so reading
  // these files is not measured.
  static const Workload shared;
  return shared;
}

// The plain program: what one would write first to answer every query in one
// pass. Returns the answers, or an empty vector on a line it cannot read.
std::vector<int> plain_scan(const Workload& w) {
  const RegionTable& regions = w.regions;
  const std::vector<Query>& queries = w.queries;
  // For each region, the queries whose rectangle meets it. Every pair is tested once here, so that
  // a record later visits only the queries of its own region.
  std::vector<std::vector<int>> of_region(static_cast<std::size_t>(regions.size()));
  for (int r = 0; r < regions.size(); ++r) {
    for (std::size_t q = 0; q < queries.size(); ++q) {
      if (mbr_intersects(2, queries[q].rect, regions.bounds(r))) {
        of_region[r].push_back(static_cast<int>(q));
      }
    }
  }
  // Rounded up to whole 64-bit words: 100000 airplanes take (100000 + 63) / 64 = 1563 words.
  const std::size_t words = (static_cast<std::size_t>(options.airplanes) + 63) / 64;
  // The queries' bitmaps lie end to end, `words` words each. An airplane seen again sets the same
  // bit, so it counts once per query.
  std::vector<std::uint64_t> seen(queries.size() * words);
  std::FILE* file = std::fopen(options.stream.c_str(), "rb");
  if (file == nullptr) return {};
  std::vector<char> buffer(1 << 20);
  // Bytes of an unfinished line, moved to the front of the buffer before the next read.
  std::size_t kept = 0;
  bool ok = true;
  for (;;) {
    const std::size_t got = std::fread(buffer.data() + kept, 1, buffer.size() - kept, file);
    const std::size_t size = kept + got;
    const char* p = buffer.data();
    const char* const end = p + size;
    for (;;) {
      const char* newline = static_cast<const char*>(std::memchr(p, '\n', end - p));
      if (newline == nullptr && got > 0) break;  // a partial line: read more
      // With nothing more read, a last line without a newline ends at the end of the data.
      const char* stop = newline != nullptr ? newline : end;
      // Empty lines are skipped; an empty rest without a newline ends the scan of this block.
      if (stop == p) {
        if (newline == nullptr) break;
        p = newline + 1;
        continue;
      }
      int v[4];
      const char* s = p;
      // A line holds four integers: timestamp, region, airplane and a fourth that must parse but
      // is not used. from_chars does not skip leading spaces, hence the inner loop.
      for (int k = 0; k < 4 && ok; ++k) {
        while (s < stop && *s == ' ') ++s;
        const auto result = std::from_chars(s, stop, v[k]);
        ok = result.ec == std::errc();
        s = result.ptr;
      }
      // ok is tested first because a failed parse leaves entries of v unset. An airplane outside
      // the range would index past its query's bitmap, so it fails the whole scan.
      if (!ok || v[2] < 0 || v[2] >= options.airplanes) {
        ok = false;
        break;
      }
      // A region outside the table is passed over without an error, unlike an airplane out of
      // range.
      if (v[1] >= 0 && v[1] < regions.size()) {
        for (const int q : of_region[v[1]]) {
          if (timestamp_in(v[0], queries[q].first, queries[q].last)) {
            // The high bits pick the word and the low six the bit: airplane 130 sets bit 2 of word
            // 2 in the bitmap of query q.
            seen[q * words + (v[2] >> 6)] |= std::uint64_t{1} << (v[2] & 63);
          }
        }
      }
      if (newline == nullptr) break;
      p = newline + 1;
    }
    if (!ok || got == 0) break;
    // p stands at the start of the partial line. Source and target may overlap when that line is
    // long, so memmove is needed.
    kept = static_cast<std::size_t>(end - p);
    std::memmove(buffer.data(), p, kept);
  }
  std::fclose(file);
  if (!ok) return {};
  std::vector<int> answers(queries.size());
  for (std::size_t q = 0; q < queries.size(); ++q) {
    // The number of set bits is the number of distinct airplanes.
    for (std::size_t i = 0; i < words; ++i) answers[q] += std::popcount(seen[q * words + i]);
  }
  return answers;
}

void check(benchmark::State& state, const std::vector<int>& answers) {
  const std::vector<Query>& queries = workload().queries;
  // A failed plain scan returns an empty vector, which differs in size whenever there are queries;
  // testing this first also keeps the loop below within answers.
  if (answers.size() != queries.size()) {
    state.SkipWithError("the scan failed");
    return;
  }
  for (std::size_t q = 0; q < queries.size(); ++q) {
    if (answers[q] != queries[q].answer) {
      // Queries are numbered from 1 in the message.
      state.SkipWithError(("query " + std::to_string(q + 1) + ": " + std::to_string(answers[q]) +
                           ", the query file says " + std::to_string(queries[q].answer))
                              .c_str());
      return;
    }
  }
  state.counters["queries"] = static_cast<double>(queries.size());
}

void exact_plain(benchmark::State& state) {
  const Workload& w = workload();
  std::vector<int> answers;
  for (auto _ : state) answers = plain_scan(w);
  // Runs after the timed loop, so comparing the answers costs no measured time.
  check(state, answers);
}

void exact_ours(benchmark::State& state) {
  const Workload& w = workload();
  // The thread count is the argument registered in main.
  const int threads = static_cast<int>(state.range(0));
  std::vector<int> answers;
  for (auto _ : state) {
    answers = count_exact_answers(options.stream, w.regions, w.queries, options.airplanes, threads);
  }
  check(state, answers);
  state.counters["threads"] = threads;
}

}  // namespace

}  // namespace stsketch

using namespace stsketch;

int main(int argc, char** argv) {
  // Has to come first: it fills options, which the benchmarks read, and takes out of argv the
  // flags that Google Benchmark would reject as unknown.
  parse_options(&argc, argv);
  const auto shape = [](benchmark::internal::Benchmark* b) {
    // Wall-clock time is used because the main thread's CPU time would leave out work done on
    // other threads.
    b->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Unit(
        benchmark::kMillisecond);
  };
  shape(benchmark::RegisterBenchmark("exact/plain_scan", exact_plain));
  shape(benchmark::RegisterBenchmark("exact/ours", exact_ours)
            ->ArgName("threads")
            ->Arg(1)
            ->Arg(available_cores()));
  return run_google_benchmark(argc, argv);
}
