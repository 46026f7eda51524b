#pragma once

#include "cli/experiment_config.h"

namespace stsketch {

// Runs the experiment, writing into config.dir: regions.txt (when synthetic,
// or imported with its .ids.tsv and .norm), regions.tree, stream.txt (with
// stream.txt.objects.tsv for located positions, whose ids are always
// renumbered), stream.sorted.txt, signatures.sig, queries.txt,
// evaluation.csv (with its record evaluation.csv.json), accuracy.svg,
// errors.svg, summary.txt, summary.json (the run's record, run_record.h), each
// signature file's sidecar .meta, and
// stages.log (the stages' own output). Prints the sources, the stage timings
// and the summary. Returns the exit status; a stage that gives up ends the
// process.
//
// The random source is seeded once, with config.seed; the record names the
// state each stage began with, so that the stage commands given those seeds
// repeat the experiment's files exactly.
int run_experiment(const ExperimentConfig& config);

}  // namespace stsketch
