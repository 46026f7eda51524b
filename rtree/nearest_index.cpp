#include "rtree/nearest_index.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <future>
#include <limits>
#include <memory>

#include "base/worker_pool.h"
#include "geometry/rect_geometry.h"
#include "rtree/min_dist_keys.h"
#include "rtree/node_block.h"
#include "rtree/rtree.h"
#include "rtree/search_scratch.h"

namespace stsketch {

namespace {

constexpr int kEntrySize = node_block::entry_size(2);

// A cell with at most this many candidates is not split once the order of
// its objects is known (or at most one of them meets it): their keys take a
// few SSE steps.
constexpr int kLeafCandidates = 8;
// A leaf with more candidates than this leaves the question to the tree,
// whose search is then the cheaper one.
constexpr int kMaxScan = 64;
// Cells are split at most this many times (a cell of 1/4096 of the box's
// side): near the borders of the tree's nodes smaller cells would multiply
// without settling many more points.
constexpr int kMaxDepth = 12;
// The top of the quadtree answered by a grid lookup: 256 x 256 cells.
constexpr int kGridDepth = 8;

// A candidate is kept when its distance from the cell is at most
// (1 + kSlack) times the cell's bound plus kFloor. A key is min_dist
// computed in floats, within three roundings (about 2.4e-7 relative) of the
// exact squared distance, and a square below kFloor can round to 0: an
// object dropped is strictly farther, by its key, than the one that set the
// bound, from every point of the cell.
constexpr double kSlack = 1e-5;
constexpr double kFloor = 1e-30;

// A rectangle in double, for the cells' bounds.
struct Box {
  double x_low;
  double x_high;
  double y_low;
  double y_high;
};

// The split coordinate of [a, b]: a float within it (a <= middle <= b), the
// same wherever it is computed.
float middle(float a, float b) {
  return static_cast<float>((static_cast<double>(a) + static_cast<double>(b)) / 2.0);
}

// Per axis, the distance from the cell's interval [c0, c1] to the box's
// [low, high]: the smallest over the cell's points and the largest.
double axis_min(double low, double high, double c0, double c1) {
  return std::max({0.0, low - c1, c0 - high});
}
double axis_max(double low, double high, double c0, double c1) {
  return std::max({0.0, low - c0, c1 - high});
}

// Whether the closed box shares a point with the closed cell c (x0, x1,
// y0, y1), and whether it holds the whole cell.
bool meets(const Box& b, const double* c) {
  return b.x_low <= c[1] && c[0] <= b.x_high && b.y_low <= c[3] && c[2] <= b.y_high;
}
bool holds(const Box& b, const double* c) {
  return b.x_low <= c[0] && c[1] <= b.x_high && b.y_low <= c[2] && c[3] <= b.y_high;
}

// The split coordinates of [low, high] after `depth` halvings: 2^depth + 1
// values, those that the quadtree's cells of that depth have.
void fill_bounds(std::vector<float>* bounds, int from, int to) {
  if (to - from < 2) return;
  const int half = (from + to) / 2;
  (*bounds)[static_cast<std::size_t>(half)] =
      middle((*bounds)[static_cast<std::size_t>(from)], (*bounds)[static_cast<std::size_t>(to)]);
  fill_bounds(bounds, from, half);
  fill_bounds(bounds, half, to);
}

}  // namespace

// Which object the tree answers for a point inside objects. Its search takes
// an object only when strictly nearer than the best so far, so it answers
// the first object of key 0 that it reaches. The nodes of key 0 (those whose
// rectangle holds the point) come out of its queue before any other, and
// the order in which they come out depends only on which keys are 0: a
// comparison of a 0 with a larger key comes out the same whatever that key,
// and keys above 0 move only among themselves, below the 0s. So in a cell
// that every inner entry's rectangle holds whole or misses, the data nodes
// of key 0 come out in one order for every point: an object's rank, its
// data node's place in that order and then its slot, decides between the
// objects that hold a point, and the one of smallest rank is the answer.
struct NearestIndex::Builder {
  Builder(NearestIndex& to, RTree& from) : index(to), tree(from) {}

  NearestIndex& index;
  RTree& tree;

