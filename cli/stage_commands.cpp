/*
 * Defines the locate, stream, sort, signatures, queries and evaluate commands as data and small
 * functions, without running any stage. For each, one function declares the options, one reads
 * them into an argument struct, and one derives from that struct the files the run reads and
 * writes; a CommandEntry ties the three together. The readers record bad values through
 * Options::require and carry on, so a returned struct is fit for use only if the options are still
 * ok. An option's name must match between its declaration, its reader and the file list, since all
 * three refer to it by text.
 */
#include "cli/stage_commands.h"

#include <algorithm>
#include <cstdio>

#include "cli/job_arguments.h"
#include "cli/sketch_options.h"
#include "signature/signature_file.h"
#include "signature/small_counts.h"
#include "sketch/sketch_family.h"

namespace stsketch {

using namespace job_arguments;

const OptionDef kThreadsOption = {"threads", "0", "worker threads (0: one per core)"};

const OptionDef kColumnsOption = {"columns", "id,t,x,y",
                                  "the header's names of object id, time, x and y"};
const OptionDef kWeightOption = {"weight", "-", "the weight column (-: weight 1)"};
const OptionDef kBucketOption = {
    "bucket", "0", "seconds per timestamp over ISO-8601 or epoch times (0: integer times)"};

const OptionDef kPositionsCrsOption = {
    "positions-crs", "-",
    "the positions' coordinate reference system (-: EPSG:4326, longitude then latitude, when "
    "the regions name one; else the regions' own coordinates); transformed into the regions' "
    "CRS. A build without GDAL takes positions in the regions' own coordinates"};
const OptionDef kPositionsLayerOption = {
    "positions-layer", "-",
    "the layer of a GIS file of points given as --positions (GPX, GeoPackage, GeoJSON, ...; "
    "with GDAL): -: the first; --columns then names its id and time fields"};
// The trailing true marks a flag: the options declared with it are the ones read through
// Options::boolean.
const OptionDef kAssumeSameCrsOption = {
    "assume-same-crs", "0",
    "1: the positions are in the regions' coordinates, whatever either names", true};
const OptionDef kEstimatorOption = {
    "estimator", "fixed",
    "PCSA: fixed (the Flajolet-Martin estimate) or corrected (for small counts: linear "
    "counting on the first bits below 2.5 n)"};

// Call this after read_sketch_options, because whether "corrected" is allowed depends on the final
// kind and its parameters, which a sidecar may have supplied.
void read_estimator_option(Options& o, SketchParams* params) {
  PcsaEstimator estimator = PcsaEstimator::kFixed;
  o.require(parse_pcsa_estimator(o.text("estimator"), &estimator),
            "--estimator: expected fixed or corrected");
  // "fixed" passes for every kind, as the family is asked only about "corrected". Plain bit
  // vectors (--pcsa 0) and register sketches therefore need the default.
  o.require(estimator == PcsaEstimator::kFixed ||
                sketch_family(params->kind).corrects_small_counts(*params),
            "--estimator corrected: for PCSA signatures in PCSA mode only");
  params->small_count_correction = estimator == PcsaEstimator::kCorrected;
}

const OptionDef kMaxOutsideOption = {
    "max-outside", "50",
    "fail (no stream written) when more than this percentage of the positions lie outside "
    "every region's rectangle"};

// Fills in the options shared by commands that locate positions. "-" on the command line becomes
// an empty string in LocateOptions, which is how the code below tells "not named" from a real
// name. --inside and --renumber are not read here but by the locate command itself.
void read_locate_options(Options& o, LocateOptions* options) {
  o.require(parse_position_columns(o.text("columns"), &options->columns),
            "--columns: expected four names, e.g. id,t,x,y");
  // Set before the duplicate check, so that the weight takes part in it: --weight x beside
  // --columns id,t,x,y is refused because x is already a coordinate.
  options->columns.weight = o.text("weight") == "-" ? "" : o.text("weight");
  const std::string duplicate = duplicate_position_column(options->columns);
  o.require(duplicate.empty(), "--columns/--weight: the column '" + duplicate +
                                   "' is named twice (each of id, time, x, y and the weight "
                                   "needs its own column)");
  options->bucket = o.integer("bucket");
  o.require(options->bucket >= 0, "--bucket: must not be negative");
  options->threads = o.integer("threads");
  require_range(o, "threads", options->threads, 0, kMaxThreads);
  options->positions_crs = o.text("positions-crs") == "-" ? "" : o.text("positions-crs");
  options->assume_same_crs = o.boolean("assume-same-crs");
  options->positions_layer = o.text("positions-layer") == "-" ? "" : o.text("positions-layer");
  // Naming a system asks for a transformation and the flag says that none is needed, so only one
  // of them can hold.
  o.require(options->positions_crs.empty() || !options->assume_same_crs,
            "--positions-crs and --assume-same-crs exclude each other");
  options->max_outside = o.real64("max-outside");
  // Both ends are allowed. Written as two comparisons that must hold, the test also refuses a NaN,
  // for which each of them is false.
  o.require(options->max_outside >= 0.0 && options->max_outside <= 100.0,
            "--max-outside: a percentage from 0 to 100");
}

// Puts the shared position options between a command's own leading and trailing ones.
// read_locate_options also reads "threads", which is not added here, so the caller must include
// kThreadsOption in one of its two lists, as locate does.
std::vector<OptionDef> with_position_options(std::vector<OptionDef> before,
                                             const std::vector<OptionDef>& after) {
  for (const OptionDef& def : {kColumnsOption, kWeightOption, kBucketOption, kPositionsCrsOption,
                               kPositionsLayerOption, kAssumeSameCrsOption, kMaxOutsideOption}) {
    before.push_back(def);
  }
  before.insert(before.end(), after.begin(), after.end());
  return before;
}

// Both bounds are allowed values. The arguments are long long, so an int or a wider count is
// compared without narrowing. For "threads" with the range 0 to 4, a value of 5 gives "--threads:
// must lie between 0 and 4, not 5".
void require_range(Options& o, const char* name, long long value, long long low, long long high) {
  o.require(value >= low && value <= high,
            std::string("--") + name + ": must lie between " + std::to_string(low) + " and " +
                std::to_string(high) + ", not " + std::to_string(value));
}

// The message names both options, since the problem text may concern either of them or the two
// together.
void require_signature_parameters(Options& o, int n, int bitlen) {
  const std::string problem = signature_parameter_problem(n, bitlen);
  o.require(problem.empty(), "--n/--bitlen: " + problem);
}

namespace {

// The four file options have empty defaults, unlike those of the other commands, which take theirs
// from a parameter constant. The flags --inside and --renumber follow the shared position options,
// and kThreadsOption closes the list because read_locate_options needs it.
Options locate_options() {
  return Options(
      "locate",
      "Maps observed positions (CSV, transformed from --positions-crs into the regions'\n"
      "coordinate reference system) with REGIONS.norm and writes the position stream: per\n"
      "position, in input order, the region the tree finds nearest. String object ids are\n"
      "numbered with STREAM.objects.tsv; with --bucket, STREAM.time.tsv tells which\n"
      "instants each timestamp covers.",
      with_position_options(
          {{"regions", "", "the region file (with its .norm mapping)"},
           {"tree", "", "the tree file built over the same regions"},
           {"positions", "", "the positions CSV, with a header"},
           {"out", "", "the position stream to write"}},
          {{"inside", "0", "1: region -1 for a position outside every rectangle", true},
           {"renumber", "0", "1: number integer object ids too, in order of appearance", true},
           kThreadsOption}));
}

// Defaults come from kMovingStream rather than being written out again, so the help and the values
// used cannot drift apart when that constant changes.
Options stream_options() {
  return Options(
      "stream",
      "Simulates airplanes flying between region centroids and writes, per timestamp and\n"
      "airplane, the region the tree finds nearest (the position stream).",
      {{"regions", kMovingStream.regions, "the region file"},
       {"tree", kMovingStream.tree, "the tree file built over the same regions"},
       {"out", kMovingStream.out, "the position stream to write"},
       {"expected", default_text(kMovingStream.expected),
        "the number of regions the region file holds"},
       {"airplanes", default_text(kMovingStream.airplanes), "airplanes"},
       {"timestamps", default_text(kMovingStream.timestamps), "timestamps"},
       {"min-speed", default_text(kMovingStream.min_speed), "lowest speed, per timestamp"},
       {"max-speed", default_text(kMovingStream.max_speed), "highest speed, per timestamp"},
       {"yes", "0", "1: do not ask for confirmation", true},
       kSeedOption,
       kThreadsOption});
}

// --memory and --run-size are two ways to set the same thing. A positive --memory wins, and
// sort_run_size works out the records from it; 0 leaves --run-size in force.
Options sort_options() {
  return Options("sort",
                 "Sorts a position stream by timestamp, then region, with an external merge sort.",
                 {{"in", kSortStream.in, "the position stream"},
                  {"out", kSortStream.out, "the sorted stream to write"},
                  {"run-size", default_text(kSortStream.run_size), "records per sorted run"},
                  {"memory", "0",
                   "MB the runs in formation may take (per rank with stsketch-mpi); 0: --run-size"},
                  kThreadsOption});
}

// n, bitlen and pcsa are declared here because with_sketch_options adds only --sketch and the
// register options, while read_sketch_options asks for every family's parameters by name, whatever
// kind is chosen.
Options signatures_options() {
  return Options(
      "signatures",
      "Computes per timestamp and region the sketch of the airplanes present (PCSA\n"
      "signatures, or HLL / ULL registers), from the sorted stream, into a signature file\n"
      "with its sidecar FILE.meta.",
      with_sketch_options(
          {{"stream", kComputeSignatures.stream, "the sorted position stream"},
           {"out", kComputeSignatures.out, "the signature file to write"},
           {"n", default_text(kComputeSignatures.sketch.n), "bit vectors per signature"},
           {"bitlen", default_text(kComputeSignatures.sketch.bitlen),
            "bits per bit vector (a multiple of 8)"},
           {"pcsa", default_text(kComputeSignatures.sketch.stochastic_averaging),
            "1: PCSA (each airplane sets a bit in one vector)", true},
           {"bulk", default_text(kComputeSignatures.bulk),
            "1: add each line's weight as a block of airplanes", true}}));
}

Options queries_options() {
  return Options(
      "queries",
      "Draws a workload of queries (a square at a random region's lower corner and an\n"
      "interval) and writes them with their exact answers from the stream.",
      {{"out", kGenerateQueries.out, "the query file to write"},
       {"side", default_text(kGenerateQueries.side), "side of each query square"},
       {"length", default_text(kGenerateQueries.length), "timestamps per query interval"},
       {"spare", default_text(kGenerateQueries.spare),
        "not read (kept for the job's argument list)"},
       {"timestamps", default_text(kGenerateQueries.timestamps), "last timestamp of the stream"},
       {"count", default_text(kGenerateQueries.count), "number of queries"},
       {"airplanes", default_text(kGenerateQueries.airplanes), "every airplane id lies below this"},
       {"regions", kGenerateQueries.regions, "the region file"},
       {"stream", kGenerateQueries.stream, "the (sorted) position stream"},
       {"expected", default_text(kGenerateQueries.expected),
        "the number of regions the region file holds"},
       kSeedOption,
       kThreadsOption});
}

// The default of --queries is the output of the queries command, so the two work in sequence
// without naming the file. For --queries-real, --stream, --times and --bbox-crs, "-" means not
// given, and read_evaluate_args turns it into an empty string.
Options evaluate_options() {
  return Options(
      "evaluate",
      "Estimates every query of a query file from the signature file (loaded once) and\n"
      "writes a CSV of actual counts beside estimates, with a summary of the errors.",
      with_sketch_options(
          {{"regions", kEstimateFromSignatures.regions, "the region file"},
           {"signatures", kEstimateFromSignatures.signatures, "the signature file"},
           {"queries", kGenerateQueries.out, "the query file with exact answers"},
           {"expected", default_text(kEstimateFromSignatures.expected),
            "the number of regions the region file holds"},
           {"n", default_text(kEstimateFromSignatures.sketch.n),
            "bit vectors per signature, as for the file"},
           {"bitlen", default_text(kEstimateFromSignatures.sketch.bitlen),
            "bits per bit vector, as for the file"},
           {"pcsa", default_text(kEstimateFromSignatures.sketch.stochastic_averaging),
            "PCSA mode, as for the file", true},
           {"csv", "evaluation.csv", "the CSV file to write"},
           {"index", "1", "1: answer through the signature index, 0: scan per query", true},
           {"aggregate", "0", "1: the index with aggregated signatures (large queries)", true},
           {"airplanes", "0",
            "the airplanes of the stream, for the warning when most queries see almost all "
            "(0: unknown)"},
           kEstimatorOption,
           {"queries-real", "-",
            "a CSV of queries in real units (x1,y1,x2,y2,from,to: the regions' coordinates or "
            "--bbox-crs, the positions' own times) in place of --queries, answered exactly "
            "from --stream"},
           {"stream", "-", "with --queries-real: the sorted stream of the signatures"},
           {"times", "-",
            "with --queries-real: the time buckets STREAM.time.tsv (-: beside --stream)"},
           {"bbox-crs", "-", "with --queries-real: the queries' CRS (-: the regions' own)"}}));
}

LocateArgs read_locate_args(Options& o) {
  LocateArgs a;
  LocateParams& s = a.stage;
  s.regions = o.text("regions");
  s.tree = o.text("tree");
  s.positions = o.text("positions");
  s.out = o.text("out");
  read_locate_options(o, &s.options);
  s.options.inside = o.boolean("inside");
  s.options.renumber = o.boolean("renumber");
  return a;
}

// The tables of objects and times are listed whatever the options say, so a clash with either name
// is found even in a run with --bucket 0. The positions are marked as streamed, which lets
// file_use_problem accept a pipe for them; the .norm companion must be a regular file.
FileUses locate_files(const LocateArgs& a) {
  const LocateParams& s = a.stage;
  return {reads("regions", s.regions),
          reads_beside("regions", s.regions, ".norm"),
          reads("tree", s.tree),
          reads_streamed("positions", s.positions),
          writes("out", s.out),
          writes_beside("out", s.out, ".objects.tsv"),
          writes_beside("out", s.out, ".time.tsv")};
}

// The stage's own parameters go into a.stage. The confirmation flag and the seed stay beside it in
// StreamArgs, for whoever starts the stage.
StreamArgs read_stream_args(Options& o) {
  StreamArgs a;
  MovingStreamParams& s = a.stage;
  s.regions = o.text("regions");
  s.tree = o.text("tree");
  s.out = o.text("out");
  s.expected = o.integer("expected");
  s.airplanes = o.integer("airplanes");
  s.timestamps = o.integer("timestamps");
  s.min_speed = o.real("min-speed");
  s.max_speed = o.real("max-speed");
  a.yes = o.boolean("yes");
  a.seed = o.seed("seed");
  s.threads = o.integer("threads");
  require_range(o, "threads", s.threads, 0, kMaxThreads);
  require_range(o, "expected", s.expected, 1, kMaxCount);
  require_range(o, "airplanes", s.airplanes, 1, kMaxCount);
  require_range(o, "timestamps", s.timestamps, 1, kMaxTimestamps);
  o.require(s.min_speed >= 0.0f, "--min-speed: must not be negative");
  // Equal speeds are allowed and give every airplane the same one. Together with the check above,
  // this also keeps --max-speed from being negative.
  o.require(s.min_speed <= s.max_speed, "--min-speed: must not exceed --max-speed");
  return a;
}

FileUses stream_files(const StreamArgs& a) {
  return {reads("regions", a.stage.regions), reads("tree", a.stage.tree),
          writes("out", a.stage.out)};
}

// The memory limit is kept outside the stage's parameters because it is not yet a number of
// records: that depends on how many runs are formed at once, which sort_run_size is told later.
// Both it and the run size are checked here, whichever of them ends up being used.
SortArgs read_sort_args(Options& o) {
  SortArgs a;
  SortStreamParams& s = a.stage;
  s.in = o.text("in");
  s.out = o.text("out");
  s.run_size = o.integer("run-size");
  s.options.threads = o.integer("threads");
  a.memory = o.integer("memory");
  require_range(o, "run-size", s.run_size, 1, kMaxRunSize);
  require_range(o, "threads", s.options.threads, 0, kMaxThreads);
  require_range(o, "memory", a.memory, 0, kMaxSortMemory);
  return a;
}

// A located stream's time buckets go along with it.
FileUses sort_files(const SortArgs& a) {
  // The input may be a pipe. Its table of times is then looked for under the same path with
  // .time.tsv added, and as a companion it has to be a regular file.
  return {reads_streamed("in", a.stage.in), reads_beside("in", a.stage.in, ".time.tsv"),
          writes("out", a.stage.out), writes_beside("out", a.stage.out, ".time.tsv")};
}

SignaturesArgs read_signatures_args(Options& o) {
  SignaturesArgs a;
  SignaturesParams& s = a.stage;
  s.stream = o.text("stream");
  s.out = o.text("out");
  s.bulk = o.boolean("bulk");
  // The path is empty because the signature file is about to be written, so a sidecar left from an
  // earlier run must not supply values. Without a path the function cannot return false, so its
  // result is not kept; bad parameters are still recorded in o.
  read_sketch_options(o, "", &s.sketch);
  // A family that cannot add a whole block of ids leaves insert_block null, and --bulk would have
  // nothing to call.
  o.require(!s.bulk || sketch_family(s.sketch.kind).insert_block != nullptr,
            "--bulk: PCSA signatures only");
  return a;
}

FileUses signatures_files(const SignaturesArgs& a) {
  return {reads_streamed("stream", a.stage.stream), writes("out", a.stage.out),
          writes_beside("out", a.stage.out, ".meta")};
}

// Reads the workload's parameters and checks them one by one, then in pairs: the interval against
// the stream's length, and the number of queries against the number of airplanes. --spare is read
// but not checked.
QueriesArgs read_queries_args(Options& o) {
  QueriesArgs a;
  QueryWorkloadParams& s = a.stage;
  s.out = o.text("out");
  s.side = o.real("side");
  s.length = o.integer("length");
  s.spare = o.real("spare");
  s.timestamps = o.real("timestamps");
  s.count = o.integer("count");
  s.airplanes = o.integer("airplanes");
  s.regions = o.text("regions");
  s.stream = o.text("stream");
  s.expected = o.integer("expected");
  a.seed = o.seed("seed");
  s.threads = o.integer("threads");
  require_range(o, "threads", s.threads, 0, kMaxThreads);
  o.require(s.side > 0.0f, "--side: must be positive");
  require_range(o, "length", s.length, 1, kMaxTimestamps);
  o.require(s.timestamps >= 1.0f && s.timestamps <= static_cast<float>(kMaxTimestamps),
            "--timestamps: must lie between 1 and " + std::to_string(kMaxTimestamps));
  // The two may be equal, in which case a query covers the whole stream: --length 100 with
  // --timestamps 100 passes, and 101 is refused.
  o.require(static_cast<float>(s.length) <= s.timestamps, "--length: must not exceed --timestamps");
  require_range(o, "count", s.count, 0, kMaxQueries);
  // Has its own message because such a value usually is a raw object id and not a mistyped count,
  // and the plain range message would not say how to get small ids. Zero and negative values take
  // the other branch.
  if (s.airplanes > kMaxCount) {
    // Object ids kept from a positions file (9-digit ship numbers) are not a count.
    o.require(false, "--airplanes: must lie between 1 and " + std::to_string(kMaxCount) + ", not " +
                         std::to_string(s.airplanes) +
                         ": object ids this large are numbered 0, 1, ... by locate --renumber");
  } else {
    require_range(o, "airplanes", s.airplanes, 1, kMaxCount);
  }
  require_range(o, "expected", s.expected, 1, kMaxCount);
  // Widened before multiplying, since the product can outgrow an int even when both factors are
  // within their ranges: 100000 queries and 100000 airplanes need 10^10 flags, while a 32-bit int
  // ends near 2.1 x 10^9.
  o.require(static_cast<long long>(s.count) * s.airplanes <= kMaxFlagBytes,
            "--count x --airplanes: at most " + std::to_string(kMaxFlagBytes) +
                " (a flag per query and airplane)");
  return a;
}

FileUses queries_files(const QueriesArgs& a) {
  return {reads("regions", a.stage.regions), reads("stream", a.stage.stream),
          writes("out", a.stage.out)};
}

}  // namespace

// Only a warning on standard error: it returns nothing, so it cannot change the command's status.
// It stays silent when the reach is not known as well as when no interval goes past the end.
void warn_of_reach(const QueryWorkloadParams& p, const WorkloadReach& reach) {
  if (!reach.known || reach.past == 0) return;
  std::fprintf(stderr,
               "stsketch queries: warning: %d of %zu query intervals reach past the last "
               "timestamp %d of %s (--timestamps %g)\n",
               reach.past, reach.queries, reach.last_timestamp, p.stream.c_str(),
               static_cast<double>(p.timestamps));
}

// Shared by callers that may or may not consult the sidecar of the signature file. With
// read_sidecar false, the sketch comes from the options and defaults alone. The order matters: the
// sketch is read first, and then the saturation check and the estimator use it.
EvaluateArgs read_evaluate_args(Options& o, bool read_sidecar) {
  EvaluateArgs a;
  EvaluateParams& s = a.stage;
  s.regions = o.text("regions");
  s.signatures = o.text("signatures");
  s.queries = o.text("queries");
  s.expected = o.integer("expected");
  s.csv = o.text("csv");
  s.index = o.boolean("index");
  s.aggregate = o.boolean("aggregate");
  // Aggregation is a form of the index, so asking for it together with --index 0 contradicts
  // itself.
  o.require(s.index || !s.aggregate, "--aggregate: needs --index 1");
  s.airplanes = o.integer("airplanes");
  o.require(s.airplanes >= 0, "--airplanes: must not be negative");
  // False means that the sidecar problem has already been printed. It is kept apart from the usage
  // errors in o, so a caller has to look at both before running the stage.
  a.sketch_known = read_sketch_options(o, read_sidecar ? s.signatures : "", &s.sketch);
  // With --airplanes at its default of 0 the number is unknown and this check passes.
  require_unsaturated(o, s.sketch, s.airplanes, "airplanes");
  require_range(o, "expected", s.expected, 1, kMaxCount);
  read_estimator_option(o, &s.sketch);
  // Gives the option's text, with "-" as empty. This differs from Options::given: an explicit
  // "--stream -" counts as absent here.
  const auto given = [&o](const char* name) { return o.text(name) == "-" ? "" : o.text(name); };
  a.queries_real = given("queries-real");
  a.stream = given("stream");
  a.times = given("times");
  a.bbox_crs = given("bbox-crs");
  // Asks whether --queries was typed and not whether it has a value, because its default is a file
  // name and every use of --queries-real would otherwise be refused.
  o.require(a.queries_real.empty() || !o.given("queries"),
            "--queries-real and --queries exclude each other");
  o.require(a.queries_real.empty() || !a.stream.empty(),
            "--queries-real: needs --stream for the exact answers (estimate --bbox answers one "
            "query from the sketches alone)");
  // The reverse of the check above: these three options mean something only for queries in real
  // units, so they are refused rather than silently ignored.
  o.require(!a.queries_real.empty() || (a.stream.empty() && a.times.empty() && a.bbox_crs.empty()),
            "--stream, --times, --bbox-crs: need --queries-real");
  return a;
}

namespace {

// Fits the one-argument form that a command entry's reader has; this command always takes the
// sidecar into account.
EvaluateArgs read_evaluate_command(Options& o) { return read_evaluate_args(o, true); }

// The CSV's record beside it is written whether or not --json is given.
FileUses evaluate_files(const EvaluateArgs& a) {
  // The list follows the source of the queries. A query file already holds its exact answers, so
  // neither the stream nor its times are listed then. Queries in real units need the regions'
  // mapping, the stream and the time buckets instead.
  const EvaluateParams& s = a.stage;
  FileUses files = {reads("regions", s.regions), reads("signatures", s.signatures),
                    reads_beside("signatures", s.signatures, ".meta")};
  if (a.queries_real.empty()) {
    files.push_back(reads("queries", s.queries));
  } else {
    files.push_back(reads("queries-real", a.queries_real));
    files.push_back(reads_beside("regions", s.regions, ".norm"));
    files.push_back(reads("stream", a.stream));
    // An explicit --times replaces the table beside the stream, so only the one that will be used
    // is checked.
    files.push_back(a.times.empty() ? reads_beside("stream", a.stream, ".time.tsv")
                                    : reads("times", a.times));
  }
  files.push_back(writes("csv", s.csv));
  files.push_back(writes_beside("csv", s.csv, ".json"));
  return files;
}

}  // namespace

// Members not named in these entries keep their default values. This one sets neither context nor
// refuse_outputs, which the entries below all do.
const CommandEntry<LocateArgs> kLocateCommand = {
    .name = "locate",
    .summary = "write the position stream of observed positions",
    .options = locate_options,
    .read = read_locate_args,
    .files = locate_files,
    .record = true,
};

const CommandEntry<StreamArgs> kStreamCommand = {
    .name = "stream",
    .summary = "simulate airplanes and write the position stream",
    .options = stream_options,
    .read = read_stream_args,
    .files = stream_files,
    .context = {"regions", "tree", "out"},
    .refuse_outputs = true,
    .record = true,
};

const CommandEntry<SortArgs> kSortCommand = {
    .name = "sort",
    .summary = "sort a position stream by timestamp and region",
    .options = sort_options,
    .read = read_sort_args,
    .files = sort_files,
    .context = {"in", "out"},
    .refuse_outputs = true,
    .record = true,
};

const CommandEntry<SignaturesArgs> kSignaturesCommand = {
    .name = "signatures",
    .summary = "compute the signature file of a sorted stream",
    .options = signatures_options,
    .read = read_signatures_args,
    .files = signatures_files,
    .context = {"stream", "out"},
    .refuse_outputs = true,
    .record = true,
};

const CommandEntry<QueriesArgs> kQueriesCommand = {
    .name = "queries",
    .summary = "generate a query workload with exact answers",
    .options = queries_options,
    .read = read_queries_args,
    .files = queries_files,
    .context = {"regions", "stream", "out"},
    .refuse_outputs = true,
    .record = true,
};

// The names in context are option names and must match those declared in evaluate_options. The
// reader is the wrapper, not read_evaluate_args, whose second parameter does not fit here.
const CommandEntry<EvaluateArgs> kEvaluateCommand = {
    .name = "evaluate",
    .summary = "estimate a whole workload from signatures and report the errors",
    .options = evaluate_options,
    .read = read_evaluate_command,
    .files = evaluate_files,
    .context = {"regions", "signatures", "queries", "csv"},
    .refuse_outputs = true,
    .record = true,
};

// Gives the records per sorted run when runs_at_once runs share the memory. If a record took 32
// bytes, 256 MB for 2 runs would be 268435456 / 64 = 4194304 records each. Counts of runs below 1
// are taken as 1, which avoids a division by zero.
int sort_run_size(const SortArgs& a, int runs_at_once) {
  if (a.memory <= 0) return a.stage.run_size;
  // The cast comes before the shift because 2048 MB is already 2^31 bytes, one more than a 32-bit
  // int can hold.
  const long long records =
      (static_cast<long long>(a.memory) << 20) / (kSortBytesPerRecord * std::max(1, runs_at_once));
  // A small limit shared by many runs can divide down to 0, and a run must hold at least one
  // record. The upper bound is the one --run-size has, and applying it before the cast keeps a
  // large limit from being cut to a wrong number.
  return static_cast<int>(std::clamp<long long>(records, 1, kMaxRunSize));
}

}  // namespace stsketch
