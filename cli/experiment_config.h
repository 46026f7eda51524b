#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cli/job_arguments.h"
#include "datagen/import_regions.h"
#include "sketch/sketch_params.h"
#include "stream/locate_positions.h"

namespace stsketch {

// The whole chain of one experiment in one directory: regions, tree, stream,
// sorted stream, signatures, query workload, evaluation. Each stage is the
// stage function of its job, called with these parameters.
// The defaults are the job table's (job_arguments.h): as many synthetic
// regions as the stream job expects, its airplanes and timestamps, the query
// job's workload and the signature job's signatures.
struct ExperimentConfig {
  std::string dir = "out/experiment";
  std::string regions;          // an existing region file; empty: synthetic regions
  std::string regions_from;     // a GIS file to import the regions from (import-regions)
  ImportRegionsOptions import;  // how: --parts, --crs, --to-crs, --stretch (in, out: the run's)
  std::string positions;        // a positions CSV to locate instead of simulated airplanes
  LocateOptions locate;         // how the positions are read (threads: from `threads`)
  int synthetic = job_arguments::kMovingStream.expected;  // synthetic map-like regions
  int airplanes = job_arguments::kMovingStream.airplanes;
  int timestamps = job_arguments::kMovingStream.timestamps;
  int queries = job_arguments::kGenerateQueries.count;
  float side = job_arguments::kGenerateQueries.side;      // side of each query square
  int interval = job_arguments::kGenerateQueries.length;  // timestamps per query interval
  // Queries centred on positions drawn from the stream (the positions' runs);
  // a side or interval of 0 is then chosen from the data.
  bool queries_from_data = false;
  int n = job_arguments::kComputeSignatures.sketch.n;            // bit vectors per signature
  int bitlen = job_arguments::kComputeSignatures.sketch.bitlen;  // bits per bit vector
  bool pcsa = job_arguments::kComputeSignatures.sketch.stochastic_averaging;
  bool aggregate = false;  // evaluate with the aggregated signatures
  // The sketch of signatures.sig: its kind and the register sketches'
  // parameters (PCSA's are n, bitlen and pcsa above).
  SketchParams sketch;
  // When not empty: each kind computed at each budget of bits per record
  // (n * bitlen and twice that unless given) and evaluated on the same
  // queries (report/sketch_comparison.h), instead of the one sketch above.
  std::vector<SketchKind> compare;
  std::vector<int> budgets;
  std::uint32_t seed = 0;
  int memory = 0;    // MB the sort's runs in formation may take (per rank); 0: the default runs
  int threads = 0;   // 0: one per core
  std::string json;  // a further copy of the run's record; empty: none
  // The command's options as given, for the run's record.
  std::vector<std::pair<std::string, std::string>> parameters;
};

// Whether the run draws error against memory (error_by_memory.svg): a
// comparison at more than one budget.
inline bool draws_memory(const ExperimentConfig& c) {
  return !c.compare.empty() && c.budgets.size() != 1;
}

// The parameters every compared sketch starts from: c.sketch with PCSA's
// bitlen and mode (plan_comparison sizes each kind).
inline SketchParams comparison_base(const ExperimentConfig& c) {
  SketchParams base = c.sketch;
  base.bitlen = c.bitlen;
  base.stochastic_averaging = c.pcsa;
  return base;
}

}  // namespace stsketch
