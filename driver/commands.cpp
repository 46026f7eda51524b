#include "driver/commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/atomic_output.h"
#include "base/mapped_file.h"
#include "base/random_source.h"
#include "base/report.h"
#include "sort/external_sort.h"
#include "datagen/import_regions.h"
#include "datagen/normalise_dataset.h"
#include "datagen/sample_dataset.h"
#include "datagen/synthetic_dataset.h"
#include "datagen/uniform_dataset.h"
#include "report/accuracy_report.h"
#include "driver/evaluation.h"
#include "driver/experiment.h"
#include "cli/job_arguments.h"
#include "driver/job_table.h"
#include "report/json_writer.h"
#include "cli/options.h"
#include "report/run_record.h"
#include "driver/sketch_comparison.h"
#include "cli/sketch_options.h"
#include "cli/stage_commands.h"
#include "rtree/build_tree.h"
#include "rtree/packed_build.h"
#include "rtree/rtree.h"
#include "rtree/node_block.h"
#include "signature/estimation.h"
#include "workload/query_workload.h"
#include "signature/signature_computation.h"
#include "signature/signature_file.h"
#include "signature/signature_merge.h"
#include "signature/signature_meta.h"
#include "storage/block_file.h"
#include "rtree/batch_queries.h"
#include "stream/locate_positions.h"
#include "stream/moving_stream.h"

namespace stsketch {

using namespace job_arguments;

namespace {

// A usage error: the one line that says what is wrong, and where to look.
int usage_error(const Options& options) {
  std::fprintf(stderr, "stsketch %s\ntry 'stsketch %s --help'\n", options.error().c_str(),
               options.command());
  return 2;
}

// Parses argv into options. Returns -1 when the command is to go on, else the
// exit status: 0 after printing the help for --help, 2 after a usage error.
int parse(Options& options, int argc, char** argv) {
  if (options.parse(argc, argv, 2)) return -1;
  if (!options.help_requested()) return usage_error(options);
  std::fputs(options.help().c_str(), stdout);
  return 0;
}

// The record of one stage command's run (run_record.h), written when --json
// names a file. It times the stage from its construction, just before the
// stage, to finish().
class CommandRecord {
 public:
  explicit CommandRecord(const Options& options)
      : options_(options), start_(std::chrono::steady_clock::now()) {}

  CommandRecord& seed(std::uint32_t seed) {
    seeded_ = true;
    seed_ = seed;
    return *this;
  }
  // The options that name files the stage reads or writes.
  CommandRecord& input(const char* option) {
    inputs_.push_back(option);
    return *this;
  }
  CommandRecord& output(const char* option) {
    outputs_.push_back(option);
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
    for (const char* name : inputs_) add_file_record(json, name, options_.text(name), true);
    json.end_array().begin_array("outputs");
    for (const char* name : outputs_) add_file_record(json, name, options_.text(name), true);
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
    if (!write_file_atomically(path, record)) {
      std::fprintf(stderr, "stsketch %s: cannot write %s\n", options_.command(), path.c_str());
      return 1;
    }
    return 0;
  }

