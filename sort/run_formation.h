#pragma once

// Run formation, the first half of the external sort (external_sort.h): the
// source is cut into runs of run_size records, each run sorted stably and
// written as a run file while the source is read on.

#include <string>

#include "base/line_reader.h"
#include "sort/run_directory.h"

namespace stsketch {

namespace external_sort {

// Reads the rest of `source_lines` (the stream file `source`, named in the
// messages) and writes runs 1, 2, ... of `run_size` records that are not
// blank (the last fewer) into `dir`, each sorted stably, parsed and sorted on
// up to `threads` threads beside the reading one. Prints "writing
// intermediate file # <k>...done" for each run, in run order whatever the
// thread count. Returns the number of runs; *records is the number of records
// read. Gives up through dir->fail when a line is not a record (naming the
// file and line), a run file cannot be written, or the source cannot be read.
// REQUIRES: run_size >= 1, threads >= 1; a growing buffer in source_lines.
int form_runs(LineReader* source_lines, const std::string& source, int run_size, int threads,
              RunDirectory* dir, long long* records);

}  // namespace external_sort

}  // namespace stsketch
