/*
 * Supplies the tree benchmarks with their input and judges the tools' answers. Command-line
 * options fill one global config; the regions, points, squares and tree file are made from it on
 * first use and kept in function-local statics, so the options must be parsed before the first
 * accessor runs. The tree file and the squares derive from the bench regions. Random draws share
 * one generator, seeded anew for each set. Nearest answers are compared with those of our tree,
 * range answers with a scan of the regions.
 */
#include "bench/tree_workload.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/random_source.h"
#include "base/random_utils.h"
#include "datagen/synthetic_dataset.h"
#include "formats/region_file.h"
#include "geometry/rect_geometry.h"
#include "rtree/build_tree.h"
#include "rtree/rtree.h"

namespace stsketch {

namespace {

TreeBenchConfig config;
int failures = 0;

// Exits with status 2, where main returns 1 for a failed check. Callers rely on it not returning
// and carry on as if the input were good.
[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(
      stderr,
      "%s\nbench options: --regions=FILE --count=N --points=N --squares=N --large=N --seed=S "
      "--work-dir=DIR, then Google Benchmark's own\n",
      problem.c_str());
  std::exit(2);
}

long parse_count(const char* text, const char* option) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // Trailing characters, as in "10k", leave end short of the terminator. strtol clamps an
  // overflowing number to LONG_MAX, which the upper bound rejects; that bound also lets callers
  // cast to int without loss.
  if (end == text || *end != '\0' || value < 1 || value > 100000000) {
    usage(std::string(option) + ": expected a count from 1 to 100000000, got \"" + text + "\"");
  }
  return value;
}

// The directory that holds the region file, the tree files and the peers'
// files. One made here is removed when the process ends.
class WorkDir {
 public:
  WorkDir() {
    if (!config.work_dir.empty()) {
      path_ = config.work_dir;
      std::filesystem::create_directories(path_);
      return;
    }
    char pattern[] = "/tmp/stsketch-tree-bench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      std::perror("tree bench: mkdtemp");
      std::exit(1);
    }
    path_ = pattern;
    // A directory given by --work-dir is not owned and keeps its files after the run.
    owned_ = true;
  }
  ~WorkDir() {
    if (owned_) {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool owned_ = false;
};

// Local to the function so that the constructor sees the parsed config; at namespace scope it
// would normally run before main.
WorkDir& work_dir() {
  static WorkDir dir;
  return dir;
}

// The id in a record is read but not kept: a region's id is its position in the vector, and the
// checks look it up that way. An unreadable record ends the process rather than shortening the
// set.
std::vector<BenchRect> read_regions(const std::string& path) {
  RegionFileReader reader(path, 2, true);
  if (!reader.is_open()) usage("cannot open the region file " + path);
  std::vector<BenchRect> regions;
  int id = 0;
  BenchRect rect;
  for (;;) {
    const RegionFileReader::Status status = reader.next(&id, rect.data());
    if (status == RegionFileReader::Status::kEnd) break;
    if (status != RegionFileReader::Status::kRecord) usage(reader.message());
    regions.push_back(rect);
  }
  if (regions.empty()) usage("the region file " + path + " holds no region");
  return regions;
}

// Our tree's answers for the bench points, read from its file without a cache.
const std::vector<int>& reference_nearest() {
  static const std::vector<int> ids = [] {
    RTree tree(bench_tree_path().c_str(), nullptr);
    std::vector<int> answers(bench_points().size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
      answers[i] = -1;
      tree.nearest_object(bench_points()[i].data(), &answers[i]);
    }
    return answers;
  }();
  return ids;
}

// True when a and b lie within `steps` float steps of each other.
bool within_float_steps(float a, float b, int steps) {
  float low = std::min(a, b);
  const float high = std::max(a, b);
  // Moves low up one representable float per turn. With steps 4, the fourth float above 1.0f still
  // matches 1.0f and the fifth does not, so the tolerance scales with the size of the distances.
  for (int i = 0; i < steps && low < high; ++i) low = std::nextafter(low, high);
  return low >= high;
}

}  // namespace

// Takes out the options known here and moves the rest down for Google Benchmark. With
// "--points=500 --benchmark_filter=range", the first sets point_count, the second moves from
// argv[2] to argv[1], and *argc becomes 2.
void parse_tree_bench_options(int* argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const char* arg = argv[i];
    auto value_of = [arg](const char* name) -> const char* {
      const std::size_t length = std::strlen(name);
      return std::strncmp(arg, name, length) == 0 && arg[length] == '=' ? arg + length + 1
                                                                        : nullptr;
    };
    if (const char* v = value_of("--regions")) {
      config.region_path = v;
    } else if (const char* v = value_of("--points")) {
      config.point_count = static_cast<int>(parse_count(v, "--points"));
    } else if (const char* v = value_of("--squares")) {
      config.square_count = static_cast<int>(parse_count(v, "--squares"));
    } else if (const char* v = value_of("--count")) {
      config.region_count = static_cast<int>(parse_count(v, "--count"));
    } else if (const char* v = value_of("--large")) {
      config.large_count = static_cast<int>(parse_count(v, "--large"));
    } else if (const char* v = value_of("--seed")) {
      char* end = nullptr;
      const unsigned long long seed = std::strtoull(v, &end, 10);
      if (end == v || *end != '\0' || seed > 0xffffffffULL) {
        usage(std::string("--seed: expected an unsigned 32-bit integer, got \"") + v + "\"");
      }
      config.seed = static_cast<std::uint32_t>(seed);
    } else if (const char* v = value_of("--work-dir")) {
      config.work_dir = v;
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  argv[kept] = nullptr;
}

const TreeBenchConfig& tree_bench_config() { return config; }

std::string work_file(const std::string& name) { return work_dir().path() + "/" + name; }

const std::string& bench_region_path() {
  static const std::string path = [] {
    if (!config.region_path.empty()) return config.region_path;
    const std::string generated = work_file("regions.txt");
    seed_random(config.seed);
    generate_synthetic_dataset({generated, config.region_count, config.side});
    return generated;
  }();
  return path;
}

const std::string& bench_tree_path() {
  static const std::string path = [] {
    const std::string tree = work_file("tree");
    // A directory kept through --work-dir may still hold the tree of an earlier run over other
    // regions.
    std::filesystem::remove(tree);
    build_tree_job({bench_region_path().c_str(), tree.c_str(), 1024, 2});
    return tree;
  }();
  return path;
}

const std::vector<BenchRect>& bench_regions() {
  static const std::vector<BenchRect> regions = read_regions(bench_region_path());
  return regions;
}

const std::vector<BenchRect>& large_regions() {
  static const std::vector<BenchRect> regions = [] {
    seed_random(config.seed);
    return synthetic_regions(config.large_count, config.side);
  }();
  return regions;
}

const std::vector<BenchPoint>& bench_points() {
  static const std::vector<BenchPoint> points = [] {
    // A seed apart from that of the regions, so the points do not replay the sequence that placed
    // them.
    seed_random(config.seed + 1);
    std::vector<BenchPoint> drawn(config.point_count);
    for (BenchPoint& p : drawn) {
      p[0] = uniform_random(0.0f, config.side);
      p[1] = uniform_random(0.0f, config.side);
    }
    return drawn;
  }();
  return points;
}

const std::vector<BenchRect>& bench_squares() {
  static const std::vector<BenchRect> squares = [] {
    // Must come before seed_random: the first call may generate the region file, which reseeds the
    // shared generator and draws from it.
    const std::vector<BenchRect>& regions = bench_regions();
    const int n = static_cast<int>(regions.size());
    seed_random(config.seed + 2);
    std::vector<BenchRect> drawn(config.square_count);
    for (BenchRect& q : drawn) {
      const int k = uniform_index(n);
      // The square starts at the low corner of a drawn region, so it meets at least that one. With
      // side 1500, region {100, 200, 300, 400} gives {100, 1600, 300, 1800}.
      q = {regions[k][0], regions[k][0] + config.square_side, regions[k][2],
           regions[k][2] + config.square_side};
    }
    return drawn;
  }();
  return squares;
}

// Accepts an id other than our tree's if both regions are equally far within rounding, and counts
// it in *differing_ids. Stops at the first fault, so the count then covers just the points before
// it.
std::string check_nearest(const std::vector<int>& ids, int* differing_ids) {
  const std::vector<int>& reference = reference_nearest();
  const std::vector<BenchRect>& regions = bench_regions();
  const std::vector<BenchPoint>& points = bench_points();
  *differing_ids = 0;
  if (ids.size() != reference.size()) {
    return "answered " + std::to_string(ids.size()) + " points, expected " +
           std::to_string(reference.size());
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] == reference[i]) continue;
    const std::string where = "point " + std::to_string(i) + " (" + std::to_string(points[i][0]) +
                              ", " + std::to_string(points[i][1]) + "): ";
    // Both ids index regions below, so they are checked first. A -1 on both sides has already
    // matched above.
    if (ids[i] < 0 || ids[i] >= static_cast<int>(regions.size()) || reference[i] < 0) {
      return where + "answered region " + std::to_string(ids[i]) + ", our tree " +
             std::to_string(reference[i]);
    }
    const float theirs = min_dist(points[i].data(), regions[ids[i]].data(), 2);
    const float ours = min_dist(points[i].data(), regions[reference[i]].data(), 2);
    if (!within_float_steps(theirs, ours, 4)) {
      return where + "region " + std::to_string(ids[i]) + " at squared distance " +
             std::to_string(theirs) + ", our tree's region " + std::to_string(reference[i]) +
             " at " + std::to_string(ours);
    }
    ++*differing_ids;
  }
  return "";
}

