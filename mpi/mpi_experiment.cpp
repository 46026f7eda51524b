#include "mpi/mpi_experiment.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/atomic_output.h"
#include "base/random_source.h"
#include "cli/job_arguments.h"
#include "cli/options.h"
#include "cli/sketch_options.h"
#include "cli/stage_commands.h"
#include "datagen/synthetic_dataset.h"
#include "mpi/distributed_stages.h"
#include "report/accuracy_plots.h"
#include "report/accuracy_report.h"
#include "report/html_report.h"
#include "report/json_writer.h"
#include "report/run_record.h"
#include "rtree/build_tree.h"
#include "signature/signature_file.h"
#include "sketch/sketch_family.h"
#include "stream/moving_stream.h"

namespace stsketch {

namespace {

namespace fs = std::filesystem;

using namespace job_arguments;

// The defaults of `stsketch experiment` (its ExperimentConfig): the job
// table's values.
constexpr const char* kDefaultDir = "out/experiment";

Options experiment_options() {
  return Options(
      "experiment",
      "Runs the whole chain in one directory on synthetic regions: regions, tree, stream,\n"
      "sorted stream, signatures, query workload and evaluation, the heavy stages on the\n"
      "ranks, with the accuracy report and pictures written by rank 0.",
      with_sketch_options(
          {{"dir", kDefaultDir, "the directory for every file of the experiment"},
           {"synthetic", default_text(kMovingStream.expected),
            "the number of synthetic map-like regions"},
           {"airplanes", default_text(kMovingStream.airplanes), "airplanes"},
           {"timestamps", default_text(kMovingStream.timestamps), "timestamps"},
           {"queries", default_text(kGenerateQueries.count), "queries of the workload"},
           {"side", default_text(kGenerateQueries.side), "side of each query square"},
           {"interval", default_text(kGenerateQueries.length), "timestamps per query interval"},
           {"n", default_text(kComputeSignatures.n), "bit vectors per signature"},
           {"bitlen", default_text(kComputeSignatures.bitlen),
            "bits per bit vector (a multiple of 8)"},
           {"pcsa", default_text(kComputeSignatures.pcsa), "1: PCSA signatures", true},
           {"memory", "0",
            "MB the sort's runs in formation may take per rank; 0: the default run size"},
           kSeedOption,
           kThreadsOption}));
}

using Timing = StageTiming;

// Rank 0's standard output goes to stages.log while the stages run (the
// stages' progress lines, as stsketch experiment keeps them), and back after.
class StageLog {
 public:
  StageLog(const RankGroup& group, const std::string& path) {
    if (!group.root()) return;
    std::fflush(stdout);
    const int log = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log < 0) return;
    saved_ = dup(STDOUT_FILENO);
    dup2(log, STDOUT_FILENO);
    close(log);
  }
  ~StageLog() { restore(); }
  StageLog(const StageLog&) = delete;
  StageLog& operator=(const StageLog&) = delete;

  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
  }

 private:
  int saved_ = -1;
};

}  // namespace

