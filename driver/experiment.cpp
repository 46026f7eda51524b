/*
 * Runs the whole chain in one process: regions, tree, stream, sorted stream, signatures, queries
 * and evaluation, followed by the report. The stages hand data on through files whose paths are
 * fixed at the start, so a stage depends on the earlier ones having finished writing. Only the
 * region count and the query outcomes are kept in memory between stages. Each stage goes through
 * one StageRunner, which yields the seconds that the closing table prints and totals.
 */
#include "driver/experiment.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/random_source.h"
#include "datagen/external_sort.h"
#include "datagen/synthetic_dataset.h"
#include "driver/accuracy_report.h"
#include "driver/evaluation.h"
#include "driver/stage_runner.h"
#include "formats/region_file.h"
#include "rtree/build_tree.h"
#include "signature/query_workload.h"
#include "signature/signature_computation.h"
#include "stream/moving_stream.h"

namespace stsketch {

namespace {

namespace fs = std::filesystem;

// The universe of synthetic regions, and the speeds and run size of the
// driver's job table.
constexpr float kUniverse = 10000.0f;
constexpr float kMinSpeed = 1000.0f;
constexpr float kMaxSpeed = 2000.0f;
constexpr int kRunSize = 100000;
constexpr int kBlockLength = 1024;

// A parser for lines that hold "<word> <count>" after `prefix`: the count of
// `total`.
StageRunner::ProgressParser count_after(std::string prefix, double total) {
  // The returned parser gives the fraction done, or -1 for a line without the prefix or a total
  // that is not positive. With the prefix "timestamp " and a total of 50, a line holding
  // "timestamp 10" gives 10 / 50 = 0.2. The prefix is moved into the closure because the parser
  // outlives this call.
  return [prefix = std::move(prefix), total](const std::string& line) {
    const std::size_t at = line.find(prefix);
    if (at == std::string::npos || total <= 0.0) return -1.0;
    return std::atof(line.c_str() + at + prefix.size()) / total;
  };
}

int count_regions(const std::string& path) {
  RegionFileReader reader(path, 2, false);
  int id;
  float bounds[4];
  while (reader.next(&id, bounds) == RegionFileReader::Status::kRecord) {
  }
  return reader.records_read();
}

}  // namespace

int run_experiment(const ExperimentConfig& c) {
  std::error_code ec;
  fs::create_directories(c.dir, ec);
  if (ec) {
    std::fprintf(stderr, "stsketch experiment: cannot create %s: %s\n", c.dir.c_str(),
                 ec.message().c_str());
    return 1;
  }
  const auto path = [&c](const char* name) { return (fs::path(c.dir) / name).string(); };
  const std::string regions = c.regions.empty() ? path("regions.txt") : c.regions;
  const std::string tree = path("regions.tree");
  const std::string stream = path("stream.txt");
  const std::string sorted = path("stream.sorted.txt");
  const std::string signatures = path("signatures.sig");
  const std::string queries = path("queries.txt");

  seed_random(c.seed);
  // The 7 matches the seven stages run below.
  StageRunner runner(path("stages.log"), 7);
  std::vector<std::pair<std::string, double>> timings;
  const auto stage = [&](const char* name, const std::function<void()>& body,
                         const StageRunner::ProgressParser& parser = nullptr) {
    timings.emplace_back(name, runner.run(name, body, parser));
  };

  if (c.regions.empty()) {
    stage("regions", [&] { generate_synthetic_dataset(regions, c.synthetic, kUniverse); });
  } else {
    // An empty stage keeps the count at seven and a "regions" row in the timings when the file is
    // supplied.
    stage("regions", [] {});
  }
  // Counted only after the stage above, since a synthetic file is written there.
  const int region_count = count_regions(regions);
  stage(
      "tree",
      [&] {
        // The error_code overload does not throw, and a tree that is absent is no error, so a
        // first run passes here too.
        fs::remove(tree, ec);
        build_tree_job(regions.c_str(), tree.c_str(), kBlockLength, 2);
      },
      count_after("inserting object ", region_count));
  MovingStreamOptions stream_options;
  stream_options.threads = c.threads;
  stage(
      "stream",
      [&] {
        generate_moving_stream(regions, tree, stream, region_count, c.airplanes, c.timestamps,
                               kMinSpeed, kMaxSpeed, stream_options);
      },
      count_after("timestamp ", c.timestamps));
  SortStreamOptions sort_options;
  sort_options.threads = c.threads;
  // The total is computed in double because the product can pass the int range: 100000 airplanes
  // over 50000 timestamps make 5000000000.
  stage(
      "sort", [&] { sort_stream(stream, sorted, kRunSize, sort_options); },
      count_after("merged ", static_cast<double>(c.airplanes) * c.timestamps));
  stage("signatures",
        [&] { compute_signatures(sorted, signatures, c.n, c.bitlen, c.pcsa, false); });
  stage("queries", [&] {
    generate_queries(queries, c.side, c.interval, kUniverse, static_cast<float>(c.timestamps),
                     c.queries, c.airplanes, regions, sorted, region_count);
  });
  std::vector<QueryOutcome> outcomes;
  stage("evaluate", [&] {
    outcomes = evaluate_queries(regions, signatures, queries, region_count, c.n, c.bitlen, c.pcsa,
                                true, c.aggregate);
  });

  const double standard_error = theoretical_standard_error(c.n);
  const AccuracySummary summary = summarise(outcomes, standard_error);
  // The && chain stops at the first writer that fails, so the later files are not attempted.
  const bool written = write_outcomes_csv(path("evaluation.csv"), outcomes) &&
                       write_accuracy_svg(path("accuracy.svg"), outcomes, standard_error) &&
                       write_error_histogram_svg(path("errors.svg"), outcomes);
  if (!written) {
    std::fprintf(stderr, "stsketch experiment: cannot write the report in %s\n", c.dir.c_str());
    return 1;
  }

  std::string report = "stage timings:\n";
  double total = 0.0;
  for (const auto& [name, seconds] : timings) {
    char line[128];
    std::snprintf(line, sizeof line, "  %-12s %8.2f s\n", name.c_str(), seconds);
    report += line;
    total += seconds;
  }
  char line[128];
  std::snprintf(line, sizeof line, "  %-12s %8.2f s\n\n", "total", total);
  report += line;
  report += format_summary(summary);
  // The file and standard output get the same text; the list of paths printed after it goes to
  // standard output only.
  std::ofstream(path("summary.txt"), std::ios::binary) << report;
  std::fputs(report.c_str(), stdout);
  std::printf("\nreport: %s\npictures: %s, %s\n", path("evaluation.csv").c_str(),
              path("accuracy.svg").c_str(), path("errors.svg").c_str());
  return 0;
}

}  // namespace stsketch
