// stsketch-mpi: the heavy stages of stsketch on MPI ranks (mpi_commands.h).

#include <cstdlib>

#include "base/report.h"
#include "base/text_sink.h"
#include "mpi/mpi_commands.h"
#include "mpi/option_agreement.h"
#include "mpi/rank_group.h"

int main(int argc, char** argv) {
  stsketch::set_text_sink(&stsketch::standard_output_sink());
  // The stages speak as the program they twin, in the same words.
  stsketch::set_program_name("stsketch");
  int status;
  {
    stsketch::RankGroup group(&argc, &argv);
    try {
      stsketch::require_same_command_line(group, argc, argv);
      status = stsketch::run_mpi_command_line(group, argc, argv);
    } catch (const stsketch::Error& stop) {
      // A rank that stops on its own ends at once, the group left standing:
      // its exit handler shows the rank's last words and takes the run down.
      std::exit(stsketch::report_stop(stop));
    }
  }
  return status;
}
