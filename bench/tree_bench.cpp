// The tree workloads against the peers, every tool on the same regions:
//
//   nearest/<tool>       the region nearest to each of a million points, one thread
//   range/<tool>         the regions meeting each of 1,000 squares of side 1500
//   build/<n>/<tool>     an index over n regions (10,000 and 1,000,000)
//
// Our tree runs without a cache (every node read from its file) and through a
// BlockCache of 64 blocks. Every benchmark checks its tool's answers (see
// tree_workload.h); a failed check ends the run with status 1.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "bench/benchmark_entry.h"
#include "bench/tree_tool.h"
#include "bench/tree_workload.h"
#include "containers/lin_list.h"
#include "rtree/node_entry.h"
#include "rtree/packed_build.h"
#include "rtree/rtree.h"
#include "storage/block_cache.h"

namespace stsketch {

namespace {

std::vector<TreeToolEntry>& registry() {
  static std::vector<TreeToolEntry> tools;
  return tools;
}

// Our R*-tree with block length 1024, through a cache of `slots` blocks (none
// for 0, so that every node is read from the file).
class OurTree final : public TreeTool {
 public:
  explicit OurTree(int slots) : slots_(slots) {}
  ~OurTree() override { close(); }

  // Ends with the tree stored and closed; the first query opens it again.
  void build(const std::vector<BenchRect>& regions) override {
    close();
    path_ = work_file("ours-build-" + std::to_string(slots_));
    std::filesystem::remove(path_);
    open_cache();
    tree_ = std::make_unique<RTree>(path_.c_str(), 1024, cache_.get(), 2);
    for (std::size_t i = 0; i < regions.size(); ++i) {
      auto entry = std::make_unique<NodeEntry>(2, nullptr);
      entry->ref = static_cast<int>(i);
      std::copy(regions[i].begin(), regions[i].end(), entry->rect);
      tree_->insert(std::move(entry));
    }
    close();
  }

  void prepare_queries() override {
    close();
    path_ = bench_tree_path();
    open();
  }

  int nearest(const BenchPoint& point) override {
    if (!tree_) open();
    int id = -1;
    tree_->nearest_object(point.data(), &id);
    return id;
  }

  void range(const BenchRect& square, std::vector<int>* ids) override {
    if (!tree_) open();
    tree_->range_search(square.data(), ids);
  }

 private:
  void open_cache() {
    if (slots_ > 0) cache_ = std::make_unique<BlockCache>(slots_, 1024);
  }
  // Opens the tree file at path_ with a fresh cache.
  void open() {
    open_cache();
    tree_ = std::make_unique<RTree>(path_.c_str(), cache_.get());
  }
  // The tree goes first: its destructor flushes the cache.
  void close() {
    tree_.reset();
    cache_.reset();
  }

  int slots_;
  std::string path_;  // the tree file the queries open
  std::unique_ptr<BlockCache> cache_;
  std::unique_ptr<RTree> tree_;
};

// Our tree bulk-loaded by pack_tree (rtree/packed_build.h) into the same file
// format, block length 1024, opened read-only and read without a cache.
class OurPackedTree final : public TreeTool {
 public:
  void build(const std::vector<BenchRect>& regions) override {
    pack_into(work_file("ours-packed-build"), regions);
  }

  // The tree of the bench regions, packed before the queries are timed.
  void prepare_queries() override { pack_into(work_file("ours-packed"), bench_regions()); }

  int nearest(const BenchPoint& point) override {
    if (!tree_) open();
    int id = -1;
    tree_->nearest_object(point.data(), &id);
    return id;
  }

  void range(const BenchRect& square, std::vector<int>* ids) override {
    if (!tree_) open();
    tree_->range_search(square.data(), ids);
  }

 private:
  void pack_into(const std::string& path, const std::vector<BenchRect>& regions) {
    tree_.reset();
    path_ = path;
    std::vector<int> ids(regions.size());
    std::vector<float> bounds;
    bounds.reserve(4 * regions.size());
    for (std::size_t i = 0; i < regions.size(); ++i) {
      ids[i] = static_cast<int>(i);
      bounds.insert(bounds.end(), regions[i].begin(), regions[i].end());
    }
    pack_tree(path_, 1024, 2, ids, bounds);
  }
  void open() { tree_ = std::make_unique<RTree>(path_.c_str(), nullptr, true, true); }

