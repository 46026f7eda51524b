/*
 * Fills in the hooks that run_experiment calls: the stage hooks forward to the distributed stages,
 * the others pass rank 0's status and random state to the rest. The lambdas hold `group` by
 * reference and make collective calls, so every rank has to reach them in the same order.
 */
#include "mpi/mpi_experiment.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/random_source.h"
#include "cli/stage_commands.h"
#include "experiment/experiment.h"
#include "mpi/distributed_stages.h"

namespace stsketch {

int run_mpi_experiment(RankGroup& group, const ExperimentConfig& config) {
  ExperimentProcesses p;
  p.speaks = group.root();
  // The argument counts on rank 0 only: with 0 there and 1 on rank 2, both return 0.
  p.agree = [&group](int status) {
    MPI_Bcast(&status, 1, MPI_INT, 0, group.comm());
    return status;
  };
  p.together = [&group] { MPI_Barrier(group.comm()); };
  p.share_random_state = [&group] {
    std::uint32_t state = random_state();
    MPI_Bcast(&state, 1, MPI_UINT32_T, 0, group.comm());
    // Overwrites each rank's own state, so that later draws start from the same point everywhere.
    seed_random(state);
  };
  p.stream = [&group](const MovingStreamParams& s) { distributed_stream(group, s); };
  p.locate = [&group](const LocateParams& l) { return distributed_locate(group, l); };
  p.sort = [&group](const SortArgs& a) {
    // One run in formation per rank at a time.
    SortStreamParams sort = a.stage;
    sort.run_size = sort_run_size(a, 1);
    distributed_sort(group, sort);
  };
  p.signatures = [&group](const SignaturesParams& s) { distributed_signatures(group, s); };
  p.queries = [&group](const QueryWorkloadParams& q) { return distributed_queries(group, q); };
  p.evaluate = [&group](const EvaluateParams& e) {
    // The experiment writes the CSV itself.
    EvaluateParams own = e;
    own.csv.clear();
    return distributed_evaluate(group, own, false);
  };
  p.program = "stsketch-mpi";
  p.ranks = group.size();
  return run_experiment(config, p);
}

}  // namespace stsketch
