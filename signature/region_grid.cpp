/*
 * Builds a quadtree over region rectangles and reports the regions that meet a query as runs of
 * ranks. The building constructor sorts the finite regions by the Z-order code of their centres,
 * then fill() cuts the sorted range into nodes recursively and derives each parent's boxes from
 * its children's. Queries read only view_, which spans either the arrays built here or borrowed
 * ones, so both kinds of grid share one walk. Borrowed arrays must pass check() first, because
 * select() follows their indices untested.
 */
#include "signature/region_grid.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>

#include "geometry/rect_geometry.h"

namespace stsketch {

namespace {

// Levels of the quadtree: each consumes two bits of a 32-bit code.
constexpr int kLevels = 16;
// The highest cell index per axis, 2^16 - 1, so that a cell fits the kLevels bits interleave()
// takes of it.
constexpr double kLattice = 65535.0;

bool finite_rect(const float* b) {
  return std::isfinite(b[0]) && std::isfinite(b[1]) && std::isfinite(b[2]) && std::isfinite(b[3]);
}

// The Z-order code of lattice cell (x, y): bit i of x at bit 2i + 1, bit i of
// y at bit 2i.
std::uint32_t interleave(std::uint32_t x, std::uint32_t y) {
  std::uint32_t code = 0;
  for (int i = 0; i < kLevels; ++i) {
    // For x = 3 and y = 1, x sets bits 1 and 3 and y sets bit 0: code 11, whose base-4 digits are
    // 2 and 3.
    code |= ((x >> i) & 1u) << (2 * i + 1);
    code |= ((y >> i) & 1u) << (2 * i);
  }
  return code;
}

// Scales `value` so that `low` falls in cell 0 and `high` in cell 65535; halfway between them
// gives floor(32767.5) = 32767. When all centres share a coordinate there is no extent to divide
// by, and the cell is 0.
std::uint32_t lattice(double value, double low, double high) {
  if (!(high > low)) return 0;
  const double cell = std::floor((value - low) / (high - low) * kLattice);
  return static_cast<std::uint32_t>(std::clamp(cell, 0.0, kLattice));
}

}  // namespace

RegionGrid::RegionGrid(const RegionTable& regions)
    : rank_(static_cast<std::size_t>(regions.size())) {
  const int n = regions.size();
  std::vector<double> centres(2 * static_cast<std::size_t>(n));
  double low[2] = {0.0, 0.0};
  double high[2] = {0.0, 0.0};
  bool any = false;
  std::vector<int> finite;
  std::vector<int> loose;
  for (int id = 0; id < n; ++id) {
    const float* b = regions.bounds(id);
    // Set aside before low and high are touched: one infinite or NaN centre would spoil the
    // lattice for every other region.
    if (!finite_rect(b)) {
      loose.push_back(id);
      continue;
    }
    finite.push_back(id);
    for (int k = 0; k < 2; ++k) {
      // Widened before adding, since the sum of two large floats can overflow to infinity in
      // single precision.
      const double c = (static_cast<double>(b[2 * k]) + static_cast<double>(b[2 * k + 1])) / 2.0;
      centres[2 * static_cast<std::size_t>(id) + k] = c;
      low[k] = any ? std::min(low[k], c) : c;
      high[k] = any ? std::max(high[k], c) : c;
    }
    any = true;
  }
  std::vector<std::uint32_t> code_of(static_cast<std::size_t>(n));
  for (int id : finite) {
    const double* c = &centres[2 * static_cast<std::size_t>(id)];
    code_of[id] = interleave(lattice(c[0], low[0], high[0]), lattice(c[1], low[1], high[1]));
  }
  // `finite` is in ascending id order, and the stable sort keeps that order among equal codes.
  std::stable_sort(finite.begin(), finite.end(),
                   [&code_of](int a, int b) { return code_of[a] < code_of[b]; });
  order_ = finite;
  order_.insert(order_.end(), loose.begin(), loose.end());
  finite_ = static_cast<int>(finite.size());
  bounds_.resize(4 * static_cast<std::size_t>(n));
  codes_.resize(static_cast<std::size_t>(finite_));
  for (int r = 0; r < n; ++r) {
    const int id = order_[r];
    rank_[id] = r;
    std::copy_n(regions.bounds(id), 4, &bounds_[4 * static_cast<std::size_t>(r)]);
    if (r < finite_) codes_[r] = code_of[id];
  }
  if (finite_ > 0) {
    // The root's slot must exist first: fill() stores into nodes_[index] and appends only
    // children.
    nodes_.emplace_back();
    fill(0, 0, finite_, 0);
  }
  // Taken last, when the vectors have stopped growing; a later reallocation would leave the spans
  // dangling.
  view_ = {bounds_, order_, rank_, finite_, nodes_};
}

RegionGrid::RegionGrid(const Parts& parts) : finite_(parts.finite), view_(parts) {}

std::string RegionGrid::check(const Parts& parts) {
  const std::size_t n = parts.order.size();
  if (n > static_cast<std::size_t>(INT32_MAX) || parts.rank.size() != n ||
      parts.bounds.size() != 4 * n) {
    return "the region arrays differ in size";
  }
  if (parts.finite < 0 || static_cast<std::size_t>(parts.finite) > n) {
    return "the count of finite regions is out of range";
  }
  for (std::size_t r = 0; r < n; ++r) {
    const std::int32_t id = parts.order[r];
    // A repeated id would need two different ranks in one slot of `rank`, so n entries that pass
    // name n distinct ids.
    if (id < 0 || static_cast<std::size_t>(id) >= n ||
        parts.rank[static_cast<std::size_t>(id)] != static_cast<std::int32_t>(r)) {
      return "the ranks are not a permutation of the regions";
    }
  }
  if (parts.nodes.empty() != (parts.finite == 0)) return "the tree's root is missing";
  const auto count = static_cast<std::int64_t>(parts.nodes.size());
  // Every node but the root is some node's child exactly once, its ranks a
  // part of its parent's, and no deeper than the levels of the codes allow.
  std::vector<int> depth(parts.nodes.size(), -1);
  // Depth doubles as a mark: -1 means that no parent has claimed the node yet.
  if (count > 0) depth[0] = 0;
  for (std::int64_t v = 0; v < count; ++v) {
    const Node& node = parts.nodes[static_cast<std::size_t>(v)];
    const std::string name = "node " + std::to_string(v);
    // Children must lie after their parent, so any parent of v has been visited by now.
    if (depth[static_cast<std::size_t>(v)] < 0) return name + " has no parent";
    if (node.begin < 0 || node.begin > node.end || node.end > parts.finite) {
      return name + " names ranks outside the tree";
    }
    if (node.children == 0) continue;
    // Requiring first_child > v rules out cycles, and the depth limit bounds the recursion of a
    // query. The sum is taken in 64 bits so that it cannot overflow.
    if (node.children < 2 || node.children > 4 || node.first_child <= v ||
        static_cast<std::int64_t>(node.first_child) + node.children > count ||
        depth[static_cast<std::size_t>(v)] >= kLevels) {
      return name + " names children outside the tree";
    }
    int next = node.begin;
    for (int c = node.first_child; c < node.first_child + node.children; ++c) {
      const Node& child = parts.nodes[static_cast<std::size_t>(c)];
      // Each child must be unclaimed, nonempty and start where the one before ended: [0, 4) and
      // [4, 10) divide a parent of [0, 10).
      if (depth[static_cast<std::size_t>(c)] >= 0 || child.begin != next || child.end <= next) {
        return name + "'s children do not divide its ranks";
      }
      depth[static_cast<std::size_t>(c)] = depth[static_cast<std::size_t>(v)] + 1;
      next = child.end;
    }
    if (next != node.end) return name + "'s children do not divide its ranks";
  }
  if (!parts.nodes.empty() && (parts.nodes[0].begin != 0 || parts.nodes[0].end != parts.finite)) {
    return "the root does not hold the tree's ranks";
  }
  return "";
}

// Writes node `index` for the nonempty ranks [begin, end), whose codes agree in all digits above
// `level`.
void RegionGrid::fill(int index, int begin, int end, int level) {
  // The children's rank ranges; a level whose two bits all members share adds
  // no node.
  int cuts[5];
  int nonempty = 0;
  for (; level < kLevels && end - begin > kLeafRegions; ++level) {
    const int shift = 2 * (kLevels - 1 - level);
    cuts[0] = begin;
    for (unsigned digit = 1; digit < 4; ++digit) {
      // Sorted codes with equal higher digits have ascending digits here, so a binary search finds
      // each cut. Digits 0, 0, 2, 3 from rank 10 give cuts 10, 12, 12, 13, 14, hence three
      // children.
      cuts[digit] = static_cast<int>(
          std::partition_point(
              codes_.begin() + cuts[digit - 1], codes_.begin() + end,
              [shift, digit](std::uint32_t code) { return ((code >> shift) & 3u) < digit; }) -
          codes_.begin());
    }
    cuts[4] = end;
    nonempty = 0;
    for (int d = 0; d < 4; ++d) nonempty += cuts[d + 1] > cuts[d];
    if (nonempty > 1) break;
  }
  // Built as a local and stored at the end, because the recursion may reallocate nodes_ and
  // invalidate a reference into it.
  Node node{};
  node.begin = begin;
  node.end = end;
  node.first_child = -1;
  node.children = 0;
  const float* first = &bounds_[4 * static_cast<std::size_t>(begin)];
  // outer: min low, max high; inner: max low, min high.
  for (int k = 0; k < 4; ++k) node.outer[k] = node.inner[k] = first[k];
  // Grows the outer box and tightens the inner one. For x-ranges [0, 2] and [5, 9], outer is 0 to
  // 9, while inner holds max low 5 and min high 2: a query meets both if it starts at or below 2
  // and ends at or above 5.
  const auto widen = [&node](const float* outer, const float* inner) {
    for (int k = 0; k < 4; k += 2) {
      node.outer[k] = std::min(node.outer[k], outer[k]);
      node.outer[k + 1] = std::max(node.outer[k + 1], outer[k + 1]);
      node.inner[k] = std::max(node.inner[k], inner[k]);
      node.inner[k + 1] = std::min(node.inner[k + 1], inner[k + 1]);
    }
  };
  if (nonempty > 1) {
    node.first_child = static_cast<int>(nodes_.size());
    node.children = nonempty;
    // All the children's slots are taken before any is filled, which keeps siblings adjacent;
    // their own children land behind them.
    nodes_.resize(nodes_.size() + static_cast<std::size_t>(nonempty));
    int child = node.first_child;
    for (int d = 0; d < 4; ++d) {
      if (cuts[d + 1] > cuts[d]) fill(child++, cuts[d], cuts[d + 1], level + 1);
    }
    for (int c = node.first_child; c < node.first_child + nonempty; ++c) {
      widen(nodes_[c].outer, nodes_[c].inner);
    }
  } else {
    for (int r = begin + 1; r < end; ++r) {
      const float* b = &bounds_[4 * static_cast<std::size_t>(r)];
      widen(b, b);
    }
  }
  nodes_[index] = node;
}

void RegionGrid::select(const float query[4], std::vector<RankRun>* runs) const {
  runs->clear();
  // Tree ranks lie below view_.finite and loose ones from there on, so this order keeps the runs
  // ascending.
  if (!view_.nodes.empty()) select_node(0, query, runs);
  select_loose(query, runs);
}

void RegionGrid::select_loose(const float query[4], std::vector<RankRun>* runs) const {
  for (int r = view_.finite; r < size(); ++r) select_one(r, query, runs);
}

void RegionGrid::select_node(int index, const float q[4], std::vector<RankRun>* runs) const {
  if (!misses(view_.nodes[static_cast<std::size_t>(index)], q)) select_met(index, q, runs);
}

void RegionGrid::select_met(int index, const float q[4], std::vector<RankRun>* runs) const {
  const Node& node = view_.nodes[static_cast<std::size_t>(index)];
  if (meets_all(node, q)) {
    runs->push_back({node.begin, node.end, index});
    return;
  }
  if (node.children == 0) {
    for (int r = node.begin; r < node.end; ++r) select_one(r, q, runs);
    return;
  }
  // The children missed are passed over here, without a call each.
  for (int c = node.first_child; c < node.first_child + node.children; ++c) {
    if (!misses(view_.nodes[static_cast<std::size_t>(c)], q)) select_met(c, q, runs);
  }
}

void RegionGrid::select_one(int rank, const float query[4], std::vector<RankRun>* runs) const {
  if (!mbr_intersects(2, query, &view_.bounds[4 * static_cast<std::size_t>(rank)])) return;
  // Only runs of single regions are extended, since a node's run must stay exactly that node's
  // ranks. Hits at 4 and 5 join to [4, 6), but a hit at 5 after a node's run [2, 5) starts a new
  // one.
  if (!runs->empty() && runs->back().node < 0 && runs->back().end == rank) {
    ++runs->back().end;
  } else {
    runs->push_back({rank, rank + 1, -1});
  }
}

// Counts the viewed arrays, borrowed or not; codes_ is empty in a borrowed grid and adds nothing.
std::size_t RegionGrid::bytes() const {
  return view_.bounds.size() * sizeof(float) + codes_.size() * sizeof(std::uint32_t) +
         (view_.order.size() + view_.rank.size()) * sizeof(std::int32_t) +
         view_.nodes.size() * sizeof(Node);
}

}  // namespace stsketch
