// The tree's searches: nearest, dominated nearest and range queries. Every
// search decodes its nodes one way, straight from the node bytes (from the
// file's mapping, or copied through the cache) with the node_block helpers,
// checks each node's level and count before reading its slots, and marks it
// in the walk guard.

#include <algorithm>
#include <cassert>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif
#include <memory>
#include <vector>

#include "containers/lin_list.h"
#include "geometry/rect_geometry.h"
#include "rtree/min_dist_keys.h"
#include "rtree/node_block.h"
#include "rtree/rtree.h"

namespace stsketch {

namespace {

// The nearest search computes the keys of a node's entries this many at a
// time before it uses them, so that the computation does not wait on the
// queue's branches or the best distance's.
constexpr int kKeysAtOnce = 64;

// A range query fetches this many bytes of each child's block ahead: the
// whole block of the usual length, as every entry of a node is read.
constexpr int kPrefetchBytes = 1024;

// Calls visit(e, key) for each packed entry e from `entry` to `end` in slot
// order, key = packed_min_dist(point, e, dims), the keys computed
// kKeysAtOnce at a time.
template <typename Visit>
inline void for_each_key(const float* point, const char* entry, const char* end, int dims,
                         Visit&& visit) {
  const int entry_size = node_block::entry_size(dims);
  float keys[kKeysAtOnce];
  while (entry != end) {
    const int n = std::min(kKeysAtOnce, static_cast<int>((end - entry) / entry_size));
    packed_keys(point, entry, n, dims, keys);
    for (int k = 0; k < n; ++k, entry += entry_size) visit(entry, keys[k]);
  }
}

// Whether the packed rectangle at `entry` shares a point with `rect`.
__attribute__((always_inline)) inline bool packed_shares_point(const float* rect, const char* entry,
                                                               int dims) {
  if (dims == 2) {  // spelt out without branches: the common case of map data
    return (rect[0] <= node_block::read_float(entry + 4)) &
           (rect[1] >= node_block::read_float(entry)) &
           (rect[2] <= node_block::read_float(entry + 12)) &
           (rect[3] >= node_block::read_float(entry + 8));
  }
  bool shares = true;
  for (int i = 0; i < dims; ++i) {
    const float lower = node_block::read_float(entry + 8 * i);
    const float upper = node_block::read_float(entry + 8 * i + 4);
    shares &= (rect[2 * i] <= upper) & (rect[2 * i + 1] >= lower);
  }
  return shares;
}

// NodeEntry::relation_to(rect) != misses for the packed rectangle at
// `entry`: the two share a point, or the entry's rectangle contains `rect`.
// The second differs from the first only for a query with a lower bound
// above its upper one (or a NaN), so `proper` (no such bound) skips it.
__attribute__((always_inline)) inline bool packed_meets(const float* rect, const char* entry,
                                                        int dims, bool proper) {
  if (packed_shares_point(rect, entry, dims)) return true;
  if (proper) return false;
  for (int i = 0; i < dims; ++i) {
    const float lower = node_block::read_float(entry + 8 * i);
    const float upper = node_block::read_float(entry + 8 * i + 4);
    if (!(lower <= rect[2 * i] && rect[2 * i + 1] <= upper)) return false;
  }
  return true;
}

#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Bit j of the result: packed_shares_point(rect, entry + j * 20, 2) for the
// four two-dimensional entries from `entry` on. The same comparisons on each
// lane (CMPLEPS is false for a NaN, as <= is).
__attribute__((always_inline)) inline int shares_point_four(const __m128 (&query)[4],
                                                            const char* entry) {
  constexpr int kEntrySize = node_block::entry_size(2);
  __m128 x_low = _mm_loadu_ps(reinterpret_cast<const float*>(entry));
  __m128 x_high = _mm_loadu_ps(reinterpret_cast<const float*>(entry + kEntrySize));
  __m128 y_low = _mm_loadu_ps(reinterpret_cast<const float*>(entry + 2 * kEntrySize));
  __m128 y_high = _mm_loadu_ps(reinterpret_cast<const float*>(entry + 3 * kEntrySize));
  _MM_TRANSPOSE4_PS(x_low, x_high, y_low, y_high);
  const __m128 x = _mm_and_ps(_mm_cmple_ps(query[0], x_high), _mm_cmple_ps(x_low, query[1]));
  const __m128 y = _mm_and_ps(_mm_cmple_ps(query[2], y_high), _mm_cmple_ps(y_low, query[3]));
  return _mm_movemask_ps(_mm_and_ps(x, y));
}
#endif

// Calls take(e, meets) for each packed entry e of the `count` from `entry`
// in slot order, meets = packed_meets(rect, e, dims, proper); for a proper
// two-dimensional query with SSE2, four entries at a time.
template <typename Take>
__attribute__((always_inline)) inline void for_each_meets(const float* rect, const char* entry,
                                                          int count, int dims, bool proper,
                                                          Take&& take) {
  const int entry_size = node_block::entry_size(dims);
  int k = 0;
#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (dims == 2 && proper) {
    const __m128 query[4] = {_mm_set1_ps(rect[0]), _mm_set1_ps(rect[1]), _mm_set1_ps(rect[2]),
                             _mm_set1_ps(rect[3])};
    for (; k + 4 <= count; k += 4, entry += 4 * entry_size) {
      const int mask = shares_point_four(query, entry);
      take(entry, mask & 1);
      take(entry + entry_size, (mask >> 1) & 1);
      take(entry + 2 * entry_size, (mask >> 2) & 1);
      take(entry + 3 * entry_size, (mask >> 3) & 1);
    }
    for (; k < count; ++k, entry += entry_size) {
      take(entry, packed_shares_point(rect, entry, 2) ? 1 : 0);
    }
    return;
  }
#endif
  for (; k < count; ++k, entry += entry_size) {
    take(entry, packed_meets(rect, entry, dims, proper) ? 1 : 0);
  }
}

}  // namespace