  // The tree copied: per block its level and packed entries.
  struct Block {
    int level = 0;
    std::vector<char> entries;
  };
  std::vector<Block> blocks;
  std::vector<Box> boxes;                // per object
  std::vector<char> packed;              // per object: its packed entry
  std::vector<int> home;                 // per object: the block of its data node
  std::vector<int> slot;                 // per object: its slot there
  std::vector<Box> inner;                // the inner nodes' entries
  std::vector<std::vector<int>> orders;  // data node blocks of key 0, in the order they come out
  std::size_t node_budget = 0;           // cells the quadtree may take

  // A cell still to fill: nodes_[node], the cell [x0, x1] x [y0, y1] at
  // `depth`, with the candidates of its parent cell, the inner entries that
  // cut the parent (both shared by the four children), and the parent's
  // order (-1: none, some entry cut it).
  struct Cell {
    int node;
    float x0, x1, y0, y1;
    int depth;
    std::shared_ptr<const std::vector<int>> parent;
    std::shared_ptr<const std::vector<int>> parent_cuts;
    int order;
  };

  // What a cell's candidates tell, before the cell takes its place.
  struct Look {
    std::vector<int> list;   // the candidates
    std::vector<int> cuts;   // the inner entries that cut it
    int meeting = 0;         // candidates that meet it
    int holding = 0;         // candidates that hold it
    std::vector<int> found;  // a new order, when `fresh`
    bool fresh = false;
  };
  // Reads the tree's nodes from the root. False when a rectangle is not
  // proper (a NaN, an infinity, a lower bound above its upper one).
  bool read_tree() {
    blocks.resize(static_cast<std::size_t>(std::max(0, tree.block_file().get_block_count())));
    std::vector<int> pending = {tree.root_block_number()};
    while (!pending.empty()) {
      const int block = pending.back();
      pending.pop_back();
      const char* bytes = tree.node_bytes(block);
      const int level = node_block::read_level(bytes);
      const int count = node_block::read_entry_count(bytes);
      Block& copy = blocks[static_cast<std::size_t>(block)];
      copy.level = level;
      const char* first = node_block::entry_at(bytes, 0, 2);
      copy.entries.assign(first, first + static_cast<std::size_t>(count) * kEntrySize);
      for (int k = 0; k < count; ++k) {
        const char* e = copy.entries.data() + static_cast<std::size_t>(k) * kEntrySize;
        float r[4];
        node_block::read_rect(e, 2, r);
        for (float v : r) {
          if (!std::isfinite(v)) return false;
        }
        if (!(r[0] <= r[1] && r[2] <= r[3])) return false;
        const Box box{r[0], r[1], r[2], r[3]};
        if (level > 0) {
          inner.push_back(box);
          pending.push_back(node_block::read_ref(e, 2));
        } else {
          boxes.push_back(box);
          packed.insert(packed.end(), e, e + kEntrySize);
          home.push_back(block);
          slot.push_back(k);
        }
      }
    }
    return true;
  }

  // The data nodes of key 0 at `point` in the order in which the tree's
  // search takes them from its queue: the search with every child pushed,
  // followed while the keys popped are 0. False when the queue would
  // overflow (the tree's search stops sooner and may not).
  bool zero_order(const float* point, SearchScratch* scratch, std::vector<int>* order) const {
    MinHeap& heap = scratch->heap;
    heap.used = 0;
    int block = tree.root_block_number();
    HeapItem item(2);
    float keys[kMaxScan];
    for (;;) {
      const Block& node = blocks[static_cast<std::size_t>(block)];
      if (node.level == 0) {
        order->push_back(block);
      } else {
        const int count = static_cast<int>(node.entries.size() / kEntrySize);
        if (count > heap.hsize - heap.used) {
          heap.used = 0;
          return false;
        }
        for (int k = 0; k < count; k += kMaxScan) {
          const int n = std::min(kMaxScan, count - k);
          const char* e = node.entries.data() + static_cast<std::size_t>(k) * kEntrySize;
          packed_keys(point, e, n, 2, keys);
          for (int i = 0; i < n; ++i) {
            heap.push(node.level, node_block::read_ref(e + i * kEntrySize, 2), keys[i]);
          }
        }
      }
      if (!heap.pop_min(item) || item.key > 0.0f) break;
      block = item.ref;
    }
    heap.used = 0;
    return true;
  }

