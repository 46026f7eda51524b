#pragma once

#include "cli/experiment_config.h"
#include "mpi/rank_group.h"

namespace stsketch {

// `stsketch-mpi experiment [options]`: the experiment of `stsketch experiment`
// (experiment/experiment.h) with the same configuration, its heavy stages
// (stream or locate, sort, signatures, queries, evaluate) spread over the
// ranks of `group`: rank 0 checks and claims the directory, makes the regions
// and the tree, writes the report and the record and prints; every rank takes
// its part of each stage. Every file is byte-identical to that of `stsketch
// experiment` with the same options and seed, but for the timings and the
// report's naming the program and the ranks. Returns the exit status, the
// same on every rank; a failure in a stage ends the run through the group.
int run_mpi_experiment(RankGroup& group, const ExperimentConfig& config);

}  // namespace stsketch
