#include "experiment/experiment.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/atomic_output.h"
#include "base/file_check.h"
#include "base/mapped_file.h"
#include "base/random_source.h"
#include "base/report.h"
#include "base/sha256.h"
#include "cli/experiment_files.h"
#include "cli/stage_commands.h"
#include "datagen/import_regions.h"
#include "datagen/synthetic_dataset.h"
#include "experiment/evaluation.h"
#include "experiment/experiment_directory.h"
#include "experiment/stage_runner.h"
#include "formats/region_file.h"
#include "report/accuracy_plots.h"
#include "report/accuracy_report.h"
#include "report/html_report.h"
#include "report/json_writer.h"
#include "report/run_record.h"
#include "report/sketch_comparison.h"
#include "report/small_count_report.h"
#include "rtree/build_tree.h"
#include "signature/region_table.h"
#include "signature/signature_computation.h"
#include "sketch/sketch_family.h"
#include "sort/external_sort.h"
#include "stream/moving_stream.h"
#include "workload/query_workload.h"

namespace stsketch {

namespace {

namespace fs = std::filesystem;

using namespace job_arguments;

// The universe of synthetic regions, as for the generated data sets.
const float kUniverse = kUniformDataset.side;

// One stage of the run: its name, wall time and the random state it began
// with.
using Timing = StageTiming;

// Where the regions and the positions of a run came from, and the stream's
// extent that the later stages take.
struct Chain {
  bool synthetic_regions = true;
  bool located = false;  // observed positions (else simulated airplanes)
  LocateSummary positions;
  int airplanes = 0;  // every object id lies below this
  int timestamps = 0;
  std::string sources;  // the summary's lines naming the sources
};

// The run in a few words, for the first line of summary.txt.
std::string describe_run(const ExperimentConfig& c, int region_count, const Chain& chain,
                         const std::vector<ComparedSketch>& sketches) {
  char sketch[256];
  const SketchParams& first = sketches.front().params;
  if (!c.compare.empty()) {
    std::string labels;
    for (const ComparedSketch& s : sketches) labels += (labels.empty() ? "" : ", ") + s.label;
    std::snprintf(sketch, sizeof sketch, "sketches %s", labels.c_str());
  } else {
    std::snprintf(sketch, sizeof sketch, "%s",
                  sketch_family(first.kind).summary_text(first).c_str());
  }
  char text[768];
  std::snprintf(text, sizeof text,
                "seed %u: %d %s, %d %s, %d timestamps, %d queries of side %g over %d "
                "timestamps, %s",
                static_cast<unsigned>(c.seed), region_count,
                chain.synthetic_regions ? "synthetic map-like regions" : "regions", chain.airplanes,
                chain.located ? "objects" : "airplanes", chain.timestamps, c.queries,
                static_cast<double>(c.side), c.interval, sketch);
  std::string out = text;
  if (!c.regions.empty()) out += " (from " + c.regions + ")";
  return out;
}

// The run's record (run_record.h); `digest` gives the SHA-256 of a file of
// the run (of `files` and of the outputs).
std::string run_record(const ExperimentConfig& c, const std::string& regions, int region_count,
                       const Chain& chain, const std::vector<Timing>& timings,
                       const AccuracySummary& summary, const std::vector<ComparedSketch>& sketches,
                       const std::vector<std::string>& files,
                       const std::function<std::string(const std::string&)>& digest, int ranks) {
  const auto path = [&c](const char* name) { return (fs::path(c.dir) / name).string(); };
  JsonWriter json;
  begin_run_record(json, "experiment", c.parameters);
  json.integer("seed", c.seed);
  if (ranks > 0) json.integer("ranks", ranks);
  json.begin_object("regions")
      .string("source", !c.regions_from.empty() ? "imported: feature rectangles of a GIS file"
                        : c.regions.empty()     ? "synthetic map-like regions"
                                                : "file")
      .string("path", regions)
      .integer("count", region_count);
  if (!c.regions_from.empty()) json.string("from", c.regions_from);
  if (chain.synthetic_regions) json.number("universe", kUniverse).integer("seed", c.seed);
  json.string("sha256", sha256_file(regions)).end_object();
  json.begin_object("stream");
  if (chain.located) {
    json.string("source", "located: observed positions, each in the nearest region")
        .string("positions", c.positions)
        .integer("count", chain.positions.positions)
        .integer("objects", chain.positions.objects)
        .integer("timestamps", chain.timestamps)
        .integer("bucket", c.locate.bucket)
        .integer("outside", chain.positions.outside);
  } else {
    json.string("source", "generated: airplanes flying between region centroids")
        .integer("airplanes", c.airplanes)
        .integer("timestamps", c.timestamps)
        .number("min_speed", kMovingStream.min_speed)
        .number("max_speed", kMovingStream.max_speed)
        .integer("seed", timings.size() > 2 ? timings[2].seed : c.seed);
  }
  json.end_object();
  json.begin_object("queries")
      .integer("count", c.queries)
      .number("side", c.side)
      .integer("interval", c.interval)
      .end_object();
  json.begin_array("sketches");
  for (std::size_t k = 0; k < sketches.size(); ++k) {
    const AccuracySummary own =
        k == 0 ? summary
               : summarise(sketches[k].outcomes, sketches[k].params, chain.airplanes, c.seed);
    add_sketch_record(json, sketches[k].params, &own);
  }
  json.end_array();
  json.begin_array("inputs");
  if (!c.regions.empty()) add_file_record(json, "regions", regions, true);
  if (!c.regions_from.empty()) add_file_record(json, "gis", c.regions_from, true);
  if (chain.located) add_file_record(json, "positions", c.positions, false);
  json.end_array();
  json.begin_array("outputs");
  for (const ExperimentOutput& o : experiment_outputs(c, {"signatures.sig"})) {
    if (*o.role != '\0') add_file_record(json, o.role, path(o.name.c_str()), o.checksum, digest);
  }
  // The further files of a comparison (the first sketch's is signatures.sig).
  for (std::size_t k = 1; k < sketches.size(); ++k) {
    add_file_record(json, "signatures_" + sketches[k].label, sketches[k].file, true, digest);
  }
  json.end_array();
  // Every file of the run in the directory, each with its size and SHA-256,
  // so that a reader can tell a file of this run from one of another run.
  json.begin_array("files");
  for (const std::string& file : files) {
    std::error_code ec;
    const auto bytes = fs::file_size(file, ec);
    if (ec) continue;
    json.begin_object(nullptr)
        .string("name", fs::path(file).filename().string())
        .integer("bytes", static_cast<long long>(bytes))
        .string("sha256", digest(file))
        .end_object();
  }
  json.end_array();
  add_stage_records(json, timings);
  json.end_object();
  return json.text();
}

// Counts the regions of `path` and checks, before any stage reads them, that
// every one is a region of the universe [0, kUniverse]^2 and that the stream
// can draw them all. -1 after a line on standard error (when `speak`) naming
// the file (and line) and what to do.
int count_regions(const std::string& path, bool speak = true) {
  RegionFileReader reader(path, 2, false);
  if (!reader.is_open()) {
    if (speak)
      std::fprintf(stderr, "stsketch experiment: cannot open the region file %s: %s\n",
                   path.c_str(), std::strerror(errno));
    return -1;
  }
  int id;
  float b[4];
  for (;;) {
    const RegionFileReader::Status status = reader.next(&id, b);
    if (status == RegionFileReader::Status::kEnd) break;
    if (status != RegionFileReader::Status::kRecord) {
      if (speak) std::fprintf(stderr, "stsketch experiment: %s\n", reader.message().c_str());
      return -1;
    }
    for (const float bound : b) {
      if (bound < 0.0f || bound > kUniverse) {
        if (speak)
          std::fprintf(stderr,
                       "stsketch experiment: %s:%ld: region %d lies outside the universe [0, %g]^2 "
                       "(bounds %g %g %g %g); map a real data set into it first (stsketch "
                       "normalise)\n",
                       path.c_str(), reader.line_number(), id, static_cast<double>(kUniverse),
                       static_cast<double>(b[0]), static_cast<double>(b[1]),
                       static_cast<double>(b[2]), static_cast<double>(b[3]));
        return -1;
      }
    }
    if (reader.records_read() > kMaxStreamRegions) {
      if (speak)
        std::fprintf(stderr,
                     "stsketch experiment: %s: more than %d regions, more than the stream's draws "
                     "reach; draw a sample first (stsketch sample --size %d)\n",
                     path.c_str(), kMaxStreamRegions, kMaxStreamRegions);
      return -1;
    }
  }
  if (reader.records_read() == 0) {
    if (speak) std::fprintf(stderr, "stsketch experiment: %s holds no regions\n", path.c_str());
    return -1;
  }
  return reader.records_read();
}

// One experiment's run, as its steps. Each step returns -1 to go on, else
// the exit status of the run; a stage that gives up ends the process.
class Experiment {
 public:
  Experiment(const ExperimentConfig& c, const ExperimentProcesses& processes)
      : c_(c),
        p_(processes),
        own_regions_(c.regions.empty()),
        regions_(own_regions_ ? path("regions.txt") : c.regions),
        tree_(path("regions.tree")),
        stream_(path("stream.txt")),
        sorted_(path("stream.sorted.txt")),
        signatures_(path("signatures.sig")),
        queries_(path("queries.txt")) {}

