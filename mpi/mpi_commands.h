#pragma once

#include "mpi/rank_group.h"

namespace stsketch {

// `stsketch-mpi COMMAND [options]`: the stages locate, stream, sort,
// signatures, queries and evaluate with the options of `stsketch COMMAND`,
// spread over the ranks of `group`. Returns the exit status: 0 done, 2 a usage error (told
// by rank 0; stream without --yes is one: no one can answer its question
// under mpirun); a failure ends the run through
// the group with status 1.
int run_mpi_command_line(RankGroup& group, int argc, char** argv);

}  // namespace stsketch
