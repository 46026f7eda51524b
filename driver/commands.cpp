#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/atomic_output.h"
#include "base/mapped_file.h"
#include "base/random_source.h"
#include "base/report.h"
#include "base/temporaries.h"
#include "cli/command.h"
#include "cli/command_table.h"
#include "cli/options.h"
#include "cli/run_files.h"
#include "cli/stage_commands.h"
#include "cli/stsketch_commands.h"
#include "datagen/import_regions.h"
#include "datagen/normalise_dataset.h"
#include "datagen/sample_dataset.h"
#include "datagen/synthetic_dataset.h"
#include "datagen/uniform_dataset.h"
#include "experiment/evaluation.h"
#include "experiment/experiment.h"
#include "experiment/experiment_directory.h"
#include "formats/region_file.h"
#include "formats/stream_file.h"
#include "formats/time_buckets.h"
#include "formats/universe_mapping.h"
#include "report/accuracy_report.h"
#include "report/json_writer.h"
#include "report/run_record.h"
#include "report/small_count_report.h"
#include "rtree/batch_queries.h"
#include "rtree/build_tree.h"
#include "rtree/packed_build.h"
#include "rtree/rtree.h"
#include "signature/estimation.h"
#include "signature/index_file.h"
#include "signature/region_table.h"
#include "signature/signature_computation.h"
#include "signature/signature_merge.h"
#include "signature/signature_meta.h"
#include "sort/external_sort.h"
#include "stream/locate_positions.h"
#include "stream/moving_stream.h"
#include "workload/exact_scan.h"
#include "workload/query_file.h"
#include "workload/query_workload.h"
#include "workload/real_query.h"

namespace stsketch {

namespace {

// A usage error: the one line that says what is wrong, and where to look.
int usage_error(const Options& options) {
  std::fprintf(stderr, "stsketch %s\ntry 'stsketch %s --help'\n",
               printable(options.error()).c_str(), options.command());
  return 2;
}

// Parses argv into options. Returns -1 when the command is to go on, else the
// exit status: 0 after printing the help for --help, 2 after a usage error.
int parse(Options& options, int argc, char** argv) {
  // Index 2 skips the program name and the command word, so neither is taken for an option.
  if (options.parse(argc, argv, 2)) return -1;
  // A false result from parse() covers both a bad option and a request for help, and only the
  // first is an error. Callers test for status >= 0, so the 0 returned after the help text ends
  // the command too.
  if (!options.help_requested()) return usage_error(options);
  std::fputs(options.help().c_str(), stdout);
  return 0;
}

// The record of one stage command's run (run_record.h), written when --json
// names a file: its inputs and outputs are the files its options name
// (cli/command.h). It times the stage from its construction, just before the
// stage, to finish().
class CommandRecord {
 public:
  CommandRecord(const Options& options, FileUses files)
      : options_(options), files_(std::move(files)), start_(std::chrono::steady_clock::now()) {}

  CommandRecord& seed(std::uint32_t seed) {
    seeded_ = true;
    seed_ = seed;
    return *this;
  }
  CommandRecord& sketch(const SketchParams& params) {
    sketched_ = true;
    sketch_ = params;
    return *this;
  }

  // The record as JSON, with the accuracy of the sketch when given.
  std::string json(const AccuracySummary* summary) const {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    JsonWriter json;
    begin_run_record(json, options_.command(), options_.values());
    if (seeded_) json.integer("seed", seed_);
    if (sketched_) {
      json.begin_array("sketches");
      add_sketch_record(json, sketch_, summary);
      json.end_array();
    }
    json.begin_array("inputs");
    add_files(json, FileRole::kRead);
    json.end_array().begin_array("outputs");
    add_files(json, FileRole::kWrite);
    json.end_array().begin_array("stages");
    json.begin_object(nullptr).string("name", options_.command()).number("seconds", seconds);
    if (seeded_) json.integer("seed", seed_);
    json.end_object().end_array();
    json.number("seconds", seconds).end_object();
    return json.text();
  }

  // Writes the record when --json names a file. Returns the exit status: 0,
  // or 1 when the record cannot be written.
  int finish() const { return options_.text("json") == "-" ? 0 : finish(json(nullptr)); }
  // The same with the record made already.
  int finish(const std::string& record) const {
    const std::string path = options_.text("json");
    if (path == "-") return 0;
    std::string error;
    if (!write_file_atomically(path, record, &error)) {
      std::fprintf(stderr, "stsketch %s: cannot write the run record %s\n", options_.command(),
                   printable(error).c_str());
      return 1;
    }
    return 0;
  }