  int run() {
    // Each step, and whether only the speaking process takes it.
    const struct {
      int (Experiment::*step)();
      bool speaking;
    } steps[] = {{&Experiment::check_regions, true},     {&Experiment::keep_regions_apart, true},
                 {&Experiment::plan_sketches, false},    {&Experiment::check_files, true},
                 {&Experiment::claim_directory, true},   {&Experiment::start_stages, false},
                 {&Experiment::make_regions, false},     {&Experiment::build_tree, false},
                 {&Experiment::make_stream, false},      {&Experiment::sort_stream_file, false},
                 {&Experiment::compute_sketches, false}, {&Experiment::make_queries, false},
                 {&Experiment::evaluate, false},         {&Experiment::write_pictures, true},
                 {&Experiment::write_summary, true},     {&Experiment::tell, true}};
    for (const auto& s : steps) {
      const int status = p_.agree(!s.speaking || p_.speaks ? (this->*s.step)() : kGoOn);
      if (status >= 0) return status;
    }
    return 0;
  }

 private:
  static constexpr int kGoOn = -1;

  // A line on standard error, from the speaking process only.
  __attribute__((format(printf, 2, 3))) void complain(const char* format, ...) const {
    if (!p_.speaks) return;
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
  }

  std::string path(const char* name) const { return (fs::path(c_.dir) / name).string(); }

