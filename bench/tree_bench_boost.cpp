// Boost.Geometry's in-memory rtree with the rstar<50> parameters, built by
// inserting one region at a time and by its packing constructor. Coordinates
// are the regions' floats, as a user of the data would keep them, and Boost's
// own checks are off (NDEBUG, whatever the build type: see tree_bench.cmake).

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <iterator>
#include <utility>

#include "bench/tree_tool.h"

namespace stsketch {

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

using Point = bg::model::point<float, 2, bg::cs::cartesian>;
using Box = bg::model::box<Point>;
using Value = std::pair<Box, int>;
using Tree = bgi::rtree<Value, bgi::rstar<50>>;

// BenchRect lists x-low, x-high, y-low, y-high, while a Box takes its low corner and then its high
// one: {1, 4, 2, 6} becomes (1, 2) and (4, 6).
Box to_box(const BenchRect& r) { return Box(Point(r[0], r[2]), Point(r[1], r[3])); }

std::vector<Value> to_values(const std::vector<BenchRect>& regions) {
  std::vector<Value> values;
  values.reserve(regions.size());
  for (std::size_t i = 0; i < regions.size(); ++i) {
    // The position is stored as the id, so an answer can index the region list directly.
    values.emplace_back(to_box(regions[i]), static_cast<int>(i));
  }
  return values;
}

class BoostTree final : public TreeTool {
 public:
  explicit BoostTree(bool packed) : packed_(packed) {}

  void build(const std::vector<BenchRect>& regions) override {
    if (packed_) {
      const std::vector<Value> values = to_values(regions);
      // The constructor that takes a whole range packs the tree; the assignment drops the tree of
      // an earlier build.
      tree_ = Tree(values.begin(), values.end());
      return;
    }
    // Without this, a second build on the same object would add every region again and queries
    // would return duplicate ids.
    tree_.clear();
    for (std::size_t i = 0; i < regions.size(); ++i) {
      tree_.insert(Value(to_box(regions[i]), static_cast<int>(i)));
    }
  }

  int nearest(const BenchPoint& point) override {
    found_.clear();
    // Asks for a single value, so among equally near regions the tree decides which id comes back.
    tree_.query(bgi::nearest(Point(point[0], point[1]), 1), std::back_inserter(found_));
    return found_.empty() ? -1 : found_.front().second;
  }

  void range(const BenchRect& square, std::vector<int>* ids) override {
    found_.clear();
    // Boxes that merely touch also intersect, as the shared boundaries in check_ranges require.
    tree_.query(bgi::intersects(to_box(square)), std::back_inserter(found_));
    for (const Value& value : found_) ids->push_back(value.second);
  }

 private:
  bool packed_;
  Tree tree_;
  std::vector<Value> found_;
};

const TreeToolRegistrar boost_insert(10, "boost_rstar50_insert", true,
                                     [] { return std::make_unique<BoostTree>(false); });
const TreeToolRegistrar boost_pack(11, "boost_rstar50_pack", true,
                                   [] { return std::make_unique<BoostTree>(true); });

}  // namespace

}  // namespace stsketch