const char* RTree::walk_node(const char* operation, int block, int expected_level,
                             SearchScratch& scratch, int* level, int* count) const {
  const char* bytes = node_bytes(block, scratch);
  *level = node_block::read_level(bytes);
  *count = node_block::read_entry_count(bytes);
  // The checks of check_stored and step_walk made inline; they are called
  // only to report a fault, and report the one they always did (step_walk
  // marks the block before it compares levels).
  if (*level < 0 || *count < 0 || *count > max_entries_) {
    RTNode::check_stored(block, *level, *count, max_entries_);
  }
  if ((expected_level >= 0 && *level != expected_level) || !scratch.mark(block)) {
    step_walk(scratch, operation, block, *level, expected_level);
  }
  return bytes + node_block::kHeaderSize;
}

template <typename Expand, typename Done>
void RTree::best_first(const char* operation, SearchScratch& scratch, Expand&& expand,
                       Done&& done) const {
  MinHeap& heap = scratch.heap;
  heap.used = 0;
  HeapItem item(dims);
  int block = root_block;
  int expected_level = -1;
  start_walk(scratch);
  for (;;) {
    int level = 0;
    int count = 0;
    const char* entry = walk_node(operation, block, expected_level, scratch, &level, &count);
    expand(entry, level, count);
    if (!heap.pop_min(item) || done(item.key)) break;
    block = item.ref;
    expected_level = item.level - 1;
  }
  heap.used = 0;
}

void RTree::nearest_object(const float* point, int* id) {
  release_root();
  nearest_object(point, id, *search_scratch);
}

void RTree::nearest_object(const float* point, int* id, SearchScratch& scratch) const {
  if (cache == nullptr) {
    nearest_on_mapping(point, id, scratch);
  } else {
    nearest_through_cache(point, id, scratch);
  }
}