 private:
  const Options& options_;
  std::chrono::steady_clock::time_point start_;
  bool seeded_ = false;
  std::uint32_t seed_ = 0;
  std::vector<const char*> inputs_;
  std::vector<const char*> outputs_;
  bool sketched_ = false;
  SketchParams sketch_;
};

// The run's description for the failure line on standard error: the command
// and its file options with their values.
void set_run_context(const Options& o, std::initializer_list<const char*> files) {
  std::string context = o.command();
  const char* separator = " (";
  for (const char* name : files) {
    context += separator + std::string(name) + " " + o.text(name);
    separator = ", ";
  }
  if (files.size() > 0) context += ")";
  set_failure_context(context);
}

// Refuses (status 1) an output that is not a regular file or is one of the
// inputs, before the stage opens anything.
bool output_refused(const std::string& output, const std::vector<std::string>& inputs) {
  const std::string problem = check_output_target(output, inputs);
  if (problem.empty()) return false;
  std::fprintf(stderr, "stsketch: %s\n", problem.c_str());
  return true;
}

// " 1se=[lower, upper] 2se=[...] 3se=[...]": the bands of 1, 2 and 3
// standard errors.
std::string band_text(double estimate, double standard_error) {
  std::string text;
  for (int k = 1; k <= 3; ++k) {
    const ErrorBand band = error_band(estimate, standard_error, k);
    char part[96];
    std::snprintf(part, sizeof part, " %dse=[%f, %f]", k, band.lower, band.upper);
    text += part;
  }
  return text;
}

const char* const kBoundsNote =
    "After the estimate and the exact count, a line gives the sketch's relative standard\n"
    "error se and the bands [est / (1 + k se), est / (1 - k se)] for k = 1, 2, 3 (inf\n"
    "when k se >= 1). Small counts are covered otherwise than the theory says: see\n"
    "docs/accuracy.md.\n";

int run_generate(int argc, char** argv) {
  Options o(
      "generate",
      "Writes a synthetic region file: points (one drawn value per dimension used as both\n"
      "bounds, uniform or skewed) or map-like clustered rectangles.",
      {{"out", kUniformDataset.out, "the region file to write"},
       {"kind", "points", "points or map"},
       {"dims", default_text(kUniformDataset.dims), "dimensions (points only; map regions have 2)"},
       {"side", default_text(kUniformDataset.side), "extent of the universe [0, side]"},
       {"count", default_text(kUniformDataset.count), "number of regions"},
       {"distribution", default_text(kUniformDataset.distribution),
        "points: 1 uniform, 2 skewed towards 0"},
       kSeedOption});
  if (const int status = parse(o, argc, argv); status >= 0) return status;
  const std::string out = o.text("out");
  const std::string kind = o.text("kind");
  const int dims = o.integer("dims");
  const float side = o.real("side");
  const int count = o.integer("count");
  const int distribution = o.integer("distribution");
  const std::uint32_t seed = o.seed("seed");
  o.require(kind == "points" || kind == "map", "--kind: expected points or map");
  require_range(o, "count", count, 0, kMaxCount);
  require_range(o, "dims", dims, 1, kMaxDims);
  o.require(static_cast<long long>(count) * dims <= kMaxGeneratedValues,
            "--count x --dims: at most " + std::to_string(kMaxGeneratedValues) + " values");
  o.require(side > 0.0f, "--side: must be positive");
  o.require(distribution == 1 || distribution == 2,
            "--distribution: 1 (uniform) or 2 (skewed), not " + std::to_string(distribution));
  if (!o.ok()) return usage_error(o);
  set_run_context(o, {"out"});
  if (output_refused(out, {})) return 1;
  CommandRecord record(o);
  record.seed(seed).output("out");
  seed_random(seed);
  if (kind == "map") {
    generate_synthetic_dataset(out, count, side);
  } else {
    generate_uniform_dataset(out, dims, side, count, distribution);
  }
  return record.finish();
}

int run_normalise(int argc, char** argv) {
  Options o("normalise",
            "Maps a real data set in one of five text layouts into the universe [0, side]^d\n"
            "and writes it as a region file.",
            {{"in", kNormaliseDataset.in, "the real data set"},
             {"out", kNormaliseDataset.out, "the region file to write"},
             {"dims", default_text(kNormaliseDataset.dims), "dimensions"},
             {"side", default_text(kNormaliseDataset.side), "extent of the universe"},
             {"layout", default_text(kNormaliseDataset.layout), "input layout, 1 to 5"}});
  o.set_notes(
      "layouts (one record per line, values separated by blanks):\n"
      "  1  id, lower corner x y, upper corner x y    (2 dimensions; the id is ignored)\n"
      "  2  per dimension: low high                   (no id)\n"
      "  3  one coordinate per dimension, both bounds (no id; points)\n"
      "  4  id, per dimension: low high               (the region file; the id is ignored)\n"
      "  5  lower corner x y, upper corner x y        (2 dimensions; no id)\n"
      "Ids of the written file are 0, 1, 2, ... in input order.\n");
  if (const int status = parse(o, argc, argv); status >= 0) return status;
  const std::string in = o.text("in");
  const std::string out = o.text("out");
  const int dims = o.integer("dims");
  const double side = o.real64("side");
  const int layout = o.integer("layout");
  require_range(o, "dims", dims, 1, kMaxDims);
  o.require(side > 0.0 && side <= 3.4e38, "--side: must be positive (and a float)");
  require_range(o, "layout", layout, 1, 5);
  if (!o.ok()) return usage_error(o);
  set_run_context(o, {"in", "out"});
  if (output_refused(out, {in})) return 1;
  CommandRecord record(o);
  record.input("in").output("out");
  normalise_dataset(in, out, dims, side, layout);
  return record.finish();
}

int run_import_regions(int argc, char** argv) {
  Options o("import-regions",
            "Takes each feature's bounding rectangle from a GIS vector file (any format GDAL\n"
            "reads), maps them into the universe [0, side]^2 with one scale for both axes (the\n"
            "shapes kept; --stretch maps each axis onto [0, side] as normalise does), and writes\n"
            "a region file with REGIONS.ids.tsv (region -> feature) and REGIONS.norm (the\n"
            "mapping and the layer's coordinate reference system).",
            {{"in", "", "the vector file (GeoJSON, Shapefile, GeoPackage, ...)"},
             {"out", "", "the region file to write"},
             {"layer", "-", "the layer (-: the first)"},
             {"id-field", "-", "the field that identifies a feature (-: the feature id)"},
             {"parts", "0", "1: one rectangle per part of a multi-part feature", true},
             {"side", default_text(kNormaliseDataset.side), "extent of the universe"},
             {"crs", "-", "the layer's CRS when the file names none, e.g. EPSG:4326"},
             {"to-crs", "-",
              "reproject every feature into this CRS first, e.g. EPSG:32617 (-: the layer's)"},
             {"stretch", "0", "1: each axis onto [0, side] on its own (the shapes distorted)",
              true},
             {"skip-faulty", "0",
              "1: skip (and count) features that GDAL cannot read or transform, instead of "
              "failing",
              true}});
  o.set_notes(
      "In longitude and latitude, a feature whose box spans more than 180 degrees is split\n"
      "at the antimeridian into a western and an eastern rectangle under the same id.\n"
      "Rectangles wider or taller than half the universe are named in a warning.\n");
  if (const int status = parse(o, argc, argv); status >= 0) return status;
  ImportRegionsOptions options;
  options.in = o.text("in");
  options.out = o.text("out");
  options.layer = o.text("layer") == "-" ? "" : o.text("layer");
  options.id_field = o.text("id-field") == "-" ? "" : o.text("id-field");
  options.parts = o.boolean("parts");
  options.side = o.real64("side");
  options.source_crs = o.text("crs") == "-" ? "" : o.text("crs");
  options.to_crs = o.text("to-crs") == "-" ? "" : o.text("to-crs");
  options.stretch = o.boolean("stretch");
  options.skip_faulty = o.boolean("skip-faulty");
  o.require(options.side > 0.0 && options.side <= kMaxImportSide,
            "--side: must be positive (and a float)");
  if (!o.ok()) return usage_error(o);
  import_regions(options);
  return 0;
}

int run_sample(int argc, char** argv) {
  Options o("sample", "Draws a sample of regions, without replacement, renumbered in draw order.",
            {{"in", kSampleDataset.in, "the region file to sample"},
             {"out", kSampleDataset.out, "the region file to write"},
             {"expected", default_text(kSampleDataset.expected),
              "the number of regions the source holds"},
             {"size", default_text(kSampleDataset.size), "the sample size"},
             kSeedOption});
  if (const int status = parse(o, argc, argv); status >= 0) return status;
  const std::string in = o.text("in");
  const std::string out = o.text("out");
  const int expected = o.integer("expected");
  const int size = o.integer("size");
  const std::uint32_t seed = o.seed("seed");
  require_range(o, "expected", expected, 1, kMaxCount);
  require_range(o, "size", size, 1, kMaxCount);
  if (!o.ok()) return usage_error(o);
  set_run_context(o, {"in", "out"});
  if (output_refused(out, {in})) return 1;
  CommandRecord record(o);
  record.seed(seed).input("in").output("out");
  seed_random(seed);
  sample_dataset(in, out, expected, size);
  return record.finish();
}

int run_build_tree(int argc, char** argv) {
  Options o(
      "build-tree",
      "Builds the R*-tree of a region file. An existing tree file is replaced, unless\n"
      "--append is given: then the new tree's nodes are written behind the file's blocks\n"
      "and its root replaces the old one, so the objects already in the file become\n"
      "unreachable (their blocks stay in the file, with the file's own block length).",
      {{"regions", kBuildTree.regions, "the region file"},
       {"tree", kBuildTree.tree, "the tree file"},
       {"block-length", default_text(kBuildTree.block_length), "bytes per block"},
       {"dims", default_text(kBuildTree.dims), "dimensions"},
       {"append", "0", "1: write behind an existing tree file (its objects are lost)", true},
       {"packed", "0", "1: bulk-load the regions (STR packing) instead of inserting them", true}});
  if (const int status = parse(o, argc, argv); status >= 0) return status;
  const std::string regions = o.text("regions");
  const std::string tree = o.text("tree");
  const int block_length = o.integer("block-length");
  const int dims = o.integer("dims");
  const bool append = o.boolean("append");
  const bool packed = o.boolean("packed");
  require_range(o, "dims", dims, 1, kMaxDims);
  if (o.ok()) {
    // The smallest block that holds the five entries a node needs.
    long long minimum = 8;
    while (minimum < kMaxBlockLength && node_block::capacity(static_cast<int>(minimum), dims) < 5) {
      ++minimum;
    }
    require_range(o, "block-length", block_length, minimum, kMaxBlockLength);
  }
  o.require(!(packed && append), "--packed: a packed tree replaces the file; not with --append");
  if (!o.ok()) return usage_error(o);
  set_run_context(o, {"regions", "tree"});
  if (output_refused(tree, {regions})) return 1;
  CommandRecord record(o);
  record.input("regions").output("tree");
  if (packed) {  // checks every record first; the old file stays until the new one is complete
    build_packed_tree_job(regions.c_str(), tree.c_str(), block_length, dims);
    return record.finish();
  }
  if (!append) {
    build_new_tree(regions.c_str(), tree.c_str(), block_length, dims);
    return record.finish();
  }
  if (const int held = stored_object_count(tree.c_str()); held > 0) {
    std::fprintf(stderr,
                 "stsketch build-tree: warning: %s holds %d objects; --append makes them "
                 "unreachable (the new root replaces the old one)\n",
                 tree.c_str(), held);
  }
  build_tree_job(regions.c_str(), tree.c_str(), block_length, dims);  // onto the file in place
  return record.finish();
}

int run_stream(int argc, char** argv) {
  Options o = stage_options("stream");
  if (const int status = parse(o, argc, argv); status >= 0) return status;
  const StreamArgs a = read_stream_args(o);
  if (!o.ok()) return usage_error(o);
  set_run_context(o, {"regions", "tree", "out"});
  const MovingStream& stage = a.stage;
  if (output_refused(stage.out, {stage.regions, stage.tree})) return 1;
  if (!a.yes && !confirm_moving_stream()) return 1;
  CommandRecord record(o);
  record.seed(a.seed).input("regions").input("tree").output("out");
  seed_random(a.seed);
  MovingStreamOptions options;
  options.threads = a.threads;
  generate_moving_stream(stage.regions, stage.tree, stage.out, stage.expected, stage.airplanes,
                         stage.timestamps, stage.min_speed, stage.max_speed, options);
  return record.finish();
}

int run_locate(int argc, char** argv) {
  Options o = stage_options("locate");
  if (const int status = parse(o, argc, argv); status >= 0) return status;
  LocateOptions options;
  read_locate_command(o, &options);
  if (!o.ok()) return usage_error(o);
  locate_positions(o.text("regions"), o.text("tree"), o.text("positions"), o.text("out"), options);
  return 0;
}

int run_nearest(int argc, char** argv) {
  Options o("nearest",
            "Per point of POINTS (\"x y\" a line) the id of the nearest object of the tree,\n"
            "one a line in input order; -1 for an empty tree. The tree is only read.",
            {{"tree", "", "the tree file"},
             {"points", "", "the points, one a line"},
             {"out", "-", "the answers to write (-: standard output)"},
             kThreadsOption});
  if (const int status = parse(o, argc, argv); status >= 0) return status;
  const int threads = o.integer("threads");
  require_range(o, "threads", threads, 0, kMaxThreads);
  if (!o.ok()) return usage_error(o);
  set_run_context(o, {"tree", "points", "out"});
  nearest_batch(o.text("tree"), o.text("points"), o.text("out"), threads);
  return 0;
}

int run_range(int argc, char** argv) {
  Options o("range",
            "Per rectangle of RECTS (\"xlow xhigh ylow yhigh\" a line) the number of objects of\n"
            "the tree that meet it, or with --ids 1 their ids, one line each in input order.\n"
            "The tree is only read.",
            {{"tree", "", "the tree file"},
             {"rects", "", "the rectangles, one a line"},
             {"out", "-", "the answers to write (-: standard output)"},
             {"ids", "0", "1: the ids found instead of their number", true}});
  if (const int status = parse(o, argc, argv); status >= 0) return status;
  if (!o.ok()) return usage_error(o);
  set_run_context(o, {"tree", "rects", "out"});
  range_batch(o.text("tree"), o.text("rects"), o.text("out"), o.boolean("ids"));
  return 0;
}

int run_sort(int argc, char** argv) {
  Options o = stage_options("sort");
  if (const int status = parse(o, argc, argv); status >= 0) return status;
  const SortArgs a = read_sort_args(o);
  if (!o.ok()) return usage_error(o);
  set_run_context(o, {"in", "out"});
  if (output_refused(a.stage.out, {a.stage.in})) return 1;
  CommandRecord record(o);
  record.input("in").output("out");
  SortStreamOptions options;
  options.threads = a.threads;
  // Runs in formation at once: one being read and one per sorting thread.
  const int threads = a.threads > 0 ? a.threads : available_cores();
  sort_stream(a.stage.in, a.stage.out, sort_run_size(a, threads + 1), options);
  return record.finish();
}

int run_signatures(int argc, char** argv) {
  Options o = stage_options("signatures");
  if (const int status = parse(o, argc, argv); status >= 0) return status;
  const SignaturesArgs a = read_signatures_args(o);
  if (!o.ok()) return usage_error(o);
  set_run_context(o, {"stream", "out"});
  if (output_refused(a.out, {a.stream})) return 1;
  CommandRecord record(o);
  record.input("stream").output("out").sketch(a.params);
  compute_sketches(a.stream, a.out, a.params, a.bulk);
  return record.finish();
}

int run_estimate(int argc, char** argv) {
  Options o(
      "estimate",
      "Estimates how many distinct airplanes were in a rectangle during an interval from\n"
      "the signature file, beside the exact count from the sorted stream.",
      with_sketch_options({{"regions", kEstimateFromSignatures.regions, "the region file"},
       {"signatures", kEstimateFromSignatures.signatures, "the signature file"},
       {"stream", kEstimateFromSignatures.stream, "the sorted position stream"},
       {"x-low", default_text(kEstimateFromSignatures.query[0]), "query rectangle"},
       {"x-high", default_text(kEstimateFromSignatures.query[1]), "query rectangle"},
       {"y-low", default_text(kEstimateFromSignatures.query[2]), "query rectangle"},
       {"y-high", default_text(kEstimateFromSignatures.query[3]), "query rectangle"},
       {"from", default_text(kEstimateFromSignatures.interval[0]),
        "first timestamp of the interval (included)"},
       {"to", default_text(kEstimateFromSignatures.interval[1]),
        "last timestamp of the interval (included)"},
       {"expected", default_text(kEstimateFromSignatures.expected),
        "the number of regions the region file holds"},
       {"airplanes", default_text(kEstimateFromSignatures.airplanes),
        "every airplane id lies below this"},
       {"n", default_text(kEstimateFromSignatures.n), "bit vectors per signature, as for the file"},
       {"bitlen", default_text(kEstimateFromSignatures.bitlen),
        "bits per bit vector, as for the file"},
       {"pcsa", default_text(kEstimateFromSignatures.pcsa), "PCSA mode, as for the file", true},
       {"index", "0", "1: answer through the index of the whole signature file", true}}));
  o.set_notes(kBoundsNote);
  if (const int status = parse(o, argc, argv); status >= 0) return status;
  const std::string regions = o.text("regions");
  const std::string signatures = o.text("signatures");
  const std::string stream = o.text("stream");
  const float query[4] = {o.real("x-low"), o.real("x-high"), o.real("y-low"), o.real("y-high")};
  const float interval[2] = {o.real("from"), o.real("to")};
  const int expected = o.integer("expected");
  const int airplanes = o.integer("airplanes");
  const bool index = o.boolean("index");
  SketchParams params;
  const bool sketch_known = read_sketch_options(o, signatures, &params);
  if (params.kind == SketchKind::kPcsa) require_signature_parameters(o, params.n, params.bitlen);
  require_range(o, "expected", expected, 1, kMaxCount);
  require_range(o, "airplanes", airplanes, 1, kMaxCount);
  o.require(query[0] <= query[1], "--x-low: must not exceed --x-high");
  o.require(query[2] <= query[3], "--y-low: must not exceed --y-high");
  o.require(interval[0] <= interval[1], "--from: must not exceed --to");
  if (!o.ok()) return usage_error(o);
  if (!sketch_known) return 1;
  set_run_context(o, {"regions", "signatures", "stream"});
  CommandRecord record(o);
  record.input("regions").input("signatures").input("stream").sketch(params);
  const double estimate = estimate_from_sketches(regions, signatures, stream, query, interval,
                                                 expected, airplanes, params, index);
  std::printf("\tbounds: se=%.4f%s\n", params.relative_standard_error(),
              band_text(estimate, params.relative_standard_error()).c_str());
  return record.finish();
}

int run_queries(int argc, char** argv) {
  Options o = stage_options("queries");
  if (const int status = parse(o, argc, argv); status >= 0) return status;
  const QueriesArgs a = read_queries_args(o);
  if (!o.ok()) return usage_error(o);
  set_run_context(o, {"regions", "stream", "out"});
  const GenerateQueries& stage = a.stage;
  if (output_refused(stage.out, {stage.regions, stage.stream})) return 1;
  CommandRecord record(o);
  record.seed(a.seed).input("regions").input("stream").output("out");
  seed_random(a.seed);
  generate_queries(stage.out, stage.side, stage.length, stage.spare, stage.timestamps, stage.count,
                   stage.airplanes, stage.regions, stage.stream, stage.expected, a.threads);
  return record.finish();
}

int run_evaluate(int argc, char** argv) {
  Options o = stage_options("evaluate");
  if (const int status = parse(o, argc, argv); status >= 0) return status;
  const EvaluateArgs a = read_evaluate_args(o);
  if (!o.ok()) return usage_error(o);
  if (!a.sketch_known) return 1;
  set_run_context(o, {"regions", "signatures", "queries", "csv"});
  if (output_refused(a.csv, {a.regions, a.signatures, a.queries})) return 1;
  CommandRecord record(o);
  record.input("regions").input("signatures").input("queries").output("csv").sketch(a.params);
  const std::vector<QueryOutcome> outcomes =
      evaluate_queries(a.regions, a.signatures, a.queries, a.expected, a.params, a.index,
                       a.aggregate);
  const double standard_error = a.params.relative_standard_error();
  const AccuracySummary summary = summarise(outcomes, standard_error, a.airplanes);
  if (!write_outcomes_csv(a.csv, outcomes, standard_error)) {
    std::fprintf(stderr, "stsketch evaluate: cannot write %s\n", a.csv.c_str());
    return 1;
  }
  // The CSV's sidecar: the record of the run that wrote it.
  const std::string sidecar = a.csv + ".json";
  const std::string json = record.json(&summary);
  if (!write_file_atomically(sidecar, json)) {
    std::fprintf(stderr, "stsketch evaluate: cannot write %s\n", sidecar.c_str());
    return 1;
  }
  std::fputs(format_summary(summary).c_str(), stdout);
  return record.finish(json);
}

int run_experiment_command(int argc, char** argv) {
  const ExperimentConfig defaults;
  Options o(
      "experiment",
      "Runs the whole chain in one directory: regions, tree, stream, sorted stream,\n"
      "signatures, query workload and evaluation, with the accuracy report and pictures.",
      with_sketch_options({{"dir", defaults.dir, "the directory for every file of the experiment"},
       {"regions", "-", "an existing region file (-: synthetic regions)"},
       {"regions-from", "-", "a GIS file whose regions are imported (import-regions)"},
       {"positions", "-", "a positions CSV to locate (locate) instead of airplanes"},
       kColumnsOption,
       kWeightOption,
       kBucketOption,
       {"synthetic", default_text(defaults.synthetic), "the number of synthetic map-like regions"},
       {"airplanes", default_text(defaults.airplanes), "airplanes"},
       {"timestamps", default_text(defaults.timestamps), "timestamps"},
       {"queries", default_text(defaults.queries), "queries of the workload"},
       {"side", default_text(defaults.side), "side of each query square"},
       {"interval", default_text(defaults.interval), "timestamps per query interval"},
       {"n", default_text(defaults.n), "bit vectors per signature"},
       {"bitlen", default_text(defaults.bitlen), "bits per bit vector (a multiple of 8)"},
       {"pcsa", default_text(defaults.pcsa), "1: PCSA signatures", true},
       {"aggregate", default_text(defaults.aggregate), "1: evaluate with the aggregated signatures",
        true},
       {"sketches", "-", "compare these kinds at equal memory, e.g. pcsa,hll,ull"},
       {"budgets", "-",
        "with --sketches: bits per record, e.g. 384,768 (default: n * bitlen and twice that)"},
       kSeedOption,
       kThreadsOption}));
  if (const int status = parse(o, argc, argv); status >= 0) return status;
  ExperimentConfig c;
  c.dir = o.text("dir");
  c.regions = o.text("regions") == "-" ? "" : o.text("regions");
  c.synthetic = o.integer("synthetic");
  c.airplanes = o.integer("airplanes");
  c.timestamps = o.integer("timestamps");
  c.queries = o.integer("queries");
  c.side = o.real("side");
  c.interval = o.integer("interval");
  c.n = o.integer("n");
  c.bitlen = o.integer("bitlen");
  c.pcsa = o.boolean("pcsa");
  c.aggregate = o.boolean("aggregate");
  SketchParams sketch;
  read_sketch_options(o, "", &sketch);
  c.sketch = sketch.kind;
  c.registers = sketch.registers;
  c.width = sketch.width;
  c.hash_seed = sketch.hash_seed;
  o.require(!o.given("sketches") || parse_sketch_list(o.text("sketches"), &c.compare),
            "--sketches: expected kinds from pcsa, hll, ull separated by commas");
  o.require(!o.given("budgets") || parse_budget_list(o.text("budgets"), &c.budgets),
            "--budgets: expected bit counts separated by commas");
  o.require(c.budgets.empty() || !c.compare.empty(), "--budgets: needs --sketches");
  o.require(c.compare.empty() || !o.given("sketch"), "--sketch and --sketches exclude each other");
  if (!c.compare.empty() && o.ok()) {
    std::string problem;
    const std::vector<int> budgets = comparison_budgets(c.budgets, c.n, c.bitlen);
    o.require(
        !plan_comparison(c.compare, budgets, c.bitlen, c.pcsa, c.hash_seed, &problem).empty(),
        problem);
  }
  c.seed = o.seed("seed");
  c.parameters = o.values();
  c.json = o.text("json") == "-" ? "" : o.text("json");
  c.regions_from = o.text("regions-from") == "-" ? "" : o.text("regions-from");
  c.positions = o.text("positions") == "-" ? "" : o.text("positions");
  read_locate_options(o, &c.locate);
  c.threads = c.locate.threads;
  o.require(c.regions.empty() || c.regions_from.empty(),
            "--regions and --regions-from exclude each other");
  o.require(c.positions.empty() || !c.regions.empty() || !c.regions_from.empty(),
            "--positions: needs --regions-from (or --regions with its .norm mapping)");
  o.require(c.positions.empty() || !(o.given("airplanes") || o.given("timestamps")),
            "--positions: the positions replace --airplanes and --timestamps");
  if (c.regions.empty() && c.regions_from.empty()) {
    require_range(o, "synthetic", c.synthetic, 1, kMaxStreamRegions);
  }
  o.require(!((o.given("regions") || o.given("regions-from")) && o.given("synthetic")),
            "--regions and --synthetic exclude each other");
  require_range(o, "airplanes", c.airplanes, 1, kMaxCount);
  require_range(o, "timestamps", c.timestamps, 1, kMaxTimestamps);
  require_range(o, "queries", c.queries, 0, kMaxQueries);
  o.require(c.side > 0.0f, "--side: must be positive");
  o.require(c.interval >= 1 && (c.interval <= c.timestamps || !c.positions.empty()),
            "--interval: must lie between 1 and --timestamps");
  require_signature_parameters(o, c.n, c.bitlen);
  require_range(o, "threads", c.threads, 0, kMaxThreads);
  o.require(static_cast<long long>(c.queries) * c.airplanes <= kMaxFlagBytes,
            "--queries x --airplanes: at most " + std::to_string(kMaxFlagBytes) +
                " (a flag per query and airplane)");
  if (!o.ok()) return usage_error(o);
  set_run_context(o, {"dir", "regions"});
  return run_experiment(c);
}

// The inputs of `merge` follow its options: argv[first ...] up to the first
// word that is neither an option nor an option's value.
int split_merge_inputs(int argc, char** argv, std::vector<std::string>* inputs) {
  int i = 2;
  while (i < argc && std::string_view(argv[i]).substr(0, 2) == "--") {
    const std::string_view arg = argv[i];
    i += arg.find('=') == std::string_view::npos && arg != "--help" && arg != "-h" ? 2 : 1;
  }
  const int end = std::min(i, argc);
  for (int k = end; k < argc; ++k) inputs->push_back(argv[k]);
  return end;
}

int run_merge(int argc, char** argv) {
  Options o("merge",
            "Merges signature files of one stream's shards (split by airplanes) record by record\n"
            "on (timestamp, region): PCSA signatures are OR-ed, HLL and ULL registers united.\n"
            "usage: stsketch merge --out FILE [options] A B ...; the inputs' sidecars must\n"
            "describe the same sketch (without sidecars, the options say what they hold).",
            {{"out", "", "the merged signature file to write"},
             {"sketch", "pcsa", "without sidecars: pcsa, hll or ull"},
             {"n", "16", "without sidecars: bit vectors per PCSA signature"},
             {"bitlen", "24", "without sidecars: bits per bit vector"},
             {"pcsa", "1", "without sidecars: 1 PCSA mode, 0 plain (given as --pcsa 0 or 1)"},
             {"registers", "64", "without sidecars: registers per HLL / ULL sketch"},
             {"width", "6", "without sidecars: bits per HLL register"},
             {"hash-seed", "0", "without sidecars: seed of the airplane id hash"}});
  std::vector<std::string> inputs;
  if (const int status = parse(o, split_merge_inputs(argc, argv, &inputs), argv); status >= 0) {
    return status;
  }
  const std::string out = o.text("out");
  o.require(!inputs.empty(), "no signature files to merge");
  // The sketch: the first input's sidecar with the options given checked
  // against it, or the options alone.
  SketchParams params;
  const bool known = read_sketch_options(o, inputs.empty() ? "" : inputs[0], &params);
  if (params.kind == SketchKind::kPcsa) require_signature_parameters(o, params.n, params.bitlen);
  if (!o.ok()) return usage_error(o);
  if (!known) return 1;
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
      std::fprintf(stderr, "stsketch: %s\n", message.c_str());
      return 1;
    }
    const bool has = status == SignatureMetaStatus::kRead;
    if (i == 0) {
      with_sidecars = has;
      first = meta;
    } else if (has != with_sidecars) {
      std::fprintf(stderr, "stsketch merge: %s has %s sidecar, %s %s: refused\n",
                   inputs[i].c_str(), has ? "a" : "no", inputs[0].c_str(), has ? "none" : "one");
      return 1;
    } else if (has && (!sketch_meta_mismatch(meta, inputs[i], sketch_of(first)).empty() ||
                       meta.bulk != first.bulk)) {
      std::fprintf(stderr, "stsketch merge: %s describes another sketch than %s: refused\n",
                   signature_meta_path(inputs[i]).c_str(),
                   signature_meta_path(inputs[0]).c_str());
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
  set_run_context(o, {"out"});
  CommandRecord record(o);
  record.output("out").sketch(params);
  merge_signature_files(inputs, out, params);
  return record.finish();
}

const Command kCommands[] = {
    {"generate", "write a synthetic region file (points, or map-like rectangles)", run_generate},
    {"normalise", "map a real data set into the universe", run_normalise},
    {"import-regions", "take the regions of a GIS file (GDAL) into the universe",
     run_import_regions},
    {"sample", "draw a sample of a region file", run_sample},
    {"build-tree", "build the R*-tree of a region file", run_build_tree},
    {"stream", "simulate airplanes and write the position stream", run_stream},
    {"locate", "write the position stream of observed positions", run_locate},
    {"nearest", "answer nearest-object queries of a tree file", run_nearest},
    {"range", "answer range queries of a tree file", run_range},
    {"sort", "sort a position stream by timestamp and region", run_sort},
    {"signatures", "compute the signature file of a sorted stream", run_signatures},
    {"estimate", "estimate one query from signatures, beside the exact count", run_estimate},
    {"queries", "generate a query workload with exact answers", run_queries},
    {"evaluate", "estimate a whole workload from signatures and report the errors", run_evaluate},
    {"merge", "merge the signature files of a stream's shards", run_merge},
    {"experiment", "run the whole chain and write the accuracy report", run_experiment_command},
};

}  // namespace

const Command* commands_begin() { return std::begin(kCommands); }
const Command* commands_end() { return std::end(kCommands); }

}  // namespace stsketch
