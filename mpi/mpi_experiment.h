#pragma once

#include "mpi/rank_group.h"

namespace stsketch {

// `stsketch-mpi experiment [options]`: the chain of `stsketch experiment` on
// synthetic regions in one directory, its heavy stages (stream, sort,
// signatures, queries, evaluate) spread over the ranks of `group`: rank 0
// makes the regions and the tree, every rank takes its part of each stage,
// and rank 0 writes the report (evaluation.csv, the pictures, summary.txt,
// report.html, summary.json; the stages' output in stages.log) and prints
// the summary. The files that the stages write are byte-identical to those
// of `stsketch experiment` with the same options and seed. Returns the exit
// status: 0 done, 2 a usage error; a failure ends the run through the group.
int run_mpi_experiment(RankGroup& group, int argc, char** argv);

}  // namespace stsketch