  // Starts taking the SHA-256 of `file`, which the run has completed and
  // changes no more, on a thread of its own: the record lists it, and the
  // large files hashed only at the end would add their time to the run's.
  void digest_later(const std::string& file) {
    if (!p_.speaks) return;  // the record is the speaking process's
    try {
      digests_[file] = std::async(std::launch::async, [file] { return sha256_file(file); }).share();
    } catch (const std::system_error&) {
      // no thread to be had: the file is hashed when the record is written
    }
  }

  // The SHA-256 of `file` (empty when it cannot be read), as sha256_file.
  std::string digest(const std::string& file) {
    const auto taken = digests_.find(file);
    return taken != digests_.end() ? taken->second.get() : sha256_file(file);
  }

  // Runs `body` as the next stage, timed, with the random state it began with.
  // `expected`: the units of a stage that does not tell its total. `alone`:
  // only the speaking process runs it (and hands its random state on).
  void stage(const char* name, const std::function<void()>& body, long long expected = 0,
             bool alone = false) {
    p_.together();
    const std::uint32_t seed = random_state();
    double seconds = 0.0;
    if (runner_) {
      seconds = runner_->run(name, alone && !p_.speaks ? [] {} : body, expected);
    } else if (!alone) {
      const auto start = std::chrono::steady_clock::now();
      body();
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (alone) p_.share_random_state();
    p_.together();
    timings_.push_back({name, seconds, seed, random_state() != seed});
  }

  // A region file given is checked before anything is made.
  int check_regions() { return !c_.regions.empty() && count_regions(c_.regions) < 0 ? 1 : kGoOn; }

  // The region file given is read by every stage: no stage may write over it.
  int keep_regions_apart() {
    if (c_.regions.empty()) return kGoOn;
    for (const ExperimentOutput& file : experiment_outputs(c_, {"signatures.sig"})) {
      const std::string output = path(file.name.c_str());
      if (same_file(c_.regions, output)) {
        complain(
            "stsketch experiment: %s: the region file is the experiment's output %s; "
            "copy it elsewhere or choose another --dir\n",
            c_.regions.c_str(), output.c_str());
        return 1;
      }
    }
    return kGoOn;
  }

  // The sketches: the one of signatures.sig, or each compared one.
  int plan_sketches() {
    if (c_.compare.empty()) {
      ComparedSketch one;
      one.label = "signatures";
      SketchParams& p = one.params;
      p = c_.sketch;
      p.n = c_.n;
      p.bitlen = c_.bitlen;
      p.stochastic_averaging = c_.pcsa;
      sketches_.push_back(one);
    } else {
      std::string problem;
      sketches_ = plan_comparison(c_.compare, comparison_budgets(c_.budgets, c_.n, c_.bitlen),
                                  comparison_base(c_), &problem);
      if (sketches_.empty()) {
        complain("stsketch experiment: %s\n", problem.c_str());
        return 2;
      }
    }
    for (std::size_t k = 0; k < sketches_.size(); ++k) {
      sketches_[k].file = k == 0 ? signatures_ : path((sketches_[k].label + ".sig").c_str());
    }
    return kGoOn;
  }

  // Every file the run reads and writes, checked together before anything
  // is made.
  int check_files() {
    FileCheck uses;
    if (!c_.regions.empty()) {
      uses.read("--regions", c_.regions);
      for (const char* companion : {".norm", ".ids.tsv"}) {
        uses.read("--regions's companion", c_.regions + companion);
      }
    }
    uses.read("--regions-from", c_.regions_from, FileCheck::Reading::kPipe);
    uses.read("--positions", c_.positions, FileCheck::Reading::kPipe);
    for (const FileCheck::Use& use : uses.reads()) inputs_.push_back(use.path);
    std::vector<std::string> sketch_files;
    for (const ComparedSketch& sketch : sketches_) {
      sketch_files.push_back(fs::path(sketch.file).filename().string());
    }
    for (const ExperimentOutput& file : experiment_outputs(c_, sketch_files)) {
      written_.push_back(path(file.name.c_str()));
    }
    for (const std::string& file : written_) uses.write("the experiment's file", file);
    uses.write("--json", c_.json);
    if (const std::string problem = uses.problem(); !problem.empty()) {
      complain("stsketch experiment: %s\n", printable(problem).c_str());
      return 1;
    }
    return kGoOn;
  }

  // One run at a time in the directory; the previous run's files stay as
  // they are until this one is complete.
  int claim_directory() {
    std::string problem;
    if (!directory_.open(c_.dir, &problem) || !directory_.set_aside(written_, inputs_, &problem)) {
      complain("stsketch experiment: %s\n", printable(problem).c_str());
      return 1;
    }
    return kGoOn;
  }

  // The random source is seeded once, for every stage after.
  int start_stages() {
    seed_random(c_.seed);
    if (p_.speaks) {
      runner_ =
          std::make_unique<StageRunner>(path("stages.log"), 6 + static_cast<int>(sketches_.size()));
    }
    return kGoOn;
  }

  int make_regions() {
    if (!c_.regions_from.empty()) {
      ImportRegionsOptions import = c_.import;
      import.in = c_.regions_from;
      import.out = regions_;
      import.side = kUniverse;
      stage(
          "regions", [&] { import_regions(import); }, 0, true);
    } else if (own_regions_) {
      stage(
          "regions",
          [&] {
            generate_synthetic_dataset({regions_, c_.synthetic, kUniverse});
          },
          0, true);
    } else {
      stage(
          "regions", [] {}, 0, true);
    }
    region_count_ = count_regions(regions_, p_.speaks);
    if (region_count_ < 0) return 1;
    chain_.synthetic_regions = own_regions_ && c_.regions_from.empty();
    chain_.sources = "regions: " + std::to_string(region_count_) +
                     (!c_.regions_from.empty() ? " imported from " + c_.regions_from
                      : own_regions_           ? " synthetic map-like regions"
                                               : " from " + c_.regions) +
                     "\n";
    return kGoOn;
  }

  int build_tree() {
    stage(
        "tree",
        [&] {
          build_new_tree({regions_, tree_, kBuildTree.block_length, kBuildTree.dims});
        },
        region_count_, true);
    return kGoOn;
  }

  // The observed positions located, or airplanes simulated.
  int make_stream() {
    chain_.airplanes = c_.airplanes;
    chain_.timestamps = c_.timestamps;
    if (!c_.positions.empty()) {
      LocateOptions locate = c_.locate;
      // Ids as small as the objects are many: the exact answers take a flag per
      // query and object id.
      locate.renumber = true;
      locate.threads = c_.threads;
      LocateSummary located;
      stage("stream", [&] {
        located = p_.locate({regions_, tree_, c_.positions, stream_, locate});
      });
      if (located.last_timestamp > kMaxTimestamps) {
        complain(
            "stsketch experiment: %s: the positions span %d timestamps, more than the "
            "%lld a workload may reach; give a larger --bucket\n",
            c_.positions.c_str(), located.last_timestamp, kMaxTimestamps);
        return 1;
      }
      chain_.airplanes = static_cast<int>(std::max(1LL, located.objects));
      chain_.timestamps = std::max(1, located.last_timestamp);
      chain_.located = true;
      if (located.last_timestamp > kMaxTimestamps) {
        complain(
            "stsketch experiment: the positions span %d timestamps, more than the %lld "
            "a query workload takes: give a larger --bucket\n",
            located.last_timestamp, kMaxTimestamps);
        return 1;
      }
      chain_.positions = located;
      if (c_.interval > chain_.timestamps) {
        complain(
            "stsketch experiment: the positions span %d timestamps, fewer than "
            "--interval %d: give a shorter --interval or a smaller --bucket\n",
            chain_.timestamps, c_.interval);
        return 1;
      }
      chain_.sources += "positions: " + std::to_string(located.positions) + " of " +
                        std::to_string(located.objects) + " objects over " +
                        std::to_string(chain_.timestamps) + " timestamps from " + c_.positions +
                        " (" + std::to_string(located.outside) + " outside every region)\n";
    } else {
      const MovingStreamParams simulated = {regions_,
                                            tree_,
                                            stream_,
                                            region_count_,
                                            c_.airplanes,
                                            c_.timestamps,
                                            kMovingStream.min_speed,
                                            kMovingStream.max_speed,
                                            c_.threads};
      stage(
          "stream", [&] { p_.stream(simulated); }, c_.timestamps);
      chain_.sources += "positions: " + std::to_string(c_.airplanes) +
                        " simulated airplanes over " + std::to_string(c_.timestamps) +
                        " timestamps\n";
    }
    digest_later(stream_);
    return kGoOn;
  }

  int sort_stream_file() {
    SortArgs sort{{stream_, sorted_, kSortStream.run_size}, c_.memory};
    sort.stage.options.threads = c_.threads;
    stage(
        "sort", [&] { p_.sort(sort); },
        static_cast<long long>(chain_.airplanes) * chain_.timestamps);
    digest_later(sorted_);
    return kGoOn;
  }

  int compute_sketches() {
    for (ComparedSketch& sketch : sketches_) {
      const std::string name = c_.compare.empty() ? "signatures" : "sketch " + sketch.label;
      stage(
          name.c_str(),
          [&] {
            p_.signatures({sorted_, sketch.file, sketch.params, false, c_.threads});
          },
          chain_.timestamps);
      sketch.seconds = timings_.back().seconds;
      digest_later(sketch.file);
      std::error_code ec;
      sketch.bytes = fs::file_size(sketch.file, ec);
    }
    return kGoOn;
  }

  int make_queries() {
    if (c_.queries_from_data && (c_.side <= 0.0f || c_.interval <= 0)) {
      RegionFileReader reader(regions_, 2, true);
      if (!reader.is_open()) bail_out("could not open the spatial data file\n");
      const RegionTable regions = RegionTable::read(reader, region_count_);
      choose_position_query_shape(regions, sorted_, &c_.side, &c_.interval);
    }
    QueryWorkloadParams workload = {queries_,
                                    c_.side,
                                    c_.interval,
                                    kGenerateQueries.spare,
                                    static_cast<float>(chain_.timestamps),
                                    c_.queries,
                                    chain_.airplanes,
                                    regions_,
                                    sorted_,
                                    region_count_,
                                    c_.threads};
    workload.from_positions = c_.queries_from_data;
    stage("queries", [&] {
      const WorkloadReach reach = p_.queries(workload);
      if (p_.speaks) warn_of_reach(workload, reach);
    });
    return kGoOn;
  }

  int evaluate() {
    stage(
        "evaluate",
        [&] {
          for (ComparedSketch& sketch : sketches_) {
            sketch.outcomes = p_.evaluate({regions_, sketch.file, queries_, region_count_,
                                           sketch.params, true, c_.aggregate});
          }
        },
        c_.queries * static_cast<long long>(sketches_.size()));
    if (!p_.speaks) return kGoOn;  // the outcomes are the speaking process's
    const ComparedSketch& first = sketches_.front();
    summary_ = summarise(first.outcomes, first.params, chain_.airplanes, c_.seed);
    for (const ComparedSketch& s : sketches_) {
      series_.push_back(
          {c_.compare.empty() ? sketch_family(s.params.kind).record_name(s.params) : s.label,
           &s.outcomes, s.params.relative_standard_error()});
    }
    return kGoOn;
  }

  // evaluation.csv and the three pictures.
  int write_pictures() {
    const ComparedSketch& first = sketches_.front();
    const bool csv = c_.compare.empty()
                         ? write_outcomes_csv(path("evaluation.csv"), first.outcomes, first.params)
                         : write_comparison_csv(path("evaluation.csv"), sketches_);
    const std::vector<std::string> lines = caption();
    bool pictured =
        csv && write_accuracy_svg(path("accuracy.svg"), series_, lines) &&
        write_error_scatter_svg(path("error_by_count.svg"), series_, lines) &&
        write_error_histogram_svg(path("errors.svg"), series_, lines) &&
        write_whole_file(path("accuracy.csv"), plotted_points_csv(series_, false)) &&
        write_whole_file(path("error_by_count.csv"), plotted_points_csv(series_, false)) &&
        write_whole_file(path("errors.csv"), plotted_points_csv(series_, true));
    if (pictured && draws_memory(c_)) {
      std::vector<MemoryPoint> points;
      for (const ComparedSketch& s : sketches_) {
        const AccuracySummary a = summarise(s.outcomes, s.params, 0, c_.seed);
        points.push_back({sketch_family(s.params.kind).record_name(s.params), s.label,
                          describe_sketch(s.params), s.params.payload_bits(), a.rms_error,
                          a.rms_interval[0], a.rms_interval[1],
                          s.params.relative_standard_error()});
      }
      pictured = write_whole_file(path("error_by_memory.svg"), memory_svg(points, lines)) &&
                 write_whole_file(path("error_by_memory.csv"), memory_csv(points));
    }
    if (!pictured) {
      complain("stsketch experiment: cannot write the report in %s\n", c_.dir.c_str());
      return 1;
    }
    return kGoOn;
  }

  // The pictures' caption: the workload's size, the data's source, the
  // sketches and the seed.
  std::vector<std::string> caption() const {
    const AccuracySummary& s = summary_;
    char text[512];
    std::vector<std::string> lines;
    std::snprintf(text, sizeof text,
                  "n = %d queries (%d with a non-zero count) of side %g over %d timestamps; "
                  "%d %s, %d %s, %d timestamps",
                  s.queries, s.scored, static_cast<double>(c_.side), c_.interval, region_count_,
                  chain_.synthetic_regions ? "synthetic map-like regions" : "regions",
                  chain_.airplanes, chain_.located ? "objects" : "airplanes", chain_.timestamps);
    lines.push_back(text);
    // The sketches at the first budget; the others repeat their kinds.
    std::string sketches;
    std::string budgets;
    for (const ComparedSketch& k : sketches_) {
      const int bits = k.params.payload_bits();
      if (bits == sketches_.front().params.payload_bits()) {
        sketches +=
            (sketches.empty() ? "" : ", ") + series_label(k) + " " + describe_sketch(k.params);
      }
      const std::string b = std::to_string(bits);
      if (budgets.find(" " + b + ",") == std::string::npos) budgets += " " + b + ",";
    }
    budgets.pop_back();
    lines.push_back("sketches: " + sketches +
                    (sketches_.size() > 1 ? " (at" + budgets + " bits a record)" : "") +
                    "; hash seed " + std::to_string(c_.sketch.hash_seed));
    std::string source = !c_.positions.empty()      ? "positions " + c_.positions
                         : !c_.regions_from.empty() ? "regions imported from " + c_.regions_from
                         : !c_.regions.empty()      ? "regions " + c_.regions
                                                    : "synthetic regions and simulated airplanes";
    lines.push_back("seed " + std::to_string(c_.seed) + "; data: " + source +
                    "; intervals: bootstrap 95 % over the queries");
    return lines;
  }

  std::string series_label(const ComparedSketch& k) const {
    return c_.compare.empty() ? sketch_family(k.params.kind).record_name(k.params) : k.label;
  }

  // summary.txt, report.html, then the record (summary.json, beside the CSV
  // and at --json) last, when every file it lists is complete.
  int write_summary() {
    report_ = summary_text();
    bool reported = write_whole_file(path("summary.txt"), report_) &&
                    write_html_report(path("report.html"), html_page());
    if (reported) {
      std::vector<std::string> files;
      for (const std::string& file : written_) {
        if (file != path("summary.json") && file != path("evaluation.csv.json")) {
          files.push_back(file);
        }
      }
      const std::string record = run_record(
          c_, regions_, region_count_, chain_, timings_, summary_, sketches_, files,
          [this](const std::string& file) { return digest(file); }, p_.ranks);
      reported = write_whole_file(path("summary.json"), record) &&
                 write_whole_file(path("evaluation.csv.json"), record) &&
                 (c_.json.empty() || write_whole_file(c_.json, record));
    }
    if (!reported) {
      complain("stsketch experiment: cannot write the summary in %s\n", c_.dir.c_str());
      return 1;
    }
    return kGoOn;
  }

  int tell() {
    directory_.complete();
    std::fputs(report_.c_str(), stdout);
    std::printf("\nreport: %s, %s\npictures: %s, %s, %s\nrecord: %s\n", path("report.html").c_str(),
                path("evaluation.csv").c_str(), path("accuracy.svg").c_str(),
                path("error_by_count.svg").c_str(), path("errors.svg").c_str(),
                path("summary.json").c_str());
    return 0;
  }

  // The run in one line: the program, the run and the ranks of a distributed run.
  std::string description() const {
    return p_.program + " " + std::string(program_version()) + " experiment, " +
           describe_run(c_, region_count_, chain_, sketches_) +
           (p_.ranks > 0 ? ", on " + std::to_string(p_.ranks) + " ranks" : "");
  }

  // The run in one line, the sources, the stage timings and the summary.
  std::string summary_text() const {
    std::string report = description() + "\n" + chain_.sources + "\nstage timings:\n";
    report += format_stage_timings(timings_);
    // With several sketches the full summary is the first one's; the table
    // after it holds them all.
    if (!c_.compare.empty()) report += sketches_.front().label + " (signatures.sig):\n";
    report += format_summary(summary_);
    if (c_.compare.empty()) {
      report +=
          small_count_warnings(sketches_.front().outcomes, summary_, sketches_.front().params);
    }
    if (!c_.compare.empty()) report += "\n" + format_comparison(sketches_, c_.seed);
    return report;
  }

  HtmlReport html_page() const {
    HtmlReport page;
    page.title = p_.program + " experiment";
    page.description = description();
    page.parameters = c_.parameters;
    for (const Timing& t : timings_) {
      page.stages.push_back({t.name, t.seconds, t.draws ? std::to_string(t.seed) : ""});
    }
    page.sketches = {{series_[0].name, summary_}};
    for (std::size_t k = 1; k < sketches_.size(); ++k) {
      page.sketches.emplace_back(
          series_[k].name,
          summarise(sketches_[k].outcomes, sketches_[k].params, chain_.airplanes, c_.seed));
    }
    if (!c_.compare.empty()) {
      for (const ComparedSketch& s : sketches_) {
        page.compared.push_back(
            {s.params.payload_bits(), describe_sketch(s.params), s.bytes, s.seconds});
      }
      for (const std::string& line : format_ratios(comparison_ratios(sketches_, c_.seed))) {
        page.notes.push_back("Ratio of the RMS relative errors at " + line);
      }
    }
    // The small-count warnings, one note each ("warning: " dropped).
    for (const ComparedSketch& s : sketches_) {
      const std::string warnings = small_count_warnings(
          s.outcomes, summarise(s.outcomes, s.params.relative_standard_error()), s.params);
      for (std::size_t at = 0, end; (end = warnings.find('\n', at)) != std::string::npos;
           at = end + 1) {
        std::string line = warnings.substr(at, end - at);
        if (line.rfind("warning: ", 0) == 0) line = "Warning: " + line.substr(9);
        page.notes.push_back(line);
      }
    }
    page.pictures = {{"Estimate against actual count", path("accuracy.svg")},
                     {"Signed relative error against actual count", path("error_by_count.svg")},
                     {"Histogram of the relative errors", path("errors.svg")}};
    return page;
  }

  ExperimentConfig c_;  // with the query shape chosen from the data
  const ExperimentProcesses& p_;
  const bool own_regions_;
  // The files of the chain.
  const std::string regions_;
  const std::string tree_;
  const std::string stream_;
  const std::string sorted_;
  const std::string signatures_;
  const std::string queries_;
  std::vector<ComparedSketch> sketches_;
  // The files the run reads and writes, and its hold on the directory.
  std::vector<std::string> inputs_;
  std::vector<std::string> written_;
  ExperimentDirectory directory_;
  std::unique_ptr<StageRunner> runner_;
  std::vector<Timing> timings_;
  int region_count_ = 0;
  Chain chain_;
  AccuracySummary summary_;
  std::vector<EstimateSeries> series_;
  std::string report_;  // summary.txt
  // The digests being taken (digest_later), by path.
  std::map<std::string, std::shared_future<std::string>> digests_;
};

}  // namespace

int run_experiment(const ExperimentConfig& c) { return run_experiment(c, ExperimentProcesses()); }

int run_experiment(const ExperimentConfig& c, const ExperimentProcesses& processes) {
  ExperimentProcesses p = processes;
  if (!p.evaluate) p.evaluate = evaluate_queries;
  if (!p.sort) {
    p.sort = [](const SortArgs& a) {
      // Runs in formation at once: one being read and one per sorting thread.
      const int threads = a.stage.options.threads > 0 ? a.stage.options.threads : available_cores();
      SortStreamParams sort = a.stage;
      sort.run_size = sort_run_size(a, threads + 1);
      sort_stream(sort);
    };
  }
  return Experiment(c, p).run();
}

}  // namespace stsketch