// Takes the lists by value because it sorts them. The scan costs squares times regions: 1,000
// squares over 10,000 regions make 10 million tests, run after the timed loop.
std::string check_ranges(std::vector<std::vector<int>> results) {
  const std::vector<BenchRect>& regions = bench_regions();
  const std::vector<BenchRect>& squares = bench_squares();
  if (results.size() != squares.size()) {
    return "answered " + std::to_string(results.size()) + " squares, expected " +
           std::to_string(squares.size());
  }
  for (std::size_t q = 0; q < squares.size(); ++q) {
    std::vector<int> expected;
    for (std::size_t r = 0; r < regions.size(); ++r) {
      if (mbr_intersects(2, squares[q].data(), regions[r].data())) {
        expected.push_back(static_cast<int>(r));
      }
    }
    // expected is already ascending, since r only grows. Comparing whole vectors also catches
    // repeats: {3, 3, 7} differs from {3, 7}.
    std::sort(results[q].begin(), results[q].end());
    if (results[q] != expected) {
      return "square " + std::to_string(q) + ": " + std::to_string(results[q].size()) +
             " regions found, " + std::to_string(expected.size()) + " meet it";
    }
  }
  return "";
}

// Does not stop the run; main turns a nonzero count into the exit status at the end.
void report_check_failure(const std::string& name, const std::string& message) {
  ++failures;
  std::fprintf(stderr, "check failed: %s: %s\n", name.c_str(), message.c_str());
}

int check_failures() { return failures; }

}  // namespace stsketch
