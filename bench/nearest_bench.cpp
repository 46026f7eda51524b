// The R*-tree's hot paths on a tree of 10,000 map-like regions (small,
// clustered, overlapping rectangles in a universe of side 10000) with
// 1024-byte blocks:
//   - nearest_object on one million random points, the tree opened without a
//     cache so that every visited node is read from the tree file (job 2);
//   - the build of the tree from its region file (job 1);
//   - the deletion of all 10,000 objects one by one in random order.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/random_source.h"
#include "datagen/synthetic_dataset.h"
#include "formats/region_file.h"
#include "rtree/build_tree.h"
#include "rtree/rtree.h"
#include "testing/output_capture.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

constexpr int kRegions = 10000;
constexpr float kSide = 10000.0f;
constexpr int kBlockLength = 1024;
constexpr int kQueries = 1000000;

// The region file and the tree built from it, made once per process.
struct Fixture {
  Fixture() {
    dir = process_scratch_root();
    regions_path = (dir / "regions.txt").string();
    tree_path = (dir / "regions.tree").string();
    seed_random(12345);
    const auto generated = synthetic_regions(kRegions, kSide);
    RegionFileWriter writer(regions_path, RegionSpacing::kLeadingBlank);
    for (int i = 0; i < kRegions; ++i) writer.write(i, generated[i].data(), 2);
    writer.close();
    // The objects as the tree holds them: read back from the text.
    RegionFileReader reader(regions_path, 2, true);
    std::array<float, 4> bounds;
    int id;
    while (reader.next(&id, bounds.data()) == RegionFileReader::Status::kRecord) {
      regions.push_back(bounds);
    }
    quietly([&] { build_tree_job({regions_path.c_str(), tree_path.c_str(), kBlockLength, 2}); });
  }

  std::filesystem::path dir;
  std::string regions_path;
  std::string tree_path;
  std::vector<std::array<float, 4>> regions;  // region i, as read from the region file
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_NearestObject(benchmark::State& state) {
  Fixture& f = fixture();
  std::unique_ptr<RTree> tree;
  quietly([&] { tree = std::make_unique<RTree>(f.tree_path.c_str(), nullptr); });
  std::mt19937 random(777);
  std::uniform_real_distribution<float> where(0.0f, kSide);
  std::vector<float> points(2 * kQueries);
  for (float& x : points) x = where(random);
  long sum = 0;
  for (auto _ : state) {
    for (int q = 0; q < kQueries; ++q) {
      int id;
      tree->nearest_object(&points[2 * q], &id);
      sum += id;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kQueries);
  quietly([&] { tree.reset(); });
}
BENCHMARK(BM_NearestObject)->Unit(benchmark::kMillisecond);

void BM_BuildTree(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string path = (f.dir / "build.tree").string();
  for (auto _ : state) {
    std::filesystem::remove(path);
    quietly([&] { build_tree_job({f.regions_path.c_str(), path.c_str(), kBlockLength, 2}); });
  }
  state.SetItemsProcessed(state.iterations() * kRegions);
}
BENCHMARK(BM_BuildTree)->Unit(benchmark::kMillisecond);

void BM_DeleteAllInRandomOrder(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string path = (f.dir / "delete.tree").string();
  std::vector<int> order(kRegions);
  for (int i = 0; i < kRegions; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(99));
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(f.tree_path, path,
                               std::filesystem::copy_options::overwrite_existing);
    std::unique_ptr<RTree> tree;
    quietly([&] { tree = std::make_unique<RTree>(path.c_str(), nullptr); });
    NodeEntry entry(2, nullptr);
    state.ResumeTiming();
    for (int id : order) {
      entry.ref = id;
      std::copy(f.regions[id].begin(), f.regions[id].end(), entry.rect);
      if (!tree->delete_entry(entry)) state.SkipWithError("an object was not found");
    }
    state.PauseTiming();
    if (tree->object_count() != 0) state.SkipWithError("objects left after deleting all");
    quietly([&] { tree.reset(); });
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRegions);
}
BENCHMARK(BM_DeleteAllInRandomOrder)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace stsketch

using namespace stsketch;

BENCHMARK_MAIN();
