#pragma once

// Run merging, the second half of the external sort (external_sort.h): the
// run files are merged, equal keys taken from the lowest-numbered run first,
// in passes over groups of runs when more runs are left than one merge may
// read at once.

#include <vector>

#include "sort/run_directory.h"
#include "formats/stream_file.h"

namespace stsketch {

namespace external_sort {

// The record count of the final merge and its progress.
struct MergeProgress {
  long long total = 0;   // records of all runs
  long long merged = 0;  // records written so far
};

// Merges the run files `inputs` of `dir` (in run order) into `out`; equal
// keys come from the earliest input first. With `progress`, counts the
// records written and prints "merged <m> records (<percent, 3 decimals>)"
// every 100000. Gives up through dir->fail when a run cannot be read back.
void merge_runs(RunDirectory* dir, const std::vector<int>& inputs, StreamWriter* out,
                MergeProgress* progress);

// Merges groups of `width` consecutive runs of `runs` into new runs, numbered
// on from *run_count (which it advances), until at most `width` are left, and
// removes the merged files. Returns the runs left, in order. REQUIRES: width >= 2.
std::vector<int> merge_down_to(RunDirectory* dir, std::vector<int> runs, int width, int* run_count);

// The most runs one merge may read at once: the open-file limit less a
// reserve for the rest of the process, at least 2. A limit too low for `runs`
// is first raised as far as the hard limit allows.
int merge_width_for(int runs);

}  // namespace external_sort

}  // namespace stsketch