 private:
  // The files in `role` that an option names, but the record itself and
  // standard output ("-").
  void add_files(JsonWriter& json, FileRole role) const {
    for (const FileUse& file : files_) {
      if (file.role == role && !file.option.empty() && file.companion.empty() &&
          file.option != "json" && file.path != "-") {
        add_file_record(json, file.option, file.path, true);
      }
    }
  }

  const Options& options_;
  FileUses files_;
  std::chrono::steady_clock::time_point start_;
  bool seeded_ = false;
  std::uint32_t seed_ = 0;
  // Tells whether sketch_ was set; a default SketchParams must not reach the record as if the
  // command had used it.
  bool sketched_ = false;
  SketchParams sketch_;
};

// The run's description for the failure line on standard error: the command
// and its file options with their values.
void set_run_context(const Options& o, const std::vector<const char*>& files) {
  std::string context = o.command();
  const char* separator = " (";
  for (const char* name : files) {
    context += separator + std::string(name) + " " + o.text(name);
    separator = ", ";
  }
  if (!files.empty()) context += ")";
  set_failure_context(context);
}

// Refuses (status 1) a run over files of an experiment's directory that are
// not the ones its summary.json lists, or of one still running.
bool experiment_files_refused(const char* command, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    const std::string problem = experiment_file_problem(path);
    if (problem.empty()) continue;
    std::fprintf(stderr, "stsketch %s: %s\n", command, printable(problem).c_str());
    return true;
  }
  return false;
}

// The common part of every command's run: the options parsed and read, the
// usage errors told, the failure line's context, every file checked against
// the others, the record started and the random source seeded; then the
// command's own run, whose outputs are committed together when it succeeds.
template <class Args>
int run_command(const CommandEntry<Args>& entry, int (*run)(const Args&, CommandRecord&), int argc,
                char** argv) {
  Options o = entry.options();
  std::vector<std::string> words;
  const int end = entry.takes_words ? split_words(argc, argv, 2, &words) : argc;
  if (const int status = parse(o, end, argv); status >= 0) return status;
  o.set_words(std::move(words));
  const Args a = entry.read(o);
  if (!o.ok()) return usage_error(o);
  if constexpr (requires { a.sketch_known; }) {
    if (!a.sketch_known) return 1;
  }
  if (!entry.context.empty()) set_run_context(o, entry.context);
  const FileUses files = command_files(entry, o, a);
  RunFiles run_files(entry.name, files);
  if (!run_files.start(!entry.commits_itself)) return 1;
  CommandRecord record(o, files);
  if constexpr (requires { a.seed; }) {
    record.seed(a.seed);
    seed_random(a.seed);
  }
  return run_files.finish(run(a, record));
}

// " 1se=[lower, upper] 2se=[...] 3se=[...]": the bands of 1, 2 and 3
// standard errors.
std::string band_text(double estimate, const SketchParams& params) {
  std::string text;
  for (int k = 1; k <= 3; ++k) {
    const ErrorBand band = sketch_bounds(params, estimate, k);
    char part[96];
    std::snprintf(part, sizeof part, " %dse=[%f, %f]", k, band.lower, band.upper);
    text += part;
  }
  return text;
}

// Each command's own run, after the common part.

int run_generate(const GenerateArgs& a, CommandRecord& record) {
  if (a.kind == "map") {
    generate_synthetic_dataset(a.map());
  } else {
    generate_uniform_dataset(a.stage);
  }
  return record.finish();
}

int run_normalise(const NormaliseArgs& a, CommandRecord& record) {
  normalise_dataset(a.stage);
  return record.finish();
}

int run_import_regions(const ImportRegionsOptions& a, CommandRecord& record) {
  import_regions(a);
  return record.finish();
}

int run_sample(const SampleArgs& a, CommandRecord& record) {
  sample_dataset(a.stage);
  return record.finish();
}

int run_build_tree(const BuildTreeArgs& a, CommandRecord& record) {
  if (a.packed) {  // checks every record first; the old file stays until the new one is complete
    build_packed_tree_job(a.stage);
    return record.finish();
  }
  if (!a.append) {
    build_new_tree(a.stage);
    return record.finish();
  }
  if (const int held = stored_object_count(a.stage.tree.c_str()); held > 0) {
    std::fprintf(stderr,
                 "stsketch build-tree: warning: %s holds %d objects; --append makes them "
                 "unreachable (the new root replaces the old one)\n",
                 a.stage.tree.c_str(), held);
  }
  build_tree_job(a.stage);  // onto the file in place
  return record.finish();
}

int run_stream(const StreamArgs& a, CommandRecord& record) {
  if (!a.yes && !confirm_moving_stream()) return 1;
  generate_moving_stream(a.stage);
  return record.finish();
}

int run_locate(const LocateArgs& a, CommandRecord& record) {
  locate_positions(a.stage);
  return record.finish();
}

int run_nearest(const NearestArgs& a, CommandRecord& record) {
  nearest_batch(a.tree, a.points, a.out, a.threads);
  return record.finish();
}

int run_range(const RangeArgs& a, CommandRecord& record) {
  range_batch(a.tree, a.rects, a.out, a.ids);
  return record.finish();
}

int run_sort(const SortArgs& a, CommandRecord& record) {
  // Runs in formation at once: one being read and one per sorting thread.
  const int threads = a.stage.options.threads > 0 ? a.stage.options.threads : available_cores();
  SortStreamParams p = a.stage;
  p.run_size = sort_run_size(a, threads + 1);
  sort_stream(p);
  return record.finish();
}

int run_signatures(const SignaturesArgs& a, CommandRecord& record) {
  record.sketch(a.stage.sketch);
  compute_sketches(a.stage);
  return record.finish();
}

// What maps queries in real units (workload/real_query.h): the regions'
// mapping, the stream's time buckets (`times`, else beside `stream`, else
// beside the stream that the signature sidecar names; none: the times are
// timestamps) and the regions' extent for the warnings.
struct RealUnits {
  UniverseMapping mapping;
  TimeBuckets buckets;
  bool bucketed = false;
  float extent[4] = {HUGE_VALF, -HUGE_VALF, HUGE_VALF, -HUGE_VALF};

