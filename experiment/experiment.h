#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/experiment_config.h"
#include "cli/stage_commands.h"
#include "report/accuracy_report.h"
#include "signature/estimation.h"
#include "signature/signature_computation.h"
#include "stream/locate_positions.h"
#include "stream/moving_stream.h"
#include "workload/query_workload.h"

namespace stsketch {

// The processes that run an experiment together and the heavy stages they
// hand their work to: by default one process and its own stages; for a
// distributed run (stsketch-mpi) its ranks, each running every step with the
// same configuration and calling the stages together, which are then the
// stages' distributed twins, writing the same bytes. One of the processes
// speaks: it alone checks and claims the directory, makes the regions and the
// tree, writes the report and the record, and prints; every step's status
// is its status.
struct ExperimentProcesses {
  bool speaks = true;
  // After a step, on every process: the speaking process's status.
  std::function<int(int status)> agree = [](int status) { return status; };
  // Before and after each stage, on every process.
  std::function<void()> together = [] {};
  // After a stage the speaking process ran alone: its random state, on
  // every process.
  std::function<void()> share_random_state = [] {};
  // The stages (their one-process functions when not set); `evaluate`
  // returns the outcomes at the speaking process.
  std::function<void(const MovingStreamParams&)> stream = generate_moving_stream;
  std::function<LocateSummary(const LocateParams&)> locate = locate_positions;
  // The sort of `args.stage` within `args.memory` (SortArgs, cli/stage_commands.h).
  std::function<void(const SortArgs& args)> sort;
  std::function<void(const SignaturesParams&)> signatures = compute_sketches;
  std::function<WorkloadReach(const QueryWorkloadParams&)> queries = generate_queries;
  std::function<std::vector<QueryOutcome>(const EvaluateParams&)> evaluate;
  // How the summary's first line, the page and the record name the run:
  // the program, and the ranks (0: one process, not named).
  std::string program = "stsketch";
  int ranks = 0;
};

// Runs the experiment, writing into config.dir the files of the table in
// cli/experiment_files.h: the chain's files (located positions' ids always
// renumbered), the report, summary.json (the run's record, run_record.h) and
// stages.log (the stages' own output). Prints the sources, the stage timings
// and the summary. Returns the exit status; a stage that gives up ends the
// process.
//
// The random source is seeded once, with config.seed; the record names the
// state each stage began with, so that the stage commands given those seeds
// repeat the experiment's files exactly.
int run_experiment(const ExperimentConfig& config);
// The same by `processes` (each of them calls it).
int run_experiment(const ExperimentConfig& config, const ExperimentProcesses& processes);

}  // namespace stsketch