  // An object's rank in `order` (smaller: reached first).
  int rank(int object, const std::vector<int>& order) const {
    const auto at = std::find(order.begin(), order.end(), home[static_cast<std::size_t>(object)]);
    if (at == order.end()) return INT_MAX;  // a node of key above 0: no point of the cell in it
    return static_cast<int>(at - order.begin()) * tree.max_entries() +
           slot[static_cast<std::size_t>(object)];
  }

  // Fills the cells a depth at a time, shallowest first (so that a budget
  // spent leaves the cells unsplit evenly): the cells of one depth are
  // looked at on `threads` threads, then placed in order, so that the index
  // is the same for any thread count.
  void build(std::vector<Cell> level, int threads) {
    WorkerPool pool(threads - 1);
    std::vector<std::unique_ptr<SearchScratch>> scratches;
    for (int t = 0; t < threads; ++t) scratches.push_back(tree.make_scratch());
    while (!level.empty()) {
      std::vector<Look> looks(level.size());
      const std::size_t share = (level.size() + static_cast<std::size_t>(threads) - 1) /
                                static_cast<std::size_t>(threads);
      std::vector<std::future<void>> running;
      for (int t = 0; t < threads; ++t) {
        const std::size_t from = std::min(level.size(), share * static_cast<std::size_t>(t));
        const std::size_t to = std::min(level.size(), from + share);
        SearchScratch* scratch = scratches[static_cast<std::size_t>(t)].get();
        auto task = [this, &level, &looks, from, to, scratch] {
          for (std::size_t i = from; i < to; ++i) look(level[i], scratch, &looks[i]);
        };
        if (t + 1 < threads) {
          running.push_back(pool.submit(task));
        } else {
          try {
            task();
          } catch (...) {
            // A stop here waits for the other threads' looks, which read
            // this level's arrays, before it unwinds them.
            for (std::future<void>& r : running) r.wait();
            throw;
          }
        }
      }
      // Every look has ended before the first stop among them is carried on.
      for (std::future<void>& r : running) r.wait();
      for (std::future<void>& r : running) r.get();
      std::vector<Cell> next;
      for (std::size_t i = 0; i < level.size(); ++i) place(level[i], &looks[i], &next);
      level = std::move(next);
    }
  }

  // Finds the cell's candidates among its parent's, the inner entries that
  // cut it and, when its order is due, the order.
  void look(const Cell& cell, SearchScratch* scratch, Look* out) const {
    const double c[4] = {cell.x0, cell.x1, cell.y0, cell.y1};
    double bound = std::numeric_limits<double>::infinity();
    for (int k : *cell.parent) {
      const Box& b = boxes[static_cast<std::size_t>(k)];
      const double dx = axis_max(b.x_low, b.x_high, c[0], c[1]);
      const double dy = axis_max(b.y_low, b.y_high, c[2], c[3]);
      bound = std::min(bound, dx * dx + dy * dy);
    }
    const double keep = bound * (1.0 + kSlack) + kFloor;
    for (int k : *cell.parent) {
      const Box& b = boxes[static_cast<std::size_t>(k)];
      const double dx = axis_min(b.x_low, b.x_high, c[0], c[1]);
      const double dy = axis_min(b.y_low, b.y_high, c[2], c[3]);
      if (dx * dx + dy * dy > keep) continue;
      out->list.push_back(k);
      if (meets(b, c)) {
        ++out->meeting;
        out->holding += holds(b, c) ? 1 : 0;
      }
    }
    for (int k : *cell.parent_cuts) {
      const Box& b = inner[static_cast<std::size_t>(k)];
      if (meets(b, c) && !holds(b, c)) out->cuts.push_back(k);
    }
    if (cell.order < 0 && out->cuts.empty() && out->meeting >= 2) {
      const float point[2] = {middle(cell.x0, cell.x1), middle(cell.y0, cell.y1)};
      out->fresh = zero_order(point, scratch, &out->found);
    }
  }