  bool map(const RealQuery& query, UniverseQuery* out, std::string* message) const {
    return map_real_query(query, mapping, bucketed ? &buckets : nullptr,
                          extent[0] <= extent[1] ? extent : nullptr, out, message);
  }
};

bool read_real_units(const std::string& regions, const std::string& signatures,
                     const std::string& stream, std::string times, RealUnits* units,
                     std::string* message) {
  if (!read_universe_mapping(universe_mapping_path(regions), &units->mapping, message)) {
    return false;
  }
  if (times.empty()) {
    std::string source = stream;
    SignatureMeta meta;
    std::string ignored;
    if (source.empty() &&
        read_signature_meta(signatures, &meta, &ignored) == SignatureMetaStatus::kRead) {
      source = meta.stream;
    }
    std::error_code ec;
    if (!source.empty() && std::filesystem::exists(time_buckets_path(source), ec)) {
      times = time_buckets_path(source);
    }
  }
  units->bucketed = !times.empty();
  if (units->bucketed && !read_time_buckets(times, &units->buckets, message)) return false;
  RegionFileReader reader(regions, 2, true);
  int id;
  float b[4];
  while (reader.is_open() && reader.next(&id, b) == RegionFileReader::Status::kRecord) {
    units->extent[0] = std::min(units->extent[0], b[0]);
    units->extent[1] = std::max(units->extent[1], b[1]);
    units->extent[2] = std::min(units->extent[2], b[2]);
    units->extent[3] = std::max(units->extent[3], b[3]);
  }
  return true;
}

// The universe query of estimate's query in real units, its warnings on
// standard error; the universe query is printed.
bool universe_query_of(const EstimateArgs& a, EstimateParams* p, std::string* message) {
  RealUnits units;
  if (!read_real_units(p->regions, p->signatures, p->stream, a.times, &units, message)) {
    return false;
  }
  UniverseQuery universe;
  if (!units.map(a.real, &universe, message)) return false;
  for (const std::string& warning : universe.warnings) {
    std::fprintf(stderr, "stsketch estimate: warning: %s\n", warning.c_str());
  }
  std::copy(universe.bounds, universe.bounds + 4, p->query);
  std::copy(universe.interval, universe.interval + 2, p->interval);
  std::printf("universe query: %s\n", universe_query_options(universe).c_str());
  return true;
}

// evaluate --queries-real: the user's queries mapped into the universe, with
// their exact answers from the stream, as a query file in $TMPDIR (else
// /tmp) that is removed however the run ends. Empty, with *message, on a
// fault.
std::string real_query_file(const EvaluateArgs& a, std::string* message) {
  const EvaluateParams& s = a.stage;
  RealUnits units;
  if (!read_real_units(s.regions, s.signatures, a.stream, a.times, &units, message)) return "";
  std::vector<RealQuery> real;
  if (!read_real_queries(a.queries_real, a.bbox_crs, &real, message)) return "";
  std::vector<Query> queries;
  int warned = 0;
  for (std::size_t k = 0; k < real.size(); ++k) {
    UniverseQuery universe;
    if (!units.map(real[k], &universe, message)) {
      *message = a.queries_real + ": query " + std::to_string(k) + ": " + *message;
      return "";
    }
    warned += universe.warnings.empty() ? 0 : 1;
    Query query;
    std::copy(universe.bounds, universe.bounds + 4, query.rect);
    query.first = universe.interval[0];
    query.last = universe.interval[1];
    query.answer = 0;
    queries.push_back(query);
  }
  if (warned > 0) {
    std::fprintf(stderr,
                 "stsketch evaluate: warning: %d of %zu queries of %s meet no region or begin "
                 "before the first bucket\n",
                 warned, queries.size(), a.queries_real.c_str());
  }
  // The exact answers: a flag per query and object of the stream.
  int objects = 0;
  {
    StreamReader stream(a.stream);
    if (!stream.is_open()) {
      *message = "cannot open the stream " + a.stream;
      return "";
    }
    StreamRecord line;
    for (StreamReader::Status status;
         (status = stream.next(&line)) != StreamReader::Status::kEnd;) {
      if (status != StreamReader::Status::kRecord) {
        *message = stream.message();
        return "";
      }
      if (line.airplane >= 0) objects = std::max(objects, line.airplane + 1);
    }
  }
  RegionFileReader reader(s.regions, 2, true);
  if (!reader.is_open()) {
    *message = "cannot open the region file " + s.regions;
    return "";
  }
  const RegionTable regions = RegionTable::read(reader, s.expected);
  const std::vector<int> answers =
      count_exact_answers(a.stream, regions, queries, std::max(objects, 1), 0);
  std::string path = scratch_directory() + "/stsketch-queries-XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) {
    *message = "cannot create " + path + ": " + std::strerror(errno);
    return "";
  }
  ::close(fd);
  register_temporary(path, false);
  QueryFileWriter out(path);
  for (std::size_t q = 0; q < queries.size(); ++q) {
    queries[q].answer = answers[q];
    out.write(queries[q]);
  }
  if (!out.close()) {
    *message = "cannot write " + path;
    return "";
  }
  return path;
}