int run_mpi_experiment(RankGroup& group, int argc, char** argv) {
  Options o = experiment_options();
  if (!o.parse(argc, argv, 2)) {
    if (o.help_requested()) {
      if (group.root()) {
        std::string text = o.help();
        const std::string usage = "usage: stsketch ";
        if (text.rfind(usage, 0) == 0) {
          text.replace(0, usage.size(), "usage: mpirun -np K stsketch-mpi ");
        }
        std::fputs(text.c_str(), stdout);
      }
      return 0;
    }
  }
  const std::string dir = o.text("dir");
  const int synthetic = o.integer("synthetic");
  const int airplanes = o.integer("airplanes");
  const int timestamps = o.integer("timestamps");
  const int queries = o.integer("queries");
  const float side = o.real("side");
  const int interval = o.integer("interval");
  SketchParams params;
  read_sketch_options(o, "", &params);
  SortArgs sort;
  sort.memory = o.integer("memory");
  sort.stage.run_size = kSortStream.run_size;
  const int threads = o.integer("threads");
  std::uint32_t seed = o.seed("seed");
  require_range(o, "synthetic", synthetic, 1, kMaxStreamRegions);
  require_range(o, "airplanes", airplanes, 1, kMaxCount);
  require_range(o, "timestamps", timestamps, 1, kMaxTimestamps);
  require_range(o, "queries", queries, 0, kMaxQueries);
  o.require(side > 0.0f, "--side: must be positive");
  o.require(interval >= 1 && interval <= timestamps,
            "--interval: must lie between 1 and --timestamps");
  require_range(o, "threads", threads, 0, kMaxThreads);
  require_range(o, "memory", sort.memory, 0, kMaxSortMemory);
  o.require(static_cast<long long>(queries) * airplanes <= kMaxFlagBytes,
            "--queries x --airplanes: at most " + std::to_string(kMaxFlagBytes) +
                " (a flag per query and airplane)");
  o.require(!o.given("json"), "--json: stsketch-mpi writes no further record");
  if (!o.ok()) {
    if (group.root())
      std::fprintf(stderr, "stsketch-mpi %s\n\n%s", o.error().c_str(), o.help().c_str());
    return 2;
  }
  // One seed for every rank: rank 0's (a clock seed differs between ranks).
  MPI_Bcast(&seed, 1, MPI_UINT32_T, 0, group.comm());

  std::error_code ec;
  if (group.root()) fs::create_directories(dir, ec);
  group.check(!ec, "stsketch experiment: cannot create " + dir + ": " + ec.message());
  const auto path = [&dir](const char* name) { return (fs::path(dir) / name).string(); };
  const std::string regions = path("regions.txt");
  const std::string tree = path("regions.tree");
  const std::string stream = path("stream.txt");
  const std::string sorted = path("stream.sorted.txt");
  const std::string signatures = path("signatures.sig");
  const std::string query_file = path("queries.txt");
  const std::string csv = path("evaluation.csv");

  seed_random(seed);
  std::vector<Timing> timings;
  std::vector<QueryOutcome> outcomes;
  {
    StageLog log(group, path("stages.log"));
    // Each stage starts and ends on every rank together; rank 0 times it.
    // A stage of rank 0 alone hands the random state on to the others.
    const auto stage = [&](const char* name, bool root_only, const auto& body) {
      MPI_Barrier(group.comm());
      const std::uint32_t before = random_state();
      const double start = MPI_Wtime();
      if (!root_only || group.root()) body();
      std::uint32_t after = random_state();
      if (root_only) MPI_Bcast(&after, 1, MPI_UINT32_T, 0, group.comm());
      seed_random(after);
      MPI_Barrier(group.comm());
      timings.push_back({name, MPI_Wtime() - start, before, after != before});
    };
    stage("regions", true, [&] {
      generate_synthetic_dataset({regions, synthetic, kUniformDataset.side});
    });
    stage("tree", true, [&] {
      build_new_tree({regions, tree, kBuildTree.block_length, kBuildTree.dims});
    });
    stage("stream", false, [&] {
      MovingStreamParams p;
      p.regions = regions;
      p.tree = tree;
      p.out = stream;
      p.expected = synthetic;
      p.airplanes = airplanes;
      p.timestamps = timestamps;
      p.min_speed = kMovingStream.min_speed;
      p.max_speed = kMovingStream.max_speed;
      p.threads = threads;
      distributed_stream(group, p);
    });
    stage("sort", false, [&] {
      SortStreamParams p;
      p.in = stream;
      p.out = sorted;
      p.run_size = sort_run_size(sort, 1);
      distributed_sort(group, p);
    });
    stage("signatures", false, [&] {
      SignaturesParams p;
      p.stream = sorted;
      p.out = signatures;
      p.sketch = params;
      distributed_signatures(group, p);
    });
    stage("queries", false, [&] {
      QueryWorkloadParams p;
      p.out = query_file;
      p.side = side;
      p.length = interval;
      p.spare = kGenerateQueries.spare;
      p.timestamps = static_cast<float>(timestamps);
      p.count = queries;
      p.airplanes = airplanes;
      p.regions = regions;
      p.stream = sorted;
      p.expected = synthetic;
      p.threads = threads;
      distributed_queries(group, p);
    });
    stage("evaluate", false, [&] {
      EvaluateParams p;
      p.regions = regions;
      p.signatures = signatures;
      p.queries = query_file;
      p.expected = synthetic;
      p.sketch = params;
      p.csv = csv;
      p.airplanes = airplanes;
      outcomes = distributed_evaluate(group, p, false);
    });
  }
  if (!group.root()) return 0;

  const double standard_error = params.relative_standard_error();
  const AccuracySummary summary = summarise(outcomes, params, airplanes, seed);
  const SketchFamily& family = sketch_family(params.kind);
  const std::string label = family.record_name(params);
  const std::vector<EstimateSeries> series = {{label, &outcomes, standard_error}};
  bool written = write_accuracy_svg(path("accuracy.svg"), series) &&
                 write_error_scatter_svg(path("error_by_count.svg"), series) &&
                 write_error_histogram_svg(path("errors.svg"), series);
  const std::string sketch = family.summary_text(params);
  char run[768];
  std::snprintf(run, sizeof run,
                "seed %u: %d synthetic map-like regions, %d airplanes, %d timestamps, %d queries "
                "of side %g over %d timestamps, %s, on %d ranks",
                static_cast<unsigned>(seed), synthetic, airplanes, timestamps, queries,
                static_cast<double>(side), interval, sketch.c_str(), group.size());
  const std::string description =
      "stsketch-mpi " + std::string(program_version()) + " experiment, " + run;
  std::string report = description + "\n\nstage timings:\n";
  report += format_stage_timings(timings);
  report += format_summary(summary);

  HtmlReport page;
  page.title = "stsketch-mpi experiment";
  page.description = description;
  page.parameters = o.values();
  for (const Timing& t : timings) {
    page.stages.push_back({t.name, t.seconds, t.draws ? std::to_string(t.seed) : ""});
  }
  page.sketches = {{label, summary}};
  page.pictures = {{"Estimate against actual count", path("accuracy.svg")},
                   {"Signed relative error against actual count", path("error_by_count.svg")},
                   {"Histogram of the relative errors", path("errors.svg")}};
  written = written && write_file_atomically(path("summary.txt"), report) &&
            write_html_report(path("report.html"), page);
  if (written) {
    JsonWriter json;
    begin_run_record(json, "experiment", o.values());
    json.integer("seed", seed).integer("ranks", group.size());
    json.begin_array("sketches");
    add_sketch_record(json, params, &summary);
    json.end_array();
    json.begin_array("outputs");
    const struct {
      const char* role;
      const char* name;
      bool checksum;
    } outputs[] = {{"regions", "regions.txt", true},
                   {"tree", "regions.tree", true},
                   {"stream", "stream.txt", false},
                   {"sorted", "stream.sorted.txt", false},
                   {"signatures", "signatures.sig", true},
                   {"queries", "queries.txt", true},
                   {"evaluation", "evaluation.csv", true},
                   {"accuracy", "accuracy.svg", true},
                   {"errors", "errors.svg", true},
                   {"error_by_count", "error_by_count.svg", true},
                   {"report", "report.html", true},
                   {"summary", "summary.txt", true},
                   {"log", "stages.log", false}};
    for (const auto& out : outputs) add_file_record(json, out.role, path(out.name), out.checksum);
    json.end_array();
    add_stage_records(json, timings);
    json.end_object();
    written = write_file_atomically(path("summary.json"), json.text());
  }
  if (!written) {
    std::fprintf(stderr, "stsketch-mpi experiment: cannot write the report in %s\n", dir.c_str());
    return 1;
  }
  std::fputs(report.c_str(), stdout);
  std::printf("\nreport: %s, %s\npictures: %s, %s, %s\nrecord: %s\n", path("report.html").c_str(),
              csv.c_str(), path("accuracy.svg").c_str(), path("error_by_count.svg").c_str(),
              path("errors.svg").c_str(), path("summary.json").c_str());
  return 0;
}

}  // namespace stsketch
