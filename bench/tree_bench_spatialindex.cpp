// libspatialindex's R*-tree variant, in memory and on disk with 1024-byte
// pages (its disk storage manager; no buffer in front of it, so every node is
// read from the file, as our tree without a cache reads it). Node capacity 50,
// the fan-out of our tree with 1024-byte blocks and of Boost's rstar<50>;
// fill factor 0.7, the library's default. A node of 50 entries of doubles
// takes more than one 1024-byte page; the storage manager chains the pages.

#include <spatialindex/SpatialIndex.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/tree_tool.h"

namespace stsketch {

namespace {

namespace si = SpatialIndex;

constexpr std::uint32_t kCapacity = 50;
constexpr double kFillFactor = 0.7;
constexpr std::uint32_t kPageSize = 1024;

si::Region to_region(const BenchRect& r) {
  const double low[2] = {r[0], r[2]};
  const double high[2] = {r[1], r[3]};
  return si::Region(low, high, 2);
}

// Appends the id of every object a query visits; a nearest query visits the
// nearest one first.
class Collector final : public si::IVisitor {
 public:
  explicit Collector(std::vector<int>* ids) : ids_(ids) {}
  void visitNode(const si::INode&) override {}
  void visitData(const si::IData& data) override {
    ids_->push_back(static_cast<int>(data.getIdentifier()));
  }
  void visitData(std::vector<const si::IData*>& all) override {
    for (const si::IData* data : all) visitData(*data);
  }

 private:
  std::vector<int>* ids_;
};

class SpatialIndexTree final : public TreeTool {
 public:
  explicit SpatialIndexTree(bool on_disk) : on_disk_(on_disk) {}
  ~SpatialIndexTree() override { close(); }

  void build(const std::vector<BenchRect>& regions) override {
    close();
    if (on_disk_) {
      std::string base = work_file("spatialindex");
      storage_.reset(si::StorageManager::createNewDiskStorageManager(base, kPageSize));
    } else {
      storage_.reset(si::StorageManager::createNewMemoryStorageManager());
    }
    si::id_type index_id = 0;
    tree_.reset(si::RTree::createNewRTree(*storage_, kFillFactor, kCapacity, kCapacity, 2,
                                          si::RTree::RV_RSTAR, index_id));
    for (std::size_t i = 0; i < regions.size(); ++i) {
      tree_->insertData(0, nullptr, to_region(regions[i]), static_cast<si::id_type>(i));
    }
    tree_->flush();
  }

  int nearest(const BenchPoint& point) override {
    const double coords[2] = {point[0], point[1]};
    const si::Point query(coords, 2);
    found_.clear();
    Collector collector(&found_);
    tree_->nearestNeighborQuery(1, query, collector);
    return found_.empty() ? -1 : found_.front();
  }

  void range(const BenchRect& square, std::vector<int>* ids) override {
    Collector collector(ids);
    tree_->intersectsWithQuery(to_region(square), collector);
  }

 private:
  // The tree goes first: it writes its header through the storage manager.
  void close() {
    tree_.reset();
    storage_.reset();
  }

  bool on_disk_;
  std::unique_ptr<si::IStorageManager> storage_;
  std::unique_ptr<si::ISpatialIndex> tree_;
  std::vector<int> found_;
};

const TreeToolRegistrar spatialindex_memory(20, "spatialindex_memory", false, [] {
  return std::make_unique<SpatialIndexTree>(false);
});
const TreeToolRegistrar spatialindex_disk(21, "spatialindex_disk1k", false,
                                          [] { return std::make_unique<SpatialIndexTree>(true); });

}  // namespace

}  // namespace stsketch
