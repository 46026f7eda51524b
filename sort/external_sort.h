#pragma once

// The external merge sort of the position stream into timestamp and region
// order (the sorted position stream of formats/stream_file.h): run formation
// (run_formation.h), then run merging (run_merge.h), in a run directory
// (run_directory.h).
//
// Run files: one sorted run each, in the stream line format, named 1, 2, 3, ...
// (the run number in decimal) inside a private directory "stsketch-sort-<n>"
// that the sort creates fresh beside its output (in $TMPDIR, else /tmp, when
// the output's directory refuses it) and removes, with every run file, after
// the merge and whenever the sort gives up.

#include <cstdint>
#include <string>
#include <vector>

#include "formats/stream_file.h"

namespace stsketch {

// The order of the sorted stream: -1 when a comes first (a smaller timestamp,
// or the same timestamp and a smaller region id), otherwise 1; never 0, so for
// equal keys neither comes first. Airplane and weight play no part.
int compare_stream_records(const StreamRecord& a, const StreamRecord& b);

// The key of compare_stream_records as one unsigned number: (timestamp,
// region) with the sign bits flipped, so that unsigned order is that order.
inline std::uint64_t stream_sort_key(const StreamRecord& r) {
  const std::uint32_t t = static_cast<std::uint32_t>(r.timestamp) ^ 0x80000000u;
  const std::uint32_t g = static_cast<std::uint32_t>(r.region) ^ 0x80000000u;
  return std::uint64_t{t} << 32 | g;
}

// Sorts *records stably by (timestamp, region), the order of
// compare_stream_records, as sort_stream sorts each run; `scratch` is the
// second buffer (resized as needed).
void sort_stream_records(std::vector<StreamRecord>* records, std::vector<StreamRecord>* scratch);

struct SortStreamOptions {
  // Threads that sort and write the runs while the source is read; 0: one per
  // core. The output does not depend on it.
  int threads = 0;
  // The most runs one merge reads at once; 0: as many as the process may keep
  // open (the limit is raised as far as the system allows). With more runs,
  // groups of consecutive runs are merged first. At least 2 otherwise.
  int merge_width = 0;
};

// The sort stage's parameters, taken whole by sort_stream and by its
// distributed twin (which reads only the files).
struct SortStreamParams {
  std::string in;    // the position stream, `source` below
  std::string out;   // the sorted stream to write, `target` below
  int run_size = 0;  // records per sorted run
  SortStreamOptions options = {};
};

// Sorts the stream file `source` into `target`: runs of `run_size` records
// (REQUIRES: run_size >= 1), each sorted stably, then merged with equal keys
// taken from the lowest-numbered run first, so that `target` is the stable
// sort of `source` by (timestamp, region). Progress goes to the text sink (base/text_sink.h):
//
//   reading the source file...
//   writing intermediate file # <k>...done          once per run
//   read totally <n> records
//   starting the merging phase
//   merged <m> records (<m / n * 100, 3 decimals>)  every 100000 records
//
// Gives up through bail_out when a file cannot be opened or created, or when
// a line of `source` does not hold four integers (naming the file and line).
// `target` is written under a temporary name beside it and takes its name
// only when complete (base/atomic_output.h): a sort that stops or is
// killed leaves an earlier file of that name as it was. The source's time
// buckets (formats/time_buckets.h), when it has them, become the target's.
void sort_stream(const SortStreamParams& p);

}  // namespace stsketch
