#pragma once

#include <cstdint>
#include <string>

namespace stsketch {

// The whole chain of one experiment in one directory: regions, tree, stream,
// sorted stream, signatures, query workload, evaluation. Each stage is the
// stage function of its job, called with these parameters.
struct ExperimentConfig {
  std::string dir = "out/experiment";
  std::string regions;    // an existing region file; empty: synthetic regions
  int synthetic = 10000;  // the number of synthetic map-like regions
  int airplanes = 100000;
  int timestamps = 100;
  int queries = 50;
  float side = 1500.0f;  // side of each query square
  int interval = 10;     // timestamps per query interval
  int n = 16;            // bit vectors per signature
  int bitlen = 24;       // bits per bit vector
  bool pcsa = true;
  bool aggregate = false;  // evaluate with the aggregated signatures
  std::uint32_t seed = 0;
  int threads = 0;  // 0: one per core
};

// Runs the experiment, writing into config.dir: regions.txt (when synthetic),
// regions.tree, stream.txt, stream.sorted.txt, signatures.sig, queries.txt,
// evaluation.csv, accuracy.svg, errors.svg, summary.txt and stages.log (the
// stages' own output). Prints the stage timings and the summary. Returns the
// exit status; a stage that gives up ends the process.
int run_experiment(const ExperimentConfig& config);

}  // namespace stsketch
