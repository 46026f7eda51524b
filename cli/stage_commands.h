#pragma once

// The stage commands that `stsketch` and `stsketch-mpi` both run (locate,
// stream, sort, signatures, queries, evaluate), each described once
// (cli/command.h), and the bounds every command checks its values against:
// one definition of each option, one way of reading and checking it, so that
// both programs take the same command line and refuse the same values.

#include <cstdint>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/job_arguments.h"
#include "cli/options.h"
#include "signature/estimation.h"
#include "signature/signature_computation.h"
#include "sketch/sketch_params.h"
#include "stream/locate_positions.h"
#include "stream/moving_stream.h"
#include "workload/query_workload.h"

namespace stsketch {

// Bounds of the sizes a parameter typo could blow up: every allocation and
// every output that grows with them stays within reach of an ordinary machine.
inline constexpr long long kMaxCount = 100'000'000;              // regions, airplanes
inline constexpr long long kMaxTimestamps = 1'000'000;           // timestamps of a stream
inline constexpr long long kMaxQueries = 1'000'000;              // queries of a workload
inline constexpr long long kMaxDims = 1'000;                     // dimensions of a region
inline constexpr long long kMaxThreads = 1'024;                  // worker threads
inline constexpr long long kMaxRunSize = 10'000'000;             // records of one sorted run
inline constexpr long long kMaxSortMemory = 1'048'576;           // MB of a sort's runs
inline constexpr long long kMaxFlagBytes = 1LL << 31;            // queries x airplanes flags
inline constexpr long long kMaxGeneratedValues = 1'000'000'000;  // count x dims

// Records a usage error unless low <= value <= high.
void require_range(Options& o, const char* name, long long value, long long low, long long high);

// Records the PCSA parameters' problem (signature_parameter_problem) as a
// usage error.
void require_signature_parameters(Options& o, int n, int bitlen);

// --threads, as every threaded command takes it.
extern const OptionDef kThreadsOption;

// How positions files are read, for locate and experiment: the options
// --columns, --weight, --bucket, --positions-crs, --positions-layer,
// --assume-same-crs and --max-outside in this order, between the command's
// own `before` and `after`. read_locate_options reads them, and --threads
// (which the command lists itself), into *options.
std::vector<OptionDef> with_position_options(std::vector<OptionDef> before,
                                             const std::vector<OptionDef>& after);

// --estimator (fixed or corrected), for the commands that estimate: read into
// params->small_count_correction, refused for sketches other than PCSA.
extern const OptionDef kEstimatorOption;
void read_estimator_option(Options& o, SketchParams* params);
void read_locate_options(Options& o, LocateOptions* options);

// Each stage command's arguments, read from its parsed options and checked.
// The stage's own parameters are the library function's struct, beside the
// command's own options.

struct LocateArgs {
  LocateParams stage;
};

struct StreamArgs {
  MovingStreamParams stage;
  bool yes;  // no confirmation asked
  std::uint32_t seed;
};

struct SortArgs {
  SortStreamParams stage;
  int memory;  // MB the runs in formation may take; 0: runs of stage.run_size records
};

// The bytes one record of a run in formation takes at most: its line, the
// record, the radix sort's second buffer (and, in a distributed sort, the
// records in the exchange), with room to spare.
inline constexpr long long kSortBytesPerRecord = 64;

// Records per sorted run: --run-size, or with --memory what fits in it when
// `runs_at_once` runs are in formation together (at least 1, at most
// kMaxRunSize). The sorted stream does not depend on it.
int sort_run_size(const SortArgs& a, int runs_at_once);

struct SignaturesArgs {
  SignaturesParams stage;
};

struct QueriesArgs {
  QueryWorkloadParams stage;
  std::uint32_t seed;
};

struct EvaluateArgs {
  EvaluateParams stage;
  // --queries-real: the user's queries in real units (workload/real_query.h),
  // answered exactly from --stream; stage.queries is then not read.
  std::string queries_real;
  std::string stream;
  std::string times;     // the stream's time buckets; empty: found beside the stream
  std::string bbox_crs;  // the queries' CRS; empty: the regions' own
  // False when the sidecar of the signature file is damaged or disagrees with
  // the sketch options given (read_sketch_options): the command fails
  // (status 1) once the usage errors are told.
  bool sketch_known;
};

extern const CommandEntry<LocateArgs> kLocateCommand;
extern const CommandEntry<StreamArgs> kStreamCommand;
extern const CommandEntry<SortArgs> kSortCommand;
extern const CommandEntry<SignaturesArgs> kSignaturesCommand;
extern const CommandEntry<QueriesArgs> kQueriesCommand;
extern const CommandEntry<EvaluateArgs> kEvaluateCommand;

// The warning of a workload that reaches past its stream (on standard error,
// when it does).
void warn_of_reach(const QueryWorkloadParams& p, const WorkloadReach& reach);

// evaluate's arguments; the sidecar is read only when `read_sidecar` (for one
// process of many). kEvaluateCommand.read reads it.
EvaluateArgs read_evaluate_args(Options& o, bool read_sidecar);

}  // namespace stsketch
