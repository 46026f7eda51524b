#include "rtree/packed_build.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <utility>

#include "base/atomic_output.h"
#include "base/report.h"
#include "formats/region_file.h"
#include "rtree/node_block.h"
#include "rtree/rstar_parameters.h"
#include "rtree/rtree.h"

namespace stsketch {

namespace {

// One level of the tree under construction: entry k has the rectangle
// rects[2 * dims * k ...] and the ref refs[k] (an object id at level 0, a
// child's block above).
struct Level {
  std::vector<float> rects;
  std::vector<int> refs;
};

// Below this many keys a comparison sort beats the radix passes.
constexpr std::size_t kRadixFrom = 512;
// The radix passes take the 32 bits of a centre key 11 at a time.
constexpr int kDigitBits = 11;
constexpr int kDigits = 3;
constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
// Nodes written to the file with one call.
constexpr std::size_t kNodesPerWrite = 256;

// A centre's sort key: unsigned order is the order of the floats, both
// zeros give the key of +0.0f, and every NaN the largest key.
std::uint32_t centre_key(float centre) {
  if (std::isnan(centre)) return 0xffffffffu;
  if (centre == 0.0f) centre = 0.0f;
  const auto bits = std::bit_cast<std::uint32_t>(centre);
  return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// Sorts `keys` ascending. Each key holds a centre's key in its upper and an
// entry number in its lower 32 bits: the passes sort stably by the centre
// key's 11-bit digits, least significant first, skipping the digits that
// every key shares; then each run of equal centre keys is put in entry order.
// `spare` is scratch.
void sort_keys(std::vector<std::uint64_t>* keys, std::vector<std::uint64_t>* spare) {
  const std::size_t n = keys->size();
  if (n < kRadixFrom) {
    std::sort(keys->begin(), keys->end());
    return;
  }
  std::vector<std::size_t> counts(kDigits * kBuckets, 0);
  for (const std::uint64_t key : *keys) {
    for (int d = 0; d < kDigits; ++d) {
      ++counts[d * kBuckets + ((key >> (32 + kDigitBits * d)) & (kBuckets - 1))];
    }
  }
  spare->resize(n);
  for (int d = 0; d < kDigits; ++d) {
    const int shift = 32 + kDigitBits * d;
    std::size_t* const at = &counts[d * kBuckets];
    if (at[((*keys)[0] >> shift) & (kBuckets - 1)] == n) continue;
    std::size_t sum = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) sum += std::exchange(at[b], sum);
    for (const std::uint64_t key : *keys) (*spare)[at[(key >> shift) & (kBuckets - 1)]++] = key;
    keys->swap(*spare);
  }
  for (std::size_t from = 0; from < n;) {
    std::size_t to = from + 1;
    while (to < n && (*keys)[to] >> 32 == (*keys)[from] >> 32) ++to;
    if (to - from > 1) std::sort(keys->begin() + from, keys->begin() + to);
    from = to;
  }
}

// Orders order[begin, end) by Sort-Tile-Recursive from dimension `dim` on:
// by the centre of the extent in `dim` (equal centres by entry number),
// then in slabs of whole nodes of `fill` entries, each ordered by the next
// dimension. `keys` and `spare` are scratch.
void tile(const float* rects, int dims, std::size_t fill, int dim,
          std::vector<std::uint32_t>* order, std::size_t begin, std::size_t end,
          std::vector<std::uint64_t>* keys, std::vector<std::uint64_t>* spare) {
  const std::size_t width = 2 * static_cast<std::size_t>(dims);
  keys->resize(end - begin);
  for (std::size_t t = begin; t < end; ++t) {
    const std::uint32_t k = (*order)[t];
    const float* r = rects + width * k;
    const float centre = r[2 * dim] / 2.0f + r[2 * dim + 1] / 2.0f;
    (*keys)[t - begin] = static_cast<std::uint64_t>(centre_key(centre)) << 32 | k;
  }
  sort_keys(keys, spare);
  for (std::size_t t = begin; t < end; ++t) {
    (*order)[t] = static_cast<std::uint32_t>((*keys)[t - begin]);
  }
  if (dim == dims - 1) return;
  const std::size_t n = end - begin;
  const std::size_t nodes = (n + fill - 1) / fill;
  const auto slabs = static_cast<std::size_t>(
      std::ceil(std::pow(static_cast<double>(nodes), 1.0 / static_cast<double>(dims - dim))));
  const std::size_t per_slab = (nodes + slabs - 1) / slabs * fill;
  for (std::size_t from = begin; from < end; from += per_slab) {
    tile(rects, dims, fill, dim + 1, order, from, std::min(end, from + per_slab), keys, spare);
  }
}

// Writes the nodes of level `height` over the `count` entries with
// rectangles `rects` and refs `refs` (in STR order, `fill` a node) as new
// blocks of `tree`, and returns the level above: one entry per node, its
// bounding box and block.
Level pack_level(RTree* tree, const float* rects, const int* refs, std::size_t count, int height,
                 std::size_t fill) {
  const int dims = tree->dimensions();
  const std::size_t width = 2 * static_cast<std::size_t>(dims);
  std::vector<std::uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  {
    std::vector<std::uint64_t> keys;
    std::vector<std::uint64_t> spare;
    tile(rects, dims, fill, 0, &order, 0, count, &keys, &spare);
  }

  BlockFile& file = tree->block_file();
  const auto block_length = static_cast<std::size_t>(file.get_block_length());
  const std::size_t nodes = (count + fill - 1) / fill;
  std::vector<char> bytes(std::min(nodes, kNodesPerWrite) * block_length);
  Level above;
  above.rects.resize(width * nodes);
  above.refs.resize(nodes);
  for (std::size_t node = 0; node < nodes; node += kNodesPerWrite) {
    const std::size_t batch = std::min(kNodesPerWrite, nodes - node);
    std::fill(bytes.begin(), bytes.end(), 0);
    for (std::size_t b = 0; b < batch; ++b) {
      char* const block = bytes.data() + b * block_length;
      const std::size_t first = (node + b) * fill;
      const std::size_t last = std::min(count, first + fill);
      block[0] = static_cast<char>(height);
      node_block::write_int32(block + 1, static_cast<int>(last - first));
      char* entry = block + node_block::kHeaderSize;
      float* const box = &above.rects[width * (node + b)];
      for (std::size_t k = first; k < last; ++k, entry += node_block::entry_size(dims)) {
        const float* r = rects + width * order[k];
        for (std::size_t i = 0; i < width; ++i) node_block::write_float(entry + 4 * i, r[i]);
        node_block::write_int32(entry + 8 * dims, refs[order[k]]);
        // The bounding box as RTNode::bounding_rect takes it: the first
        // rectangle, then smaller lower and larger upper bounds.
        for (int i = 0; i < dims; ++i) {
          if (k == first || r[2 * i] < box[2 * i]) box[2 * i] = r[2 * i];
          if (k == first || r[2 * i + 1] > box[2 * i + 1]) box[2 * i + 1] = r[2 * i + 1];
        }
      }
    }
    const int first_block = file.add_blocks(bytes.data(), static_cast<int>(batch));
    for (std::size_t b = 0; b < batch; ++b) {
      above.refs[node + b] = first_block + static_cast<int>(b);
      tree->count_node(height, 1);
    }
  }
  return above;
}

}  // namespace

void pack_tree(const std::string& tree_path, int block_length, int dims,
               const std::vector<int>& ids, const std::vector<float>& bounds) {
  assert(dims >= 1 && bounds.size() == 2 * static_cast<std::size_t>(dims) * ids.size());
  std::remove(tree_path.c_str());
  RTree tree(tree_path.c_str(), block_length, dims, RTree::Unrooted{});
  // As full as inserted nodes may be at rest (rstar_parameters.h).
  const int fill = most_entries_at_rest(tree.max_entries());
  if (ids.empty()) {  // the root is an empty data node, as in a new tree
    tree.set_packed_root(0, tree.add_node_block(), true);
    tree.count_node(0, 1);
    tree.close();
    return;
  }
  const std::size_t fill_entries = static_cast<std::size_t>(fill);
  Level level = pack_level(&tree, bounds.data(), ids.data(), ids.size(), 0, fill_entries);
  int height = 0;
  while (level.refs.size() > 1) {
    ++height;
    level = pack_level(&tree, level.rects.data(), level.refs.data(), level.refs.size(), height,
                       fill_entries);
  }
  tree.set_packed_root(static_cast<int>(ids.size()), level.refs[0], height == 0);
  tree.close();
}

void build_packed_tree_job(const BuildTreeParams& p) {
  const char* region_path = p.regions.c_str();
  const int dims = p.dims;
  if (dims < 1) {
    formatted_error("build_packed_tree: a tree needs at least 1 dimension, not %d\n", dims);
  }
  RegionFileReader reader(region_path, dims, false);
  if (!reader.is_open()) {
    formatted_error("build_packed_tree: cannot open %s: %s\n", region_path, std::strerror(errno));
  }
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
  AtomicOutput output(p.tree, {p.regions});
  require_open(output, "build_packed_tree: cannot create the tree file");
  pack_tree(output.path(), p.block_length, dims, ids, bounds);
  commit_or_bail_out(output, "build_packed_tree: cannot write the tree file");
}

}  // namespace stsketch
