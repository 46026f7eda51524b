#pragma once

// Run merging, the second half of the external sort (external_sort.h): the
// run files are merged, equal keys taken from the lowest-numbered run first,
// in passes over groups of runs when more runs are left than one merge may
// read at once. One merge runs on several threads, each merging one range of
// keys of every run into its own stretch of the output: the ranges are cut
// at sampled keys (RunInfo::samples), and since equal keys fall into one
// range the output is the one of a single merge.

#include <vector>

#include "formats/stream_file.h"
#include "sort/run_directory.h"
#include "sort/run_formation.h"

namespace stsketch {

namespace external_sort {

// The record count of the final merge and its progress.
struct MergeProgress {
  long long total = 0;   // records of all runs
  long long merged = 0;  // records written so far
};

// When a merge gives its inputs' disk back as it reads them, so that inputs
// and output together take about the disk of one of them: always, or only
// when the output's file system has less free space than twice the output.
enum class MergeDisk { kGiveBackWhenShort, kGiveBack };

// Merges the run files `inputs` of `dir` (in run order) into the file open
// for writing at `out_fd`, from byte `out_offset` on (its start unless given:
// a part of a file that several processes fill), on up to `threads` threads;
// equal keys come from the earliest input first. Returns the output's
// description (its number left 0) and removes the input files, giving their
// disk back as `disk` says (where the file system can); the output's blocks
// are allocated shortly before the merge writes them. With `progress`,
// counts the records written and prints "merged <m> records (<percent, 3
// decimals>)" every 100000, in order. Memory: for each range of keys merged
// at once a read buffer per input with records in it, within 32 MB in all,
// and a write buffer of 1 MB. Gives up through dir->fail when a run cannot
// be read back; when the output's space is refused or a write fails, sets
// *write_errno (0 otherwise) and writes no more. REQUIRES: threads >= 1.
RunInfo merge_runs(RunDirectory* dir, const std::vector<RunInfo>& inputs, int out_fd, int threads,
                   MergeProgress* progress, int* write_errno, long long out_offset = 0,
                   MergeDisk disk = MergeDisk::kGiveBackWhenShort);

// Merges groups of `width` consecutive runs of `runs` into new runs, numbered
// on from *run_count (which it advances), until at most `width` are left.
// Returns the runs left, in order. REQUIRES: width >= 2.
std::vector<RunInfo> merge_down_to(RunDirectory* dir, std::vector<RunInfo> runs, int width,
                                   int threads, int* run_count,
                                   MergeDisk disk = MergeDisk::kGiveBackWhenShort);

// The most runs one merge may read at once: the open-file limit less a
// reserve for the rest of the process, at least 2. A limit too low for `runs`
// is first raised as far as the hard limit allows.
int merge_width_for(int runs);

}  // namespace external_sort

}  // namespace stsketch
