#pragma once

// The data every tree benchmark works on, made once per process and shared by
// our tree's benchmarks and the peers' (tree_bench_*.cpp), together with the
// checks that every tool's answers are right.
//
// Regions: the map-like region file (10,000 regions in the 10000 x 10000
// universe unless --regions names another), read back from its text so that
// every tool sees the floats our tree was built from. Large set: a million
// map-like regions made in memory with the same seed, for the build
// benchmarks. Points: uniform in the universe. Squares: side 1500, each at the
// lower corner of a region drawn at random (as the query workload places them).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace stsketch {

using BenchRect = std::array<float, 4>;  // x-low, x-high, y-low, y-high
using BenchPoint = std::array<float, 2>;

struct TreeBenchConfig {
  std::string region_path;      // empty: generate the map-like regions
  int region_count = 10000;     // regions generated when region_path is empty
  int point_count = 1000000;    // nearest-region lookups
  int square_count = 1000;      // range queries
  float square_side = 1500.0f;  // their side
  int large_count = 1000000;    // regions of the large build
  std::uint32_t seed = 20240612;
  float side = 10000.0f;  // the universe is [0, side] x [0, side]
  std::string work_dir;   // empty: a fresh directory under /tmp, removed at exit
};

// Parses and removes the options above from argv (--regions=FILE, --count=N, --points=N,
// --squares=N, --large=N, --seed=S, --work-dir=DIR); leaves the rest for
// Google Benchmark. Ends the process with a usage line on a bad value.
void parse_tree_bench_options(int* argc, char** argv);

const TreeBenchConfig& tree_bench_config();
const std::vector<BenchRect>& bench_regions();
const std::vector<BenchRect>& large_regions();
const std::vector<BenchPoint>& bench_points();
const std::vector<BenchRect>& bench_squares();

// The region file the regions came from and our tree built from it by job 1
// (block length 1024, no cache).
const std::string& bench_region_path();
const std::string& bench_tree_path();
// A path for a benchmark's own file inside the work directory.
std::string work_file(const std::string& name);

// Checks `ids` (one answer per bench point) against our tree's answers read
// from its file: every answer must be a region at the same minimal squared
// distance, recomputed with min_dist. Distances within 4 float steps count as
// a tie, since peers rank them in double precision. Returns "" or the first
// fault; *differing_ids counts answers that differ from ours on a tie.
std::string check_nearest(const std::vector<int>& ids, int* differing_ids);

// Checks that result k holds exactly the regions that meet square k
// (boundaries included), in any order, each once.
std::string check_ranges(std::vector<std::vector<int>> results);

// Records a failed check of the benchmark `name`: the message goes to standard
// error at once, and the process is to end with status 1 after all benchmarks
// have run (check_failures() > 0).
void report_check_failure(const std::string& name, const std::string& message);
int check_failures();

}  // namespace stsketch