// Both nearest searches give the answers of the plain best-first search:
// every child of each internal node it reaches pushed with its key, nodes
// popped until the queue is empty or its smallest key lies above the best
// distance found, an object taken only when strictly nearer than the best.
// They do less, and still find the same object, in a tree of proper
// rectangles whose parents bound their children (every tree built from a
// region file, as check_invariants verifies), so that no child's key is below
// its parent's:
//
// - A child whose key lies above the best distance can never be expanded,
//   so it is pushed with key +infinity. The queue's order of equal keys,
//   which decides between objects at the same distance in different nodes,
//   stays the plain search's: each comparison between such an item and a
//   live one (key not above the best, or NaN) comes out as before, and below such
//   an item the heap holds only such items, so a comparison of two of them
//   moves items among their own positions only. An +infinity item never
//   sifts up and stops a sift-down at once.
// - On the mapping the search stops at the first key not below the best
//   distance (no object below such a node is strictly nearer, and every
//   later key is as large), and so a child whose key equals the best counts
//   as one above it. So does a child whose key lies above the distance of
//   any one object (nearest_bound): every node whose key is not above the
//   answer's distance comes out of the queue before any other, and the
//   search ends with the answer's. Through a cache the search reads every
//   node that the plain one reads, in the same order, so that the cache's
//   page faults and evictions stay the same.
float RTree::nearest_bound(const float* point, SearchScratch& scratch) const {
  const int d = dims;
  const int entry_size = node_block::entry_size(d);
  const auto slots = static_cast<std::size_t>(max_entries_);
  std::vector<int>& path_blocks = scratch.path_blocks;
  std::fill(path_blocks.begin(), path_blocks.end(), -1);
  int block = root_block;
  int expected_level = -1;
  for (;;) {
    // A damaged node ends the descent; the search itself reports it if it
    // gets there.
    if (block < 0 || block >= file_->get_block_count()) return kHuge;
    const char* bytes = file_->block_data(block);
    const int level = node_block::read_level(bytes);
    const int count = node_block::read_entry_count(bytes);
    if (level < 0 || count <= 0 || count > max_entries_) return kHuge;
    if (expected_level >= 0 && level != expected_level) return kHuge;
    const auto at = static_cast<std::size_t>(level);
    if (path_blocks.size() <= at) {
      path_blocks.resize(at + 1, -1);
      scratch.path_keys.resize((at + 1) * slots);
    }
    const char* entry = bytes + node_block::kHeaderSize;
    float* const keys = scratch.path_keys.data() + at * slots;
    packed_keys(point, entry, count, d, keys);
    path_blocks[at] = block;
    float nearest = kHuge;
    int first = 0;
    for (int k = 0; k < count; ++k) {
      if (keys[k] < nearest) {
        nearest = keys[k];
        first = k;
      }
    }
    if (level == 0) return nearest;
    block = node_block::read_ref(entry + first * entry_size, d);
    expected_level = level - 1;
  }
}

void RTree::nearest_on_mapping(const float* point, int* id, SearchScratch& scratch) const {
  // The distance of an object, found by one descent: no node of key above it
  // is ever expanded. The descent keeps the keys of the nodes it reads.
  const float bound = nearest_bound(point, scratch);
  const int d = dims;
  const int entry_size = node_block::entry_size(d);
  const auto slots = static_cast<std::size_t>(max_entries_);
  if (scratch.keys.size() < slots) scratch.keys.resize(slots);
  SplitMinHeap& queue = scratch.queue;
  queue.clear();
  *id = -1;
  float best = kHuge;
  int block = root_block;
  int expected_level = -1;
  start_walk(scratch);
  for (;;) {
    int level = 0;
    int count = 0;
    const char* entry =
        walk_node("RTree::nearest_object", block, expected_level, scratch, &level, &count);
    const auto at = static_cast<std::size_t>(level);
    const float* keys = scratch.keys.data();
    if (at < scratch.path_blocks.size() && scratch.path_blocks[at] == block) {
      keys = scratch.path_keys.data() + at * slots;  // the same bytes: the same keys
    } else {
      packed_keys(point, entry, count, d, scratch.keys.data());
    }
    if (level == 0) {
      for (int k = 0; k < count; ++k) {
        if (keys[k] < best) {
          best = keys[k];
          *id = node_block::read_ref(entry + k * entry_size, d);
        }
      }
    } else {
      // The children that can never be expanded go in as +infinity, each
      // run of them at once before the next live child.
      int never = 0;
      for (int k = 0; k < count; ++k) {
        const float key = keys[k];
        if (key < best && key <= bound) {
          queue.push_never(never);
          never = 0;
          queue.push(key, node_block::read_ref(entry + k * entry_size, d), level);
        } else {
          ++never;
        }
      }
      queue.push_never(never);
    }
    float key = 0.0f;
    int ref = 0;
    int item_level = 0;
    if (!queue.pop_min(&key, &ref, &item_level) || key >= best) break;
    block = ref;
    expected_level = item_level - 1;
  }
  queue.clear();
}

