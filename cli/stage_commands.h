#pragma once

// The options of the stage commands that `stsketch` and `stsketch-mpi` both
// run (locate, stream, sort, signatures, queries, evaluate), and the bounds every
// command checks its values against: one definition of each option, one way
// of reading and checking it, so that both programs take the same command
// line and refuse the same values.

#include <cstdint>
#include <string>

#include "cli/job_arguments.h"
#include "cli/options.h"
#include "signature/sketch_params.h"
#include "stream/locate_positions.h"

namespace stsketch {

// Bounds of the sizes a parameter typo could blow up: every allocation and
// every output that grows with them stays within reach of an ordinary machine.
inline constexpr long long kMaxCount = 100'000'000;              // regions, airplanes
inline constexpr long long kMaxTimestamps = 1'000'000;           // timestamps of a stream
inline constexpr long long kMaxQueries = 1'000'000;              // queries of a workload
inline constexpr long long kMaxDims = 1'000;                     // dimensions of a region
inline constexpr long long kMaxThreads = 1'024;                  // worker threads
inline constexpr long long kMaxRunSize = 10'000'000;             // records of one sorted run
inline constexpr long long kMaxFlagBytes = 1LL << 31;            // queries x airplanes flags
inline constexpr long long kMaxGeneratedValues = 1'000'000'000;  // count x dims

// Records a usage error unless low <= value <= high.
void require_range(Options& o, const char* name, long long value, long long low, long long high);

// Records the PCSA parameters' problem (signature_parameter_problem) as a
// usage error.
void require_signature_parameters(Options& o, int n, int bitlen);

// --threads, as every threaded command takes it.
extern const OptionDef kThreadsOption;

// How positions files are read, for locate and experiment: --columns,
// --weight, --bucket, and --threads, read into *options.
extern const OptionDef kColumnsOption;
extern const OptionDef kWeightOption;
extern const OptionDef kBucketOption;
extern const OptionDef kPositionsCrsOption;
extern const OptionDef kAssumeSameCrsOption;
extern const OptionDef kMaxOutsideOption;
void read_locate_options(Options& o, LocateOptions* options);

// The options of the stage command `name` (locate, stream, sort, signatures,
// queries or evaluate) as `stsketch name` takes them, unparsed.
Options stage_options(const std::string& name);

// Reads the parsed options of `locate` into *options.
void read_locate_command(Options& o, LocateOptions* options);

// Each stage command's values, read from its parsed options (stage_options)
// and checked: a value that cannot be read or lies out of bounds is recorded
// as a usage error in `o` (o.ok() is false then). The stage's own arguments
// are in the job's struct (job_arguments.h), beside the command's own options.

struct StreamArgs {
  MovingStreamParams stage;
  bool yes;  // no confirmation asked
  std::uint32_t seed;
};
StreamArgs read_stream_args(Options& o);

struct SortArgs {
  job_arguments::SortStream stage;
  int threads;
};
SortArgs read_sort_args(Options& o);

struct SignaturesArgs {
  std::string stream;
  std::string out;
  bool bulk;
  SketchParams params;
};
SignaturesArgs read_signatures_args(Options& o);

struct QueriesArgs {
  QueryWorkloadParams stage;
  std::uint32_t seed;
};
QueriesArgs read_queries_args(Options& o);

struct EvaluateArgs {
  EvaluateParams stage;
  // False when the sidecar of the signature file is damaged or disagrees with
  // the sketch options given (read_sketch_options): the command fails
  // (status 1) once the usage errors are told.
  bool sketch_known;
};
// The sidecar is read only when `read_sidecar` (for one process of many).
EvaluateArgs read_evaluate_args(Options& o, bool read_sidecar = true);

}  // namespace stsketch
