#pragma once

// The commands that only `stsketch` runs, each described once
// (cli/command.h): the data set commands, the tree's, the one-query estimate,
// the merge of signature files and the whole experiment. The stage commands
// both programs run are in stage_commands.h.

#include <cstdint>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/experiment_config.h"
#include "datagen/import_regions.h"
#include "datagen/normalise_dataset.h"
#include "datagen/sample_dataset.h"
#include "datagen/synthetic_dataset.h"
#include "datagen/uniform_dataset.h"
#include "rtree/build_tree.h"
#include "signature/estimation.h"
#include "sketch/sketch_params.h"
#include "workload/real_query.h"

namespace stsketch {

// Each command's arguments, read from its parsed options and checked.

// The stage's own parameters are the library function's struct, beside the
// command's own options.

struct GenerateArgs {
  std::string kind;  // points or map
  // The points' parameters; map regions take its out, count and side (map()).
  UniformDatasetParams stage;
  std::uint32_t seed;

  SyntheticDatasetParams map() const { return {stage.out, stage.count, stage.side}; }
};

struct NormaliseArgs {
  NormaliseDatasetParams stage;
};

struct SampleArgs {
  SampleDatasetParams stage;
  std::uint32_t seed;
};

struct BuildTreeArgs {
  BuildTreeParams stage;
  bool append;  // behind the file's blocks, the new root replacing the old one
  bool packed;  // bulk-loaded (STR packing) instead of inserted
};

struct NearestArgs {
  std::string tree;
  std::string points;
  std::string out;  // "-": standard output
  int threads;
};

struct RangeArgs {
  std::string tree;
  std::string rects;
  std::string out;  // "-": standard output
  bool ids;         // the ids found instead of their number
};

struct EstimateArgs {
  EstimateParams stage;
  bool sketch_known;  // as EvaluateArgs::sketch_known
  // --bbox: the query in real units (workload/real_query.h), mapped into
  // stage.query and stage.interval when the command runs.
  bool real_units = false;
  RealQuery real = {};
  std::string times;  // the stream's time buckets; empty: found beside the stream
};

struct IndexArgs {
  std::string signatures;
  std::string regions;
  int expected;
  bool aggregate;
  std::string out;      // the index file (the signature file's name with .idx unless given)
  SketchParams params;  // the signature file's sidecar, with the options checked against it
  bool sketch_known;    // as EvaluateArgs::sketch_known
};

struct MergeArgs {
  std::string out;
  std::vector<std::string> inputs;  // the words after the options
  SketchParams params;              // the first input's sidecar, or the options alone
  bool sketch_known;                // as EvaluateArgs::sketch_known
};

extern const CommandEntry<GenerateArgs> kGenerateCommand;
extern const CommandEntry<NormaliseArgs> kNormaliseCommand;
extern const CommandEntry<ImportRegionsOptions> kImportRegionsCommand;
extern const CommandEntry<SampleArgs> kSampleCommand;
extern const CommandEntry<BuildTreeArgs> kBuildTreeCommand;
extern const CommandEntry<NearestArgs> kNearestCommand;
extern const CommandEntry<RangeArgs> kRangeCommand;
extern const CommandEntry<EstimateArgs> kEstimateCommand;
extern const CommandEntry<IndexArgs> kIndexCommand;
extern const CommandEntry<MergeArgs> kMergeCommand;
extern const CommandEntry<ExperimentConfig> kExperimentCommand;

}  // namespace stsketch
