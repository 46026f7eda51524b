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

// How positions files are read, for locate and experiment: --columns,
// --weight, --bucket, and --threads, read into *options.
extern const OptionDef kColumnsOption;
extern const OptionDef kWeightOption;
extern const OptionDef kBucketOption;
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
  job_arguments::MovingStream stage;
  bool yes;  // no confirmation asked
  std::uint32_t seed;
  int threads;
};
StreamArgs read_stream_args(Options& o);

struct SortArgs {
  job_arguments::SortStream stage;
  int threads;
  int memory;  // MB the runs in formation may take; 0: runs of stage.run_size records
};
SortArgs read_sort_args(Options& o);

// The bytes one record of a run in formation takes at most: its line, the
// record, the radix sort's second buffer (and, in a distributed sort, the
// records in the exchange), with room to spare.
inline constexpr long long kSortBytesPerRecord = 64;

// Records per sorted run: --run-size, or with --memory what fits in it when
// `runs_at_once` runs are in formation together (at least 1, at most
// kMaxRunSize). The sorted stream does not depend on it.
int sort_run_size(const SortArgs& a, int runs_at_once);

struct SignaturesArgs {
  std::string stream;
  std::string out;
  bool bulk;
  SketchParams params;
};
SignaturesArgs read_signatures_args(Options& o);

struct QueriesArgs {
  job_arguments::GenerateQueries stage;
  std::uint32_t seed;
  int threads;
};
QueriesArgs read_queries_args(Options& o);

struct EvaluateArgs {
  std::string regions;
  std::string signatures;
  std::string queries;
  int expected;
  std::string csv;
  bool index;
  bool aggregate;
  int airplanes;  // 0: unknown
  SketchParams params;
  // False when the sidecar of the signature file is damaged or disagrees with
  // the sketch options given (read_sketch_options): the command fails
  // (status 1) once the usage errors are told.
  bool sketch_known;
};
// The sidecar is read only when `read_sidecar` (for one process of many).
EvaluateArgs read_evaluate_args(Options& o, bool read_sidecar = true);

}  // namespace stsketch