int run_estimate(const EstimateArgs& a, CommandRecord& record) {
  const EstimateParams& p = a.stage;
  if (experiment_files_refused("estimate", {p.regions, p.signatures, p.stream})) return 1;
  // The exact count is the stream's: it must be the one the signatures came from.
  SignatureMeta meta;
  std::string message;
  if (read_signature_meta(p.signatures, &meta, &message) == SignatureMetaStatus::kRead) {
    if (const std::string problem = stream_identity_mismatch(meta, p.signatures, p.stream);
        !problem.empty()) {
      std::fprintf(stderr, "stsketch estimate: %s\n", printable(problem).c_str());
      return 1;
    }
  }
  const SketchParams& sketch = a.stage.sketch;
  record.sketch(sketch);
  EstimateParams stage = a.stage;
  if (a.real_units) {
    std::string message;
    if (!universe_query_of(a, &stage, &message)) {
      std::fprintf(stderr, "stsketch estimate: %s\n", message.c_str());
      return 1;
    }
  }
  const double estimate = estimate_from_sketches(stage);
  std::printf("\tbounds: se=%.4f%s\n", sketch.relative_standard_error(),
              band_text(estimate, sketch).c_str());
  return record.finish();
}

int run_queries(const QueriesArgs& a, CommandRecord& record) {
  warn_of_reach(a.stage, generate_queries(a.stage));
  return record.finish();
}

int run_evaluate(const EvaluateArgs& a, CommandRecord& record) {
  EvaluateParams s = a.stage;
  std::string real_queries;
  if (!a.queries_real.empty()) {
    std::string message;
    real_queries = real_query_file(a, &message);
    if (real_queries.empty()) {
      std::fprintf(stderr, "stsketch evaluate: %s\n", message.c_str());
      return 1;
    }
    s.queries = real_queries;
  }
  struct Removed {
    const std::string& path;
    ~Removed() {
      if (path.empty()) return;
      std::remove(path.c_str());
      forget_temporary(path);
    }
  } removed{real_queries};
  if (experiment_files_refused("evaluate", {s.regions, s.signatures, s.queries})) return 1;
  record.sketch(s.sketch);
  const std::vector<QueryOutcome> outcomes = evaluate_queries(s);
  const AccuracySummary summary = summarise(outcomes, s.sketch, s.airplanes);
  if (!write_outcomes_csv(s.csv, outcomes, s.sketch)) return 1;
  // The CSV's sidecar: the record of the run that wrote it.
  const std::string sidecar = s.csv + ".json";
  const std::string json = record.json(&summary);
  std::string error;
  if (!write_file_atomically(sidecar, json, &error)) {
    std::fprintf(stderr, "stsketch evaluate: cannot write %s\n", printable(error).c_str());
    return 1;
  }
  std::fputs(format_summary(summary).c_str(), stdout);
  std::fputs(small_count_warnings(outcomes, summary, s.sketch).c_str(), stdout);
  return record.finish(json);
}