  std::string path_;
  std::unique_ptr<RTree> tree_;
};

const TreeToolRegistrar ours_file(0, "ours_file", true,
                                  [] { return std::make_unique<OurTree>(0); });
const TreeToolRegistrar ours_cache(1, "ours_cache64", true,
                                   [] { return std::make_unique<OurTree>(64); });
const TreeToolRegistrar ours_packed(2, "ours_packed", true,
                                    [] { return std::make_unique<OurPackedTree>(); });

void fail_check(benchmark::State& state, const std::string& name, const std::string& fault) {
  report_check_failure(name, fault);
  state.SkipWithError(fault.c_str());
}

void run_nearest(benchmark::State& state, const TreeToolEntry& entry, const std::string& name) {
  std::unique_ptr<TreeTool> tool = entry.make();
  tool->prepare_queries();
  const std::vector<BenchPoint>& points = bench_points();
  std::vector<int> ids(points.size(), -1);
  for (auto _ : state) {
    for (std::size_t i = 0; i < points.size(); ++i) ids[i] = tool->nearest(points[i]);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(points.size()));
  tool.reset();
  int differing = 0;
  const std::string fault = check_nearest(ids, &differing);
  state.counters["other_id_on_tie"] = differing;
  if (!fault.empty()) fail_check(state, name, fault);
}

void run_range(benchmark::State& state, const TreeToolEntry& entry, const std::string& name) {
  std::unique_ptr<TreeTool> tool = entry.make();
  tool->prepare_queries();
  const std::vector<BenchRect>& squares = bench_squares();
  std::vector<std::vector<int>> found(squares.size());
  for (auto _ : state) {
    for (std::size_t q = 0; q < squares.size(); ++q) {
      found[q].clear();
      tool->range(squares[q], &found[q]);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(squares.size()));
  tool.reset();
  std::size_t results = 0;
  for (const std::vector<int>& ids : found) results += ids.size();
  state.counters["results"] = static_cast<double>(results);
  const std::string fault = check_ranges(std::move(found));
  if (!fault.empty()) fail_check(state, name, fault);
}

// The whole universe (and a margin) as one range query must return every region once.
std::string check_built(TreeTool* tool, std::size_t count) {
  const float side = tree_bench_config().side;
  std::vector<int> ids;
  tool->range({-side, 2 * side, -side, 2 * side}, &ids);
  std::sort(ids.begin(), ids.end());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] != static_cast<int>(i)) {
      return "the built index lacks or repeats region " + std::to_string(i);
    }
  }
  if (ids.size() != count) {
    return "the built index holds " + std::to_string(ids.size()) + " regions, expected " +
           std::to_string(count);
  }
  return "";
}

void run_build(benchmark::State& state, const TreeToolEntry& entry, const std::string& name,
               const std::vector<BenchRect>* regions) {
  std::unique_ptr<TreeTool> tool;
  for (auto _ : state) {
    state.PauseTiming();
    tool = entry.make();
    state.ResumeTiming();
    tool->build(*regions);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(regions->size()));
  const std::string fault = check_built(tool.get(), regions->size());
  if (!fault.empty()) fail_check(state, name, fault);
}

// One pass over the workload is one measurement: a million lookups, or a
// whole build, take long enough that the clock's resolution does not matter.
// Quick passes are repeated and give their median; the slower peers take tens
// of seconds a pass and run once.
void passes(benchmark::internal::Benchmark* b, bool repeat) {
  b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
  if (repeat) b->Repetitions(3)->ReportAggregatesOnly(true);
}

void register_benchmarks() {
  const std::vector<TreeToolEntry> tools = registered_tree_tools();
  const std::vector<BenchRect>* sets[] = {&bench_regions(), &large_regions()};
  for (const TreeToolEntry& tool : tools) {
    const std::string name = "nearest/" + tool.name;
    passes(benchmark::RegisterBenchmark(
               name.c_str(),
               [tool, name](benchmark::State& state) { run_nearest(state, tool, name); }),
           tool.quick);
  }
  for (const TreeToolEntry& tool : tools) {
    const std::string name = "range/" + tool.name;
    passes(
        benchmark::RegisterBenchmark(
            name.c_str(), [tool, name](benchmark::State& state) { run_range(state, tool, name); }),
        tool.quick);
  }
  for (const std::vector<BenchRect>* regions : sets) {
    for (const TreeToolEntry& tool : tools) {
      const std::string name = "build/" + std::to_string(regions->size()) + "/" + tool.name;
      passes(benchmark::RegisterBenchmark(name.c_str(),
                                          [tool, name, regions](benchmark::State& state) {
                                            run_build(state, tool, name, regions);
                                          }),
             tool.quick);
    }
  }
}

}  // namespace

TreeToolRegistrar::TreeToolRegistrar(int rank, std::string name, bool quick,
                                     std::function<std::unique_ptr<TreeTool>()> make) {
  registry().push_back({rank, std::move(name), std::move(make), quick});
}

std::vector<TreeToolEntry> registered_tree_tools() {
  std::vector<TreeToolEntry> tools = registry();
  std::stable_sort(tools.begin(), tools.end(),
                   [](const TreeToolEntry& a, const TreeToolEntry& b) { return a.rank < b.rank; });
  return tools;
}

}  // namespace stsketch

using namespace stsketch;

int main(int argc, char** argv) {
  parse_tree_bench_options(&argc, argv);
  register_benchmarks();
  const int status = run_google_benchmark(argc, argv);
  if (status != 0) return status;
  return check_failures() > 0 ? 1 : 0;
}