void RTree::nearest_through_cache(const float* point, int* id, SearchScratch& scratch) const {
  constexpr float kNever = std::numeric_limits<float>::infinity();
  MinHeap& heap = scratch.heap;
  *id = -1;
  float best = kHuge;
  const int d = dims;
  const int entry_size = node_block::entry_size(d);
  const auto expand = [&](const char* entry, int level, int count) {
    const char* const end = entry + count * entry_size;
    if (level == 0) {
      for_each_key(point, entry, end, d, [&](const char* e, float dist) {
        if (dist < best) {
          *id = node_block::read_ref(e, d);
          best = dist;
        }
      });
    } else if (level == 1) {
      expand_ahead(point, id, &best, entry, count, scratch);
    } else {
      for_each_key(point, entry, end, d, [&](const char* e, float key) {
        heap.push(level, node_block::read_ref(e, d), !(key > best) ? key : kNever);
      });
    }
  };
  best_first("RTree::nearest_object", scratch, expand, [&](float key) { return key > best; });
}

// The expansion of a node of level 1 through a cache (see nearest_bound):
// the plain search pushes its children and pops the one of smallest key. When
// that key is below every other child's and every queued one (and not above
// the best), the popped child is known before the pushes: it is read and
// scanned first, in the plain search's order of reads, and the pushes then
// know the distance of one more object, so that a child whose key lies
// above it goes in with key +infinity. The child is then popped, as in the
// plain search, and counts as expanded.
void RTree::expand_ahead(const float* point, int* id, float* best, const char* entry, int count,
                         SearchScratch& scratch) const {
  constexpr float kNever = std::numeric_limits<float>::infinity();
  const int d = dims;
  const int entry_size = node_block::entry_size(d);
  MinHeap& heap = scratch.heap;
  std::vector<float>& keys = scratch.keys;
  std::vector<int>& refs = scratch.refs;
  if (keys.size() < static_cast<std::size_t>(count)) {
    keys.resize(static_cast<std::size_t>(count));
    refs.resize(static_cast<std::size_t>(count));
  }
  int k = 0;
  for_each_key(point, entry, entry + count * entry_size, d, [&](const char* e, float key) {
    refs[static_cast<std::size_t>(k)] = node_block::read_ref(e, d);
    keys[static_cast<std::size_t>(k++)] = key;
  });
  int first = -1;
  bool alone = false;
  bool nan = false;
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
    nan |= keys[i] != keys[i];
    if (first < 0 || keys[i] < keys[static_cast<std::size_t>(first)]) {
      first = static_cast<int>(i);
      alone = true;
    } else if (keys[i] == keys[static_cast<std::size_t>(first)]) {
      alone = false;
    }
  }
  const bool ahead = first >= 0 && !nan && alone &&
                     !(keys[static_cast<std::size_t>(first)] > *best) &&
                     (heap.used == 0 || keys[static_cast<std::size_t>(first)] < heap.items[0].key);
  if (ahead) {
    // The node's entries may lie in a cache slot that this read replaces:
    // from here on only keys and refs are used.
    int level = 0;
    int n = 0;
    const char* child = walk_node("RTree::nearest_object", refs[static_cast<std::size_t>(first)], 0,
                                  scratch, &level, &n);
    for_each_key(point, child, child + n * entry_size, d, [&](const char* e, float dist) {
      if (dist < *best) {
        *id = node_block::read_ref(e, d);
        *best = dist;
      }
    });
  }
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
    heap.push(1, refs[i], !(keys[i] > *best) ? keys[i] : kNever);
  }
  if (ahead) {
    HeapItem item;
    heap.pop_min(item);
    assert(item.ref == refs[static_cast<std::size_t>(first)]);
  }
}

