#pragma once

// One spatial index under test in the tree benchmarks: our R*-tree in one of
// its settings, or a peer library. Each tool's source file registers its tools
// with a TreeToolRegistrar; tree_bench.cpp turns every registered tool into
// the nearest, range and build benchmarks.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/tree_workload.h"

namespace stsketch {

class TreeTool {
 public:
  virtual ~TreeTool() = default;

  // Builds the index over `regions` (region i has id i) the way the tool's
  // name says: by insertion one region at a time, or by packing. The timed
  // part of the build benchmarks; storing the index to its file is included.
  virtual void build(const std::vector<BenchRect>& regions) = 0;

  // Makes the index the query benchmarks ask: by default build() over the
  // bench regions; our tree opens the file that job 1 built from them.
  virtual void prepare_queries() { build(bench_regions()); }

  // The id of a region at the smallest distance from `point`; -1 for none.
  virtual int nearest(const BenchPoint& point) = 0;

  // Appends the id of every region that shares a point with `square`.
  virtual void range(const BenchRect& square, std::vector<int>* ids) = 0;
};

struct TreeToolEntry {
  int rank;          // tools are listed by rank: ours first, then the peers
  std::string name;  // the benchmark name's last part
  std::function<std::unique_ptr<TreeTool>()> make;
  // A pass over a query workload or the small build takes about a second or
  // less, so the benchmark takes the median of three passes.
  bool quick;
};

// Registers a tool when a static instance is constructed.
class TreeToolRegistrar {
 public:
  TreeToolRegistrar(int rank, std::string name, bool quick,
                    std::function<std::unique_ptr<TreeTool>()> make);
};

// Every registered tool, by rank.
std::vector<TreeToolEntry> registered_tree_tools();

}  // namespace stsketch
