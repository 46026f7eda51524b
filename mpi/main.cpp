// stsketch-mpi: the heavy stages of stsketch on MPI ranks (mpi_commands.h).

#include "mpi/mpi_commands.h"
#include "mpi/option_agreement.h"
#include "mpi/rank_group.h"

int main(int argc, char** argv) {
  int status;
  {
    stsketch::RankGroup group(&argc, &argv);
    stsketch::require_same_command_line(group, argc, argv);
    status = stsketch::run_mpi_command_line(group, argc, argv);
  }
  return status;
}