void RTree::nearest_dominated(const float* point, int* id) {
  release_root();
  SearchScratch& scratch = *search_scratch;
  MinHeap& heap = scratch.heap;
  *id = -1;
  float best = kHuge;
  std::vector<float> box(2 * dims);
  for (int i = 0; i < dims; ++i) {
    box[2 * i] = 0.0f;
    box[2 * i + 1] = point[i];
  }
  std::vector<float> rect(2 * dims);
  std::vector<float> inside(2 * dims);
  const int entry_size = node_block::entry_size(dims);
  const auto expand = [&](const char* entry, int level, int count) {
    for (int k = 0; k < count; ++k, entry += entry_size) {
      node_block::read_rect(entry, dims, rect.data());
      if (level == 0) {
        bool dominated = true;
        for (int i = 0; i < dims; ++i) {
          if (rect[2 * i] > point[i]) dominated = false;
        }
        if (!dominated) continue;
        const float dist = min_dist(point, rect.data(), dims);
        if (dist < best) {
          *id = node_block::read_ref(entry, dims);
          best = dist;
        }
      } else {
        if (!mbr_intersection(dims, box.data(), rect.data(), inside.data())) continue;
        heap.push(level, node_block::read_ref(entry, dims), min_dist(point, inside.data(), dims));
      }
    }
  };
  best_first("RTree::nearest_dominated", scratch, expand, [&](float key) { return key > best; });
}

template <typename Found>
void RTree::range_walk(const float* rect, Found&& found) {
  release_root();
  SearchScratch& scratch = walk_;
  std::vector<PendingNode>& pending = scratch.pending;
  pending.clear();
  pending.push_back({root_block, -1});
  start_walk(scratch);
  const int d = dims;
  const int block_count = file_->get_block_count();
  const int ahead = std::min(kPrefetchBytes, file_->get_block_length());
  bool proper = true;
  for (int i = 0; i < d; ++i) proper = proper && rect[2 * i] <= rect[2 * i + 1];
  while (!pending.empty()) {
    const PendingNode next = pending.back();
    pending.pop_back();
    int level = 0;
    int count = 0;
    const char* entry =
        walk_node("RTree::range_search", next.block, next.level, scratch, &level, &count);
    if (level == 0) {
      found(entry, count, proper);
      continue;
    }
    // The children that meet the query, pushed last slot first so that they
    // are walked in slot order, each subtree before the next slot's: the
    // order of a depth-first walk, without keeping the node's bytes. Every
    // child is written, in slot order, and kept only when it meets the
    // query; the kept ones are then reversed, and their blocks in the mapping
    // fetched ahead while the walk goes on.
    const std::size_t first = pending.size();
    pending.resize(first + static_cast<std::size_t>(count));
    PendingNode* const out = pending.data() + first;
    int n = 0;
    const int child_level = level - 1;
    for_each_meets(rect, entry, count, d, proper, [&](const char* child, int meets) {
      out[n] = PendingNode{node_block::read_ref(child, d), child_level};
      n += meets;
    });
    std::reverse(out, out + n);
    pending.resize(first + static_cast<std::size_t>(n));
    if (cache == nullptr) {
      for (int k = 0; k < n; ++k) {
        const int block = out[k].block;
        if (block < 0 || block >= block_count) continue;  // walk_node reports it
        const char* bytes = file_->block_data(block);
        for (int line = 0; line < ahead; line += 64) __builtin_prefetch(bytes + line);
      }
    }
  }
}

void RTree::range_search(const float* rect, std::vector<int>* ids) {
  const int d = dims;
  range_walk(rect, [&](const char* entry, int count, bool proper) {
    // Every ref is written behind the ids found so far and the next one goes
    // behind it only when the entry meets the query: no branch on the test.
    const std::size_t first = ids->size();
    ids->resize(first + static_cast<std::size_t>(count));
    int* const out = ids->data() + first;
    int n = 0;
    for_each_meets(rect, entry, count, d, proper, [&](const char* e, int meets) {
      out[n] = node_block::read_ref(e, d);
      n += meets;
    });
    ids->resize(first + static_cast<std::size_t>(n));
  });
}

void RTree::range_search(const float* rect, LinList* result) {
  const int d = dims;
  const int entry_size = node_block::entry_size(d);
  range_walk(rect, [&](const char* entry, int count, bool proper) {
    for (int k = 0; k < count; ++k, entry += entry_size) {
      if (!packed_meets(rect, entry, d, proper)) continue;
      auto item = std::make_unique<ListItem>(d);
      item->ref = node_block::read_ref(entry, d);
      node_block::read_rect(entry, d, item->rect.data());
      result->prepend(std::move(item));
    }
  });
}

}  // namespace stsketch
