#pragma once

// Run formation, the first half of the external sort (external_sort.h): the
// source is cut into runs of run_size records, each run sorted stably and
// written as a run file while the source is read on.

#include <cstdint>
#include <string>
#include <vector>

#include "sort/run_directory.h"

namespace stsketch {

namespace external_sort {

// Every this many records of a run (records 0, kSampleStride, ...) the run's
// description keeps the record's key and place, so that a merge can cut the
// run by key reading at most this many lines.
inline constexpr long long kSampleStride = 256;

// One record of a run file: its key (stream_sort_key), its index in the run
// and the byte offset at which its line starts.
struct RunSample {
  std::uint64_t key = 0;
  long long record = 0;
  long long offset = 0;
};

// A run file: its number in the run directory, its records and bytes, and a
// sample of every kSampleStride-th record, in record order.
struct RunInfo {
  int number = 0;
  long long records = 0;
  long long bytes = 0;
  std::vector<RunSample> samples;
};

// Reads the stream file at `fd` (named `source` in the messages; any file,
// read from where it stands to its end) and writes runs 1, 2, ... of
// `run_size` records that are not blank (the last fewer) into `dir`, each
// sorted stably: the source is read in blocks on this thread, and the blocks
// parsed and the runs sorted and written on up to `threads` threads beside
// it. Prints "writing intermediate file # <k>...done" for each run, in run
// order whatever the thread count. Returns the runs in order; *records is
// the number of records read. Memory: about `threads` blocks of 4 MB and
// `threads` + 1 runs of run_size records (48 bytes a record, 8 more while
// one is sorted).
// Gives up through dir->fail when a line is not a record (naming the file
// and line), a run file cannot be written, or the source cannot be read.
// REQUIRES: run_size >= 1, threads >= 1.
std::vector<RunInfo> form_runs(int fd, const std::string& source, int run_size, int threads,
                               RunDirectory* dir, long long* records);

}  // namespace external_sort

}  // namespace stsketch