  // Fills nodes_[cell.node] from what look() found; queues its children on
  // *next when it splits.
  void place(const Cell& cell, Look* look, std::vector<Cell>* next) {
    const double c[4] = {cell.x0, cell.x1, cell.y0, cell.y1};
    int order = cell.order;
    if (look->fresh) {
      orders.push_back(std::move(look->found));
      order = static_cast<int>(orders.size()) - 1;
    }
    const std::vector<int>& list = look->list;
    const int count = static_cast<int>(list.size());
    const int meeting = look->meeting;
    const int holding = look->holding;
    Node& node = index.nodes_[static_cast<std::size_t>(cell.node)];
    if (holding > 0 && meeting == holding && (holding == 1 || order >= 0)) {
      // Every point of the cell lies inside the holding objects and in no
      // other: the answer is the one of smallest rank.
      int answer = -1;
      int best = INT_MAX;
      for (int k : list) {
        const Box& b = boxes[static_cast<std::size_t>(k)];
        if (!holds(b, c)) continue;
        const int r = holding == 1 ? 0 : rank(k, orders[static_cast<std::size_t>(order)]);
        if (answer < 0 || r < best) {
          best = r;
          answer =
              node_block::read_ref(packed.data() + static_cast<std::size_t>(k) * kEntrySize, 2);
        }
      }
      node.first = answer;
      node.count = 0;
      return;
    }
    if ((count <= kLeafCandidates && (meeting <= 1 || order >= 0)) || cell.depth == kMaxDepth ||
        index.nodes_.size() + 4 > node_budget) {
      if (count > kMaxScan) {
        node.count = -1;
        return;
      }
      node.first = static_cast<int>(index.ranks_.size());
      node.count = count;
      node.ranked = order >= 0;
      for (int k : list) {
        const char* e = packed.data() + static_cast<std::size_t>(k) * kEntrySize;
        index.entries_.insert(index.entries_.end(), e, e + kEntrySize);
        index.ranks_.push_back(order >= 0 ? rank(k, orders[static_cast<std::size_t>(order)])
                                          : INT_MAX);
      }
      return;
    }
    const float mx = middle(cell.x0, cell.x1);
    const float my = middle(cell.y0, cell.y1);
    const int child = static_cast<int>(index.nodes_.size());
    node.mid_x = mx;
    node.mid_y = my;
    node.child = child;
    index.nodes_.resize(index.nodes_.size() + 4);  // `node` is not used past this
    const int d = cell.depth + 1;
    auto shared_list = std::make_shared<const std::vector<int>>(std::move(look->list));
    auto shared_cuts = std::make_shared<const std::vector<int>>(std::move(look->cuts));
    next->push_back({child, cell.x0, mx, cell.y0, my, d, shared_list, shared_cuts, order});
    next->push_back({child + 1, mx, cell.x1, cell.y0, my, d, shared_list, shared_cuts, order});
    next->push_back({child + 2, cell.x0, mx, my, cell.y1, d, shared_list, shared_cuts, order});
    next->push_back({child + 3, mx, cell.x1, my, cell.y1, d, shared_list, shared_cuts, order});
  }
};

NearestIndex::NearestIndex(RTree& tree, int threads) : tree_(tree) {
  // A sound tree (parents bound their children, no block reached twice) is
  // what the walk below and the tree's own answers rely on.
  if (tree.dimensions() != 2 || tree.object_count() <= 0) return;
  if (!tree.check_invariants().empty()) return;
  Builder builder(*this, tree);
  if (!builder.read_tree() || builder.boxes.empty()) return;
  float x0 = kHuge, x1 = -kHuge, y0 = kHuge, y1 = -kHuge;
  for (const Box& b : builder.boxes) {
    x0 = std::min(x0, static_cast<float>(b.x_low));
    x1 = std::max(x1, static_cast<float>(b.x_high));
    y0 = std::min(y0, static_cast<float>(b.y_low));
    y1 = std::max(y1, static_cast<float>(b.y_high));
  }
  // The index covers the objects' box and as much again around it (points
  // that move between the objects overshoot them); farther points go to
  // the tree. Rounded as floats, the bounds still hold the box.
  const float margin = std::max(x1 - x0, y1 - y0) / 8.0f;
  x0 = std::min(x0, x0 - margin);
  x1 = std::max(x1, x1 + margin);
  y0 = std::min(y0, y0 - margin);
  y1 = std::max(y1, y1 + margin);
  builder.node_budget = 32 * builder.boxes.size() + (std::size_t{1} << 16);
  std::vector<int> all(builder.boxes.size());
  for (std::size_t k = 0; k < all.size(); ++k) all[k] = static_cast<int>(k);
  std::vector<int> cuts(builder.inner.size());
  for (std::size_t k = 0; k < cuts.size(); ++k) cuts[k] = static_cast<int>(k);
  nodes_.resize(1);
  builder.build({{0, x0, x1, y0, y1, 0, std::make_shared<const std::vector<int>>(std::move(all)),
                  std::make_shared<const std::vector<int>>(std::move(cuts)), -1}},
                std::max(1, threads));

  grid_ = 1 << kGridDepth;
  x_bounds_.assign(static_cast<std::size_t>(grid_) + 1, 0.0f);
  y_bounds_.assign(static_cast<std::size_t>(grid_) + 1, 0.0f);
  x_bounds_.front() = x0;
  x_bounds_.back() = x1;
  y_bounds_.front() = y0;
  y_bounds_.back() = y1;
  fill_bounds(&x_bounds_, 0, grid_);
  fill_bounds(&y_bounds_, 0, grid_);
  x_scale_ = x1 > x0 ? static_cast<float>(grid_) / (x1 - x0) : 0.0f;
  y_scale_ = y1 > y0 ? static_cast<float>(grid_) / (y1 - y0) : 0.0f;
  // Each grid cell's lower corner descends to the cell that holds the grid
  // cell: above the grid's depth a split coordinate is a grid bound, so the
  // corner and every point of the grid cell take the same side.
  top_.resize(static_cast<std::size_t>(grid_) * static_cast<std::size_t>(grid_));
  for (int j = 0; j < grid_; ++j) {
    for (int i = 0; i < grid_; ++i) {
      const float x = x_bounds_[static_cast<std::size_t>(i)];
      const float y = y_bounds_[static_cast<std::size_t>(j)];
      int n = 0;
      for (int depth = 0; depth < kGridDepth && nodes_[static_cast<std::size_t>(n)].child >= 0;
           ++depth) {
        const Node& c = nodes_[static_cast<std::size_t>(n)];
        n = c.child + (x >= c.mid_x ? 1 : 0) + (y >= c.mid_y ? 2 : 0);
      }
      top_[static_cast<std::size_t>(j) * static_cast<std::size_t>(grid_) +
           static_cast<std::size_t>(i)] = n;
    }
  }
}

namespace {

// The grid column of `v` within `bounds` (grid + 1 rising values, bounds[0]
// <= v <= bounds[grid]): the last i with bounds[i] <= v, at most grid - 1.
inline int grid_column(const std::vector<float>& bounds, int grid, float scale, float v) {
  int i = static_cast<int>((v - bounds[0]) * scale);
  i = std::clamp(i, 0, grid - 1);
  while (i > 0 && v < bounds[static_cast<std::size_t>(i)]) --i;
  while (i < grid - 1 && v >= bounds[static_cast<std::size_t>(i) + 1]) ++i;
  return i;
}

}  // namespace

int NearestIndex::start(const float* point) const {
  const float x = point[0];
  const float y = point[1];
  // NaN fails these comparisons too.
  if (nodes_.empty() || !(x >= x_bounds_.front() && x <= x_bounds_.back() &&
                          y >= y_bounds_.front() && y <= y_bounds_.back())) {
    return -1;
  }
  const int i = grid_column(x_bounds_, grid_, x_scale_, x);
  const int j = grid_column(y_bounds_, grid_, y_scale_, y);
  return top_[static_cast<std::size_t>(j) * static_cast<std::size_t>(grid_) +
              static_cast<std::size_t>(i)];
}

int NearestIndex::step(const float* point, int n) const {
  const Node& c = nodes_[static_cast<std::size_t>(n)];
  return c.child + (point[0] >= c.mid_x ? 1 : 0) + (point[1] >= c.mid_y ? 2 : 0);
}

const char* NearestIndex::leaf_entries(const Node& leaf) const {
  return entries_.data() + static_cast<std::size_t>(leaf.first) * kEntrySize;
}

void NearestIndex::answer(const float* point, const Node& leaf, int* id,
                          SearchScratch& scratch) const {
  if (leaf.count == 0) {
    *id = leaf.first;
    return;
  }
  if (leaf.count < 0) {
    tree_.nearest_object(point, id, scratch);
    return;
  }
  const char* entries = leaf_entries(leaf);
  float keys[kMaxScan];
  keys[0] = kHuge;  // written by packed_keys, as count > 0
  packed_keys(point, entries, leaf.count, 2, keys);
  float best = keys[0];
  int at = 0;
  bool tied = false;
  for (int k = 1; k < leaf.count; ++k) {
    if (keys[k] < best) {
      best = keys[k];
      at = k;
      tied = false;
    } else if (keys[k] == best) {
      tied = true;
    }
  }
  if (tied && best == 0.0f && leaf.ranked) {
    // Inside several objects: the one the tree reaches first.
    const int* ranks = ranks_.data() + leaf.first;
    for (int k = 0; k < leaf.count; ++k) {
      if (keys[k] == 0.0f && ranks[k] < ranks[at]) at = k;
    }
    tied = false;
  }
  // The tree takes only a key below kHuge, and decides the other ties.
  if (tied || !(best < kHuge)) {
    tree_.nearest_object(point, id, scratch);
    return;
  }
  *id = node_block::read_ref(entries + static_cast<std::size_t>(at) * kEntrySize, 2);
}

void NearestIndex::nearest_object(const float* point, int* id, SearchScratch& scratch) const {
  int n = start(point);
  if (n < 0) {
    tree_.nearest_object(point, id, scratch);
    return;
  }
  while (nodes_[static_cast<std::size_t>(n)].child >= 0) n = step(point, n);
  answer(point, nodes_[static_cast<std::size_t>(n)], id, scratch);
}

void NearestIndex::nearest_objects(const float* points, int count, int* ids,
                                   SearchScratch& scratch) const {
  // Lookups in flight, each at the cell it reads next (fetched ahead while
  // the others take their steps), or at its leaf, whose candidates are
  // fetched ahead.
  struct Flight {
    int k = -1;  // the point; -1 for a free place
    int node = 0;
    bool at_leaf = false;
  };
  Flight flights[kInFlight];
  int next = 0;
  // Starts the next point that the index does not leave to the tree.
  auto launch = [&](Flight& f) {
    f.k = -1;
    while (next < count) {
      const int k = next++;
      const float* p = points + 2 * static_cast<std::size_t>(k);
      const int n = start(p);
      if (n < 0) {
        tree_.nearest_object(p, &ids[k], scratch);
        continue;
      }
      f.k = k;
      f.node = n;
      f.at_leaf = false;
      __builtin_prefetch(&nodes_[static_cast<std::size_t>(n)]);
      return;
    }
  };
  for (Flight& f : flights) launch(f);
  for (bool busy = true; busy;) {
    busy = false;
    for (Flight& f : flights) {
      if (f.k < 0) continue;
      busy = true;
      const float* p = points + 2 * static_cast<std::size_t>(f.k);
      const Node& node = nodes_[static_cast<std::size_t>(f.node)];
      if (f.at_leaf) {
        answer(p, node, &ids[f.k], scratch);
        launch(f);
      } else if (node.child >= 0) {
        f.node = step(p, f.node);
        __builtin_prefetch(&nodes_[static_cast<std::size_t>(f.node)]);
      } else {
        f.at_leaf = true;
        if (node.count > 0) {
          const char* e = leaf_entries(node);
          __builtin_prefetch(e);
          __builtin_prefetch(e + 64);
          __builtin_prefetch(e + 128);
        }
      }
    }
  }
}

}  // namespace stsketch