int run_index(const IndexArgs& a, CommandRecord& record) {
  record.sketch(a.params);
  check_sketch_for_reading(a.signatures, a.params);
  index_signature_file(a.signatures, a.regions, a.expected, a.params, a.aggregate, a.out);
  return record.finish();
}

int run_merge(const MergeArgs& a, CommandRecord& record) {
  const std::vector<std::string>& inputs = a.inputs;
  // A missing input is named as such, before its absent sidecar would be.
  for (const std::string& input : inputs) {
    std::error_code ec;
    if (!std::filesystem::exists(input, ec)) {
      std::fprintf(stderr, "stsketch merge: cannot open the signature file %s: no such file\n",
                   input.c_str());
      return 1;
    }
  }
  // Every input's sidecar must describe the first one's sketch, or none have one.
  SignatureMeta first;
  bool with_sidecars = false;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SignatureMeta meta;
    std::string message;
    const SignatureMetaStatus status = read_signature_meta(inputs[i], &meta, &message);
    if (status == SignatureMetaStatus::kDamaged) {
      std::fprintf(stderr, "stsketch: %s\n", printable(message).c_str());
      return 1;
    }
    const bool has = status == SignatureMetaStatus::kRead;
    if (i == 0) {
      with_sidecars = has;
      first = meta;
    } else if (has != with_sidecars) {
      std::fprintf(stderr, "stsketch merge: %s has %s sidecar, %s %s: refused\n", inputs[i].c_str(),
                   has ? "a" : "no", inputs[0].c_str(), has ? "none" : "one");
      return 1;
    } else if (has && (!sketch_meta_mismatch(meta, inputs[i], sketch_of(first)).empty() ||
                       meta.bulk != first.bulk)) {
      std::fprintf(stderr, "stsketch merge: %s describes another sketch than %s: refused\n",
                   signature_meta_path(inputs[i]).c_str(), signature_meta_path(inputs[0]).c_str());
      return 1;
    }
  }
  if (with_sidecars && first.bulk) {
    std::fprintf(stderr,
                 "stsketch merge: %s: bulk signatures are simulated per block and do not "
                 "combine: refused\n",
                 signature_meta_path(inputs[0]).c_str());
    return 1;
  }
  record.sketch(a.params);
  merge_signature_files(inputs, a.out, a.params);
  return record.finish();
}

int run_experiment_command(const ExperimentConfig& c, CommandRecord&) { return run_experiment(c); }

// The table entry of a command: its description (cli/) and its run.
template <const auto& entry, auto run>
Command command() {
  return {entry.name, entry.summary,
          [](int argc, char** argv) { return run_command(entry, run, argc, argv); }};
}

// In the order `stsketch --help` lists them. Made on first use, after the
// descriptions (in another file) are initialised.
const std::vector<Command>& command_table() {
  static const std::vector<Command> table = {
      command<kGenerateCommand, run_generate>(),
      command<kNormaliseCommand, run_normalise>(),
      command<kImportRegionsCommand, run_import_regions>(),
      command<kSampleCommand, run_sample>(),
      command<kBuildTreeCommand, run_build_tree>(),
      command<kStreamCommand, run_stream>(),
      command<kLocateCommand, run_locate>(),
      command<kNearestCommand, run_nearest>(),
      command<kRangeCommand, run_range>(),
      command<kSortCommand, run_sort>(),
      command<kSignaturesCommand, run_signatures>(),
      command<kEstimateCommand, run_estimate>(),
      command<kQueriesCommand, run_queries>(),
      command<kEvaluateCommand, run_evaluate>(),
      command<kIndexCommand, run_index>(),
      command<kMergeCommand, run_merge>(),
      command<kExperimentCommand, run_experiment_command>(),
  };
  return table;
}

}  // namespace

const Command* commands_begin() { return command_table().data(); }
const Command* commands_end() { return command_table().data() + command_table().size(); }

}  // namespace stsketch
