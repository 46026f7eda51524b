#include "rtree/packed_build.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "base/atomic_output.h"
#include "base/report.h"
#include "formats/region_file.h"
#include "rtree/node_block.h"
#include "rtree/rtree.h"

namespace stsketch {

namespace {

// One level of the tree under construction: entry k has the rectangle
// rects[2 * dims * k ...] and the ref refs[k] (an object id at level 0, a
// child's block above).
struct Level {
  std::vector<float> rects;
  std::vector<int> refs;
  std::size_t size() const { return refs.size(); }
};

// Orders order[begin, end) by Sort-Tile-Recursive from dimension `dim` on:
// by the centre of the extent in `dim`, then in slabs of whole nodes of
// `fill` entries, each ordered by the next dimension.
void tile(const Level& level, int dims, int fill, int dim, std::vector<int>* order,
          std::size_t begin, std::size_t end) {
  const float* rects = level.rects.data();
  const auto centre = [rects, dims, dim](int k) {
    const float* r = rects + static_cast<std::size_t>(2 * dims) * static_cast<std::size_t>(k);
    return r[2 * dim] / 2.0f + r[2 * dim + 1] / 2.0f;
  };
  std::sort(order->begin() + static_cast<std::ptrdiff_t>(begin),
            order->begin() + static_cast<std::ptrdiff_t>(end), [&centre](int a, int b) {
              const float ca = centre(a);
              const float cb = centre(b);
              if (ca < cb) return true;
              if (cb < ca) return false;
              return a < b;  // equal centres (or a NaN) keep the input order
            });
  if (dim == dims - 1) return;
  const std::size_t n = end - begin;
  const std::size_t nodes = (n + fill - 1) / fill;
  const auto slabs = static_cast<std::size_t>(
      std::ceil(std::pow(static_cast<double>(nodes), 1.0 / static_cast<double>(dims - dim))));
  const std::size_t per_slab = (nodes + slabs - 1) / slabs * static_cast<std::size_t>(fill);
  for (std::size_t from = begin; from < end; from += per_slab) {
    tile(level, dims, fill, dim + 1, order, from, std::min(end, from + per_slab));
  }
}

// Writes the nodes of level `height` over `level`'s entries (in STR order,
// `fill` a node) as new blocks of `tree`, and returns the level above: one
// entry per node, its bounding box and block.
Level pack_level(RTree* tree, const Level& level, int height, int fill) {
  const int dims = tree->dims;
  const std::size_t width = 2 * static_cast<std::size_t>(dims);
  std::vector<int> order(level.size());
  std::iota(order.begin(), order.end(), 0);
  tile(level, dims, fill, 0, &order, 0, order.size());

  BlockFile& file = tree->block_file();
  std::vector<char> bytes(static_cast<std::size_t>(file.get_block_length()));
  std::vector<float> box(width);
  Level above;
  for (std::size_t first = 0; first < order.size(); first += fill) {
    const std::size_t last = std::min(order.size(), first + fill);
    std::fill(bytes.begin(), bytes.end(), 0);
    bytes[0] = static_cast<char>(height);
    node_block::write_int32(bytes.data() + 1, static_cast<int>(last - first));
    char* entry = bytes.data() + node_block::kHeaderSize;
    for (std::size_t k = first; k < last; ++k, entry += node_block::entry_size(dims)) {
      const float* r = &level.rects[width * static_cast<std::size_t>(order[k])];
      for (std::size_t i = 0; i < width; ++i) node_block::write_float(entry + 4 * i, r[i]);
      node_block::write_int32(entry + 8 * dims, level.refs[order[k]]);
      // The bounding box as RTNode::bounding_rect takes it: the first
      // rectangle, then smaller lower and larger upper bounds.
      for (int i = 0; i < dims; ++i) {
        if (k == first || r[2 * i] < box[2 * i]) box[2 * i] = r[2 * i];
        if (k == first || r[2 * i + 1] > box[2 * i + 1]) box[2 * i + 1] = r[2 * i + 1];
      }
    }
    above.refs.push_back(file.add_block(bytes.data()));
    above.rects.insert(above.rects.end(), box.begin(), box.end());
    tree->count_node(height, 1);
  }
  return above;
}

}  // namespace

void pack_tree(const std::string& tree_path, int block_length, int dims,
               const std::vector<int>& ids, const std::vector<float>& bounds) {
  assert(dims >= 1 && bounds.size() == 2 * static_cast<std::size_t>(dims) * ids.size());
  std::remove(tree_path.c_str());
  RTree tree(tree_path.c_str(), block_length, dims, RTree::Unrooted{});
  // Nodes at rest hold at most max_entries - 2 entries (a node splits on
  // reaching max_entries - 1).
  const int fill = tree.max_entries() - 2;
  tree.data_count = static_cast<int>(ids.size());
  if (ids.empty()) {  // the root is an empty data node, as in a new tree
    tree.root_block = tree.add_node_block();
    tree.count_node(0, 1);
    tree.root_is_leaf = 1;
    return;
  }
  Level level{bounds, ids};
  int height = 0;
  for (;;) {
    Level above = pack_level(&tree, level, height, fill);
    if (above.size() == 1) {
      tree.root_block = above.refs[0];
      break;
    }
    level = std::move(above);
    ++height;
  }
  tree.root_is_leaf = height == 0 ? 1 : 0;
}

void build_packed_tree_job(const char* region_path, const char* tree_path, int block_length,
                           int dims) {
  if (dims < 1) {
    formatted_error("build_packed_tree: a tree needs at least 1 dimension, not %d\n", dims);
  }
  RegionFileReader reader(region_path, dims, false);
  if (!reader.is_open()) formatted_error("build_packed_tree: cannot open %s\n", region_path);
  std::vector<int> ids;
  std::vector<float> bounds;
  std::vector<float> record(2 * static_cast<std::size_t>(dims));
  for (;;) {
    int id = 0;
    const RegionFileReader::Status status = reader.next(&id, record.data());
    if (status == RegionFileReader::Status::kEnd) break;
    if (status != RegionFileReader::Status::kRecord) {
      formatted_error("build_packed_tree: %s\n", reader.message().c_str());
    }
    ids.push_back(id);
    bounds.insert(bounds.end(), record.begin(), record.end());
  }
  AtomicOutput output(tree_path, {region_path});
  require_open(output, "build_packed_tree: cannot create the tree file");
  pack_tree(output.path(), block_length, dims, ids, bounds);
  commit_or_bail_out(output, "build_packed_tree: cannot write the tree file");
}

}  // namespace stsketch
