#include "signature/signature_index.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <numeric>

namespace stsketch {

namespace {

// A timestamp's records are sorted by counting (a pass over a counter per
// region) when they number at least 1 / kCountingSortDensity of the regions.
constexpr std::size_t kCountingSortDensity = 8;

// Sixteen bytes as one value, so that a union is a few wide operations
// (GCC and Clang vector types: SSE2 or NEON where the target has them).
using Wide = unsigned char __attribute__((vector_size(16)));

Wide load_wide(const unsigned char* at) {
  Wide v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

void store_wide(unsigned char* at, Wide v) { std::memcpy(at, &v, sizeof v); }

// Each union (`unite`) and whether uniting `in` would change `out` (`adds`).
// The wide loops take sixteen bytes a step with no branch per register; the
// rest byte by byte.
struct OrBytes {
  static Wide combine(Wide a, Wide b) { return a | b; }
  static void unite(unsigned char* out, const unsigned char* in, int bytes) {
    int i = 0;
    for (; i + 16 <= bytes; i += 16) store_wide(out + i, load_wide(out + i) | load_wide(in + i));
    for (; i < bytes; ++i) out[i] |= in[i];
  }
  static bool adds(const unsigned char* out, const unsigned char* in, int bytes) {
    int i = 0;
    Wide extra = {};
    for (; i + 16 <= bytes; i += 16) extra |= load_wide(in + i) & ~load_wide(out + i);
    unsigned char rest = 0;
    for (; i < bytes; ++i) rest |= static_cast<unsigned char>(in[i] & ~out[i]);
    std::uint64_t words[2];
    std::memcpy(words, &extra, sizeof words);
    return (words[0] | words[1] | rest) != 0;
  }
};

struct MaxBytes {
  static Wide combine(Wide a, Wide b) {
    const Wide larger = reinterpret_cast<Wide>(b > a);  // all ones where b > a
    return (a & ~larger) | (b & larger);
  }
  static void unite(unsigned char* out, const unsigned char* in, int bytes) {
    int i = 0;
    for (; i + 16 <= bytes; i += 16) {
      const Wide a = load_wide(out + i);
      const Wide b = load_wide(in + i);
      const Wide larger = reinterpret_cast<Wide>(b > a);  // all ones where b > a
      store_wide(out + i, (a & ~larger) | (b & larger));
    }
    for (; i < bytes; ++i) out[i] = std::max(out[i], in[i]);
  }
  static bool adds(const unsigned char* out, const unsigned char* in, int bytes) {
    int i = 0;
    Wide larger = {};
    for (; i + 16 <= bytes; i += 16) {
      larger |= reinterpret_cast<Wide>(load_wide(in + i) > load_wide(out + i));
    }
    bool rest = false;
    for (; i < bytes; ++i) rest = rest || in[i] > out[i];
    std::uint64_t words[2];
    std::memcpy(words, &larger, sizeof words);
    return rest || (words[0] | words[1]) != 0;
  }
};

// The register sketches' unions (sketch/sketch_family.h); whether one adds
// is told by uniting into a copy.
template <PayloadUnion kRule>
struct ByRule {
  static void unite(unsigned char* out, const unsigned char* in, int bytes) {
    unite_by_rule(kRule, out, in, bytes);
  }
  static bool adds(const unsigned char* out, const unsigned char* in, int bytes) {
    unsigned char small[256];
    std::vector<unsigned char> large;
    unsigned char* copy = small;
    if (bytes > static_cast<int>(sizeof small)) {
      large.resize(static_cast<std::size_t>(bytes));
      copy = large.data();
    }
    std::memcpy(copy, out, static_cast<std::size_t>(bytes));
    unite_by_rule(kRule, copy, in, bytes);
    return std::memcmp(copy, out, static_cast<std::size_t>(bytes)) != 0;
  }
};

int floor_log2(std::size_t v) {
  int k = 0;
  while ((std::size_t{2} << k) <= v) ++k;
  return k;
}

// The index range [*a, *b) of the timestamps t of `times` (ascending) with
// first <= t <= last in double precision; empty when first or last is NaN.
void interval_range(std::span<const std::int32_t> times, float first, float last, std::size_t* a,
                    std::size_t* b) {
  const auto low = static_cast<double>(first);
  const auto high = static_cast<double>(last);
  *a = static_cast<std::size_t>(
      std::partition_point(times.begin(), times.end(),
                           [low](std::int32_t t) { return !(low <= static_cast<double>(t)); }) -
      times.begin());
  *b = static_cast<std::size_t>(
      std::partition_point(times.begin(), times.end(),
                           [high](std::int32_t t) { return static_cast<double>(t) <= high; }) -
      times.begin());
  if (*b < *a) *b = *a;
}

// Unites into `out` the payloads [first, stop) of `bytes` each, as many
// Union::unite would: a payload of 16 to 64 bytes (a multiple of 16) is
// gathered in registers and stored once, the union being the same in any
// order.
template <typename Union, int kWords>
void unite_payloads_wide(const unsigned char* payloads, std::size_t first, std::size_t stop,
                         unsigned char* out) {
  constexpr std::size_t kStride = 16 * kWords;
  Wide sum[kWords];
  for (int w = 0; w < kWords; ++w) sum[w] = load_wide(out + 16 * w);
  for (std::size_t e = first; e < stop; ++e) {
    const unsigned char* in = payloads + e * kStride;
    for (int w = 0; w < kWords; ++w) sum[w] = Union::combine(sum[w], load_wide(in + 16 * w));
  }
  for (int w = 0; w < kWords; ++w) store_wide(out + 16 * w, sum[w]);
}

template <typename Union>
void unite_payloads(const unsigned char* payloads, std::size_t first, std::size_t stop, int bytes,
                    unsigned char* out) {
  if (first >= stop) return;
  if constexpr (requires(Wide v) { Union::combine(v, v); }) {
    switch (bytes) {
      case 16:
        return unite_payloads_wide<Union, 1>(payloads, first, stop, out);
      case 32:
        return unite_payloads_wide<Union, 2>(payloads, first, stop, out);
      case 48:
        return unite_payloads_wide<Union, 3>(payloads, first, stop, out);
      case 64:
        return unite_payloads_wide<Union, 4>(payloads, first, stop, out);
      default:
        break;
    }
  }
  const auto stride = static_cast<std::size_t>(bytes);
  for (std::size_t e = first; e < stop; ++e) Union::unite(out, payloads + e * stride, bytes);
}

// Unites into `out` the payloads of the entries [lo, hi) (one timestamp's)
// whose rank lies in one of `runs` (ascending, disjoint).
template <typename Union>
void unite_runs(const std::vector<RankRun>& runs, const std::int32_t* ranks,
                const unsigned char* payloads, std::size_t lo, std::size_t hi, int bytes,
                unsigned char* out) {
  for (const RankRun& run : runs) {
    lo = static_cast<std::size_t>(std::lower_bound(ranks + lo, ranks + hi, run.begin) - ranks);
    if (lo == hi) return;
    const auto stop =
        static_cast<std::size_t>(std::lower_bound(ranks + lo, ranks + hi, run.end) - ranks);
    unite_payloads<Union>(payloads, lo, stop, bytes, out);
    lo = stop;
  }
}

// Unites into `out` the payloads of the entries whose rank lies in one of
// `runs`, found through a block's row of the rank directory: the entries of
// ranks [b, e) are [row[b], row[e]).
template <typename Union>
void unite_runs(const std::vector<RankRun>& runs, const std::uint32_t* row,
                const unsigned char* payloads, int bytes, unsigned char* out) {
  for (const RankRun& run : runs) {
    unite_payloads<Union>(payloads, row[run.begin], row[run.end], bytes, out);
  }
}

}  // namespace

void SignatureIndex::Table::build_directory(int regions) {
  const std::size_t blocks = starts.size() - 1;
  const auto width = static_cast<std::size_t>(regions) + 1;
  // Only where it costs no more than a few words per entry.
  if (blocks * width > kDirectoryWords * std::max<std::size_t>(ranks.size(), 1)) return;
  directory.resize(blocks * width);
  for (std::size_t j = 0; j < blocks; ++j) {
    std::size_t e = starts[j];
    for (std::size_t r = 0; r < width; ++r) {
      while (e < starts[j + 1] && static_cast<std::size_t>(ranks[e]) < r) ++e;
      directory[j * width + r] = static_cast<std::uint32_t>(e);
    }
  }
}

template <typename Union>
void SignatureIndex::unite_block(std::size_t j, const std::vector<RankRun>& runs,
                                 unsigned char* out) const {
  if (!view_.directory.empty()) {
    const std::uint32_t* row =
        view_.directory.data() + j * (static_cast<std::size_t>(grid_.size()) + 1);
    unite_runs<Union>(runs, row, view_.payloads.data(), payload_bytes_, out);
  } else {
    unite_runs<Union>(runs, view_.ranks.data(), view_.payloads.data(), view_.starts[j],
                      view_.starts[j + 1], payload_bytes_, out);
  }
}

SignatureIndex::SignatureIndex(const RegionGrid& grid, const RecordColumns& records,
                               PayloadUnion how, bool aggregate, int max_span_levels)
    : grid_(grid), payload_bytes_(records.payload_bytes), how_(how) {
  assert(records.payload_bytes >= 1);
  assert(records.count < (std::size_t{1} << 32));
  // Group the records of each timestamp and sort each group by region rank,
  // then file position (which keeps the build deterministic): by counting
  // when the group is dense among the regions, else by comparison.
  Table& base = base_;
  const auto bytes = static_cast<std::size_t>(records.payload_bytes);
  base.ranks.reserve(records.count);
  base.payloads.reserve(records.count * bytes);
  const auto regions = static_cast<std::size_t>(grid.size());
  std::vector<std::uint32_t> order;   // record indexes of a group, sorted
  std::vector<std::uint32_t> counts;  // per rank, for the counting sort
  std::vector<std::uint64_t> keys;
  base.starts.push_back(0);
  for (std::size_t i = 0; i < records.count;) {
    const std::int32_t t = records.timestamps[i];
    assert(times_.empty() || t > times_.back());
    const std::size_t group = i;
    while (i < records.count && records.timestamps[i] == t) ++i;
    order.clear();
    if ((i - group) * kCountingSortDensity >= regions) {
      counts.assign(regions + 1, 0);
      for (std::size_t r = group; r < i; ++r) {
        const std::int32_t id = records.regions[r];
        if (id >= 0 && id < grid.size()) ++counts[static_cast<std::size_t>(grid.rank(id)) + 1];
      }
      for (std::size_t k = 1; k <= regions; ++k) counts[k] += counts[k - 1];
      order.resize(counts[regions]);
      for (std::size_t r = group; r < i; ++r) {
        const std::int32_t id = records.regions[r];
        if (id < 0 || id >= grid.size()) continue;
        order[counts[static_cast<std::size_t>(grid.rank(id))]++] = static_cast<std::uint32_t>(r);
      }
    } else {
      keys.clear();
      for (std::size_t r = group; r < i; ++r) {
        const std::int32_t id = records.regions[r];
        if (id < 0 || id >= grid.size()) continue;
        keys.push_back((static_cast<std::uint64_t>(grid.rank(id)) << 32) | r);
      }
      std::sort(keys.begin(), keys.end());
      for (const std::uint64_t key : keys) order.push_back(static_cast<std::uint32_t>(key));
    }
    if (order.empty()) continue;
    times_.push_back(t);
    for (const std::uint32_t r : order) {
      base.ranks.push_back(grid.rank(records.regions[r]));
      const std::size_t at = base.payloads.size();
      base.payloads.resize(at + bytes);
      std::memcpy(base.payloads.data() + at, records.payloads + r * bytes, bytes);
    }
    base.starts.push_back(base.ranks.size());
  }
  base.build_directory(grid.size());
  if (aggregate) {
    if (how_ == PayloadUnion::kOr) {
      build_aggregates<OrBytes>(max_span_levels);
    } else if (how_ == PayloadUnion::kMax) {
      build_aggregates<MaxBytes>(max_span_levels);
    } else if (how_ == PayloadUnion::kUllRegisters) {
      build_aggregates<ByRule<PayloadUnion::kUllRegisters>>(max_span_levels);
    } else {
      build_aggregates<ByRule<PayloadUnion::kEllRegisters>>(max_span_levels);
    }
  }
  view_.payload_bytes = payload_bytes_;
  view_.how = how_;
  view_.times = times_;
  view_.starts = base_.starts;
  view_.ranks = base_.ranks;
  view_.payloads = base_.payloads;
  view_.directory = base_.directory;
  view_.spans = {spans_.data(), spans_.size()};
  view_.span_start = span_start_;
  view_.span_levels = span_levels_;
  view_.slot = slot_;
  view_.aggregates = {aggregates_.data(), aggregates_.size()};
  view_.aggregated_nodes = aggregated_nodes_;
}

SignatureIndex::SignatureIndex(const RegionGrid& grid, const Parts& parts)
    : grid_(grid),
      payload_bytes_(parts.payload_bytes),
      how_(parts.how),
      span_levels_(parts.span_levels),
      aggregated_nodes_(parts.aggregated_nodes),
      view_(parts) {}

std::string SignatureIndex::check(const RegionGrid& grid, const Parts& parts) {
  if (parts.payload_bytes < 1 || parts.payload_bytes > (1 << 20)) return "bad payload size";
  const auto bytes = static_cast<std::size_t>(parts.payload_bytes);
  const std::size_t count = parts.times.size();
  for (std::size_t t = 1; t < count; ++t) {
    if (parts.times[t] <= parts.times[t - 1]) return "the timestamps are not ascending";
  }
  const std::size_t entries = parts.ranks.size();
  if (parts.starts.size() != count + 1 || parts.starts[0] != 0 || parts.starts[count] != entries) {
    return "the record table's blocks do not cover its entries";
  }
  const auto regions = static_cast<std::size_t>(grid.size());
  for (std::size_t j = 0; j < count; ++j) {
    if (parts.starts[j] > parts.starts[j + 1]) return "the record table's blocks overlap";
  }
  for (std::size_t j = 0; j < count; ++j) {
    for (std::uint64_t e = parts.starts[j]; e < parts.starts[j + 1]; ++e) {
      const std::int32_t r = parts.ranks[e];
      if (r < 0 || static_cast<std::size_t>(r) >= regions ||
          (e > parts.starts[j] && r < parts.ranks[e - 1])) {
        return "a record's region rank is out of range or out of order";
      }
    }
  }
  if (parts.payloads.size() / bytes != entries || parts.payloads.size() % bytes != 0) {
    return "the payloads do not match the records";
  }
  if (!parts.directory.empty()) {
    const std::size_t width = regions + 1;
    if (parts.directory.size() / width != count || parts.directory.size() % width != 0) {
      return "the rank directory has the wrong size";
    }
    for (std::size_t j = 0; j < count; ++j) {
      const std::uint32_t* row = parts.directory.data() + j * width;
      for (std::size_t r = 0; r < width; ++r) {
        if (row[r] < parts.starts[j] || row[r] > parts.starts[j + 1] ||
            (r > 0 && row[r] < row[r - 1])) {
          return "the rank directory points outside its block";
        }
      }
    }
  }
  // The span rows: for each level k in 1 .. span_levels that is stored,
  // count >> k rows from row span_start[k] on, the levels in ascending order.
  if (parts.span_start.empty()) {
    if (parts.span_levels != 0 || !parts.spans.empty()) return "span rows without levels";
  } else {
    if (parts.span_levels < 1 || parts.span_levels > 62 ||
        (std::uint64_t{1} << parts.span_levels) > count ||
        parts.span_start.size() != static_cast<std::size_t>(parts.span_levels) + 1 ||
        parts.span_start[0] != kAbsentLevel) {
      return "the span rows' levels are out of range";
    }
    std::uint64_t rows = 0;
    for (int k = 1; k <= parts.span_levels; ++k) {
      const std::uint64_t start = parts.span_start[static_cast<std::size_t>(k)];
      if (start == kAbsentLevel) continue;
      if (start != rows) return "a span level starts elsewhere";
      rows += count >> k;
    }
    const std::size_t row = regions * bytes;
    if (row == 0 || rows == 0 || parts.spans.size() / row != rows ||
        parts.spans.size() % row != 0) {
      return "the span rows have the wrong size";
    }
  }
  if (parts.aggregated_nodes < 0) return "a negative count of aggregated nodes";
  if (parts.slot.empty()) {
    if (parts.aggregated_nodes != 0 || !parts.aggregates.empty()) return "aggregates without slots";
  } else {
    if (parts.slot.size() != grid.nodes().size()) return "the node slots have the wrong size";
    for (const std::int32_t slot : parts.slot) {
      if (slot < -1 || slot >= parts.aggregated_nodes) return "a node slot is out of range";
    }
    const std::size_t table_bytes = table_entries(count) * bytes;
    if (table_bytes == 0 ||
        parts.aggregates.size() / table_bytes != static_cast<std::size_t>(parts.aggregated_nodes) ||
        parts.aggregates.size() % table_bytes != 0) {
      return "the node tables have the wrong size";
    }
  }
  return "";
}

std::size_t SignatureIndex::table_entries(std::size_t count) {
  if (count == 0) return 0;
  const int levels = floor_log2(count) + 1;
  return static_cast<std::size_t>(levels) * (count + 1) - ((std::size_t{1} << levels) - 1);
}

template <typename Union>
void SignatureIndex::build_spans(int max_levels, std::size_t budget) {
  const std::size_t count = times_.size();
  const auto row =
      static_cast<std::size_t>(grid_.size()) * static_cast<std::size_t>(payload_bytes_);
  span_levels_ = 0;
  span_start_.clear();
  if (count < 2 || row == 0) return;
  // The levels from the top (the longest blocks, the fewest rows) down, as
  // many as the budget allows.
  const int top = floor_log2(count);
  std::vector<bool> stored(static_cast<std::size_t>(top) + 1, false);
  std::size_t rows = 0;
  int levels = 0;
  for (int k = top; k >= 1 && levels < max_levels; --k) {
    const std::size_t level_rows = count >> k;
    if ((rows + level_rows) * row > budget) break;
    rows += level_rows;
    stored[static_cast<std::size_t>(k)] = true;
    ++levels;
  }
  if (levels == 0) return;
  span_levels_ = top;
  span_start_.assign(static_cast<std::size_t>(top) + 1, kAbsentLevel);
  spans_ = LargeBuffer(rows * row);
  const Table& base = base_;
  const auto bytes = static_cast<std::size_t>(payload_bytes_);
  std::size_t at = 0;
  // Level k's row j unites the block of timestamps [j 2^k, (j + 1) 2^k): from
  // the records for the lowest level stored, else from the two halves below.
  int below = 0;
  for (int k = 1; k <= top; ++k) {
    if (!stored[static_cast<std::size_t>(k)]) continue;
    span_start_[static_cast<std::size_t>(k)] = at;
    const std::size_t length = std::size_t{1} << k;
    for (std::size_t j = 0; j < (count >> k); ++j) {
      unsigned char* out = spans_.data() + (at + j) * row;
      if (below == k - 1 && below > 0) {
        const unsigned char* half =
            spans_.data() + span_start_[static_cast<std::size_t>(below)] * row;
        std::memcpy(out, half + 2 * j * row, row);
        Union::unite(out, half + (2 * j + 1) * row, static_cast<int>(row));
        continue;
      }
      for (std::size_t t = j * length; t < (j + 1) * length; ++t) {
        for (std::size_t e = base.starts[t]; e < base.starts[t + 1]; ++e) {
          Union::unite(out + static_cast<std::size_t>(base.ranks[e]) * bytes,
                       base.payloads.data() + e * bytes, payload_bytes_);
        }
      }
    }
    at += count >> k;
    below = k;
  }
  assert(at == rows);
}

template <typename Union>
void SignatureIndex::build_aggregates(int max_span_levels) {
  const auto bytes = static_cast<std::size_t>(payload_bytes_);

  // The nodes' tables over time, the largest nodes first, as many as fit in
  // as many bytes as the records' payloads.
  const std::span<const RegionGrid::Node> nodes = grid_.nodes();
  const std::size_t entries = table_entries(times_.size());
  if (entries == 0) return;
  const std::size_t table_bytes = entries * bytes;
  const std::size_t budget =
      std::max(kMinAggregateBudget, base_.payloads.size() / 100 * kNodeBudgetPercent);
  std::vector<int> order;
  for (int v = 0; v < static_cast<int>(nodes.size()); ++v) {
    if (nodes[v].end - nodes[v].begin >= kMinAggregateRegions) order.push_back(v);
  }
  std::stable_sort(order.begin(), order.end(), [&nodes](int a, int b) {
    return nodes[a].end - nodes[a].begin > nodes[b].end - nodes[b].begin;
  });
  const std::size_t fit = budget / table_bytes;
  if (order.size() > fit) order.resize(fit);
  // The span rows take what the node tables leave of the whole budget.
  const std::size_t whole =
      std::max(kMinAggregateBudget, kAggregateBudgetFactor * base_.payloads.size());
  build_spans<Union>(max_span_levels, whole - std::min(whole, order.size() * table_bytes));
  if (order.empty()) return;
  slot_.assign(nodes.size(), -1);
  aggregates_ = LargeBuffer(order.size() * table_bytes);
  aggregated_nodes_ = static_cast<int>(order.size());

  const Table& base = base_;
  const std::size_t count = times_.size();
  for (std::size_t s = 0; s < order.size(); ++s) {
    const RegionGrid::Node& node = nodes[order[s]];
    slot_[order[s]] = static_cast<int>(s);
    unsigned char* table = aggregates_.data() + s * table_bytes;
    const std::vector<RankRun> run = {{node.begin, node.end, -1}};
    for (std::size_t t = 0; t < count; ++t) {
      unite_runs<Union>(run, base.ranks.data(), base.payloads.data(), base.starts[t],
                        base.starts[t + 1], payload_bytes_, table + t * bytes);
    }
    // Level k from level k - 1: [i, i + 2^k) = [i, i + 2^(k-1)) ∪ [i + 2^(k-1), i + 2^k).
    std::size_t previous = 0;
    std::size_t current = count;
    for (std::size_t half = 1; 2 * half <= count; half *= 2) {
      const std::size_t length = count - 2 * half + 1;
      for (std::size_t i = 0; i < length; ++i) {
        unsigned char* entry = table + (current + i) * bytes;
        std::memcpy(entry, table + (previous + i) * bytes, bytes);
        Union::unite(entry, table + (previous + i + half) * bytes, payload_bytes_);
      }
      previous = current;
      current += length;
    }
    assert(current == entries);
  }
}

template <typename Union>
void SignatureIndex::unite_aggregated(const float query[4], std::size_t a, std::size_t b,
                                      unsigned char* out, std::vector<RankRun>* runs) const {
  const auto bytes = static_cast<std::size_t>(payload_bytes_);
  const std::span<const RegionGrid::Node> nodes = grid_.nodes();
  runs->clear();
  // A node's table gives its union over [a, b) as two entries of level k:
  // from a, and from b - 2^k (level k starts after the entries of levels
  // 0 .. k - 1).
  const int k = floor_log2(b - a);
  const std::size_t count = view_.times.size();
  const std::size_t level = static_cast<std::size_t>(k) * (count + 1) - ((std::size_t{1} << k) - 1);
  const std::size_t second = b - (std::size_t{1} << k);
  const std::size_t entries = table_entries(count);
  const auto table = [&](int node) {
    return view_.aggregates.data() +
           static_cast<std::size_t>(view_.slot[static_cast<std::size_t>(node)]) * entries * bytes;
  };
  const auto has_table = [&](int node) { return view_.slot[static_cast<std::size_t>(node)] >= 0; };

  // First the nodes with tables, from the root down: each that the query
  // meets whole joins the union with its two entries; below one it meets in
  // part the walk goes on while some child has a table. Where none has, the
  // node is left for later (`frontier`), with the node whose table it is
  // tested against (itself, or its parent); so is a node without a table
  // that the query meets whole.
  struct Frontier {
    int node;
    int tested;  // a node with a table holding every region of `node`
  };
  constexpr int kStack = 4 * 64;
  int stack[kStack];
  int parent[kStack];
  int depth = 0;
  // Found first, their entries asked for as they are found, read after the
  // walk (so that those cache misses overlap); kept from query to query.
  thread_local std::vector<int> whole;
  thread_local std::vector<Frontier> frontier;
  whole.clear();
  frontier.clear();
  const auto ask = [&](int node) {
    __builtin_prefetch(table(node) + (level + a) * bytes);
    __builtin_prefetch(table(node) + (level + second) * bytes);
  };
  if (!nodes.empty()) {
    stack[depth] = 0;
    parent[depth++] = -1;
  }
  while (depth > 0) {
    --depth;
    const int v = stack[depth];
    const int up = parent[depth];
    const RegionGrid::Node& node = nodes[static_cast<std::size_t>(v)];
    if (RegionGrid::misses(node, query)) continue;
    if (RegionGrid::meets_all(node, query)) {
      if (has_table(v)) {
        ask(v);
        whole.push_back(v);
      } else {
        frontier.push_back({v, up});
        if (up >= 0) ask(up);
      }
      continue;
    }
    bool deeper = false;
    if (has_table(v)) {
      for (int c = node.first_child; c < node.first_child + node.children; ++c) {
        deeper = deeper || has_table(c);
      }
    }
    if (!deeper || depth + node.children > kStack) {
      frontier.push_back({v, has_table(v) ? v : up});
      if (frontier.back().tested >= 0) ask(frontier.back().tested);
      continue;
    }
    // Children pushed last first, so that they are taken in rank order.
    for (int c = node.first_child + node.children - 1; c >= node.first_child; --c) {
      stack[depth] = c;
      parent[depth++] = v;
    }
  }
  for (const int v : whole) {
    Union::unite(out, table(v) + (level + a) * bytes, payload_bytes_);
    Union::unite(out, table(v) + (level + second) * bytes, payload_bytes_);
  }
  // Then each node left: a node whose union over the interval adds nothing
  // to the union of the whole nodes gathered so far adds nothing to the
  // query's union either, for any part of it (the unions are joins: if
  // U ∪ S = U and X ⊆ S then U ∪ X = U). Such a node is skipped; the regions
  // of the others are selected one by one.
  // Each node that may add is united at once, so that the tests after it
  // see a larger union.
  const auto unite_selected = [&] {
    std::size_t kept = 0;
    for (const RankRun& run : *runs) {
      if (kept > 0 && (*runs)[kept - 1].end == run.begin) {
        (*runs)[kept - 1].end = run.end;
      } else {
        (*runs)[kept++] = {run.begin, run.end, -1};
      }
    }
    runs->resize(kept);
    if (kept > 0) unite_over<Union>(a, b, *runs, out);
    runs->clear();
  };
  for (const Frontier& f : frontier) {
    if (f.tested >= 0) {
      const unsigned char* entry = table(f.tested);
      if (!Union::adds(out, entry + (level + a) * bytes, payload_bytes_) &&
          !Union::adds(out, entry + (level + second) * bytes, payload_bytes_)) {
        continue;
      }
    }
    grid_.select_below(f.node, query, runs);
    unite_selected();
  }
  grid_.select_loose(query, runs);
  unite_selected();
}

template <typename Union>
void SignatureIndex::unite_as(const float query[4], float first, float last, std::size_t from,
                              std::size_t to, unsigned char* out,
                              std::vector<RankRun>* runs) const {
  const auto bytes = static_cast<std::size_t>(payload_bytes_);
  std::fill_n(out, bytes, 0);
  std::size_t a;
  std::size_t b;
  interval_range(view_.times, first, last, &a, &b);
  a = std::max(a, from);
  b = std::min(b, to);
  if (a >= b) return;
  if (!view_.slot.empty()) {
    unite_aggregated<Union>(query, a, b, out, runs);
    return;
  }
  grid_.select(query, runs);
  if (!runs->empty()) unite_over<Union>(a, b, *runs, out);
}

template <typename Union>
void SignatureIndex::unite_over(std::size_t a, std::size_t b, const std::vector<RankRun>& runs,
                                unsigned char* out) const {
  const auto bytes = static_cast<std::size_t>(payload_bytes_);
  if (view_.span_start.empty() || b - a == 1) {
    for (; a < b; ++a) unite_block<Union>(a, runs, out);
    return;
  }
  // [a, b) as aligned blocks, the longest stored that fit at each step
  // (level 0: one timestamp through the record table).
  const std::size_t row = static_cast<std::size_t>(grid_.size()) * bytes;
  const int top = view_.span_levels;
  struct Piece {
    const unsigned char* row;  // nullptr: timestamp `at` through the records
    std::size_t at;
  };
  Piece pieces[192];
  int count = 0;
  for (std::size_t at = a; at < b;) {
    int k = std::min(top, std::countr_zero(at | (std::size_t{1} << top)));
    while (k > 0 && (view_.span_start[static_cast<std::size_t>(k)] == kAbsentLevel ||
                     at + (std::size_t{1} << k) > b)) {
      --k;
    }
    if (count == 192) {
      // More pieces than the buffer holds (few levels stored): in turn.
      for (int i = 0; i < count; ++i) unite_piece<Union>(pieces[i].row, pieces[i].at, runs, out);
      count = 0;
    }
    if (k == 0) {
      pieces[count++] = {nullptr, at};
      ++at;
    } else {
      pieces[count++] = {
          view_.spans.data() + (view_.span_start[static_cast<std::size_t>(k)] + (at >> k)) * row,
          0};
      at += std::size_t{1} << k;
    }
  }
  // The stretches lie far apart in a large table: ask for their first bytes
  // before uniting any, so that those cache misses overlap.
  const auto width = static_cast<std::size_t>(grid_.size()) + 1;
  for (int i = 0; i < count; ++i) {
    if (pieces[i].row == nullptr) {
      if (view_.directory.empty()) continue;
      const std::uint32_t* entries = view_.directory.data() + pieces[i].at * width;
      for (const RankRun& run : runs) __builtin_prefetch(entries + run.begin);
      continue;
    }
    for (const RankRun& run : runs) {
      __builtin_prefetch(pieces[i].row + static_cast<std::size_t>(run.begin) * bytes);
    }
  }
  for (int i = 0; i < count; ++i) unite_piece<Union>(pieces[i].row, pieces[i].at, runs, out);
}

template <typename Union>
void SignatureIndex::unite_piece(const unsigned char* row, std::size_t at,
                                 const std::vector<RankRun>& runs, unsigned char* out) const {
  if (row == nullptr) {
    unite_block<Union>(at, runs, out);
    return;
  }
  // A span row holds a payload per rank.
  for (const RankRun& run : runs) {
    unite_payloads<Union>(row, static_cast<std::size_t>(run.begin),
                          static_cast<std::size_t>(run.end), payload_bytes_, out);
  }
}

void SignatureIndex::unite(const float query[4], float first, float last, unsigned char* out,
                           std::vector<RankRun>* runs) const {
  unite(query, first, last, 0, view_.times.size(), out, runs);
}

void SignatureIndex::unite(const float query[4], float first, float last, std::size_t from,
                           std::size_t to, unsigned char* out, std::vector<RankRun>* runs) const {
  if (how_ == PayloadUnion::kOr) {
    unite_as<OrBytes>(query, first, last, from, to, out, runs);
  } else if (how_ == PayloadUnion::kMax) {
    unite_as<MaxBytes>(query, first, last, from, to, out, runs);
  } else if (how_ == PayloadUnion::kUllRegisters) {
    unite_as<ByRule<PayloadUnion::kUllRegisters>>(query, first, last, from, to, out, runs);
  } else {
    unite_as<ByRule<PayloadUnion::kEllRegisters>>(query, first, last, from, to, out, runs);
  }
}

void SignatureIndex::share(int part, int parts, std::size_t* from, std::size_t* to) const {
  const std::span<const std::uint64_t> starts = view_.starts;
  const std::size_t count = view_.times.size();
  const std::uint64_t entries = starts.empty() ? 0 : starts[count];
  // The first block whose start reaches the share's first record; the last
  // share ends at the last timestamp, so every timestamp is in one share.
  const auto cut = [&](int k) -> std::size_t {
    if (k <= 0) return 0;
    if (k >= parts) return count;
    const auto target = static_cast<std::uint64_t>(static_cast<long double>(entries) * k / parts);
    return static_cast<std::size_t>(
        std::lower_bound(starts.begin(), starts.begin() + static_cast<std::ptrdiff_t>(count),
                         target) -
        starts.begin());
  };
  *from = cut(part);
  *to = std::max(*from, cut(part + 1));
}

std::size_t SignatureIndex::aggregate_bytes() const {
  return view_.aggregates.size() + view_.slot.size() * sizeof(std::int32_t) + view_.spans.size() +
         view_.span_start.size() * sizeof(std::uint64_t);
}

std::size_t SignatureIndex::bytes() const {
  return view_.times.size() * sizeof(std::int32_t) + view_.starts.size() * sizeof(std::uint64_t) +
         view_.ranks.size() * sizeof(std::int32_t) + view_.payloads.size() +
         view_.directory.size() * sizeof(std::uint32_t) + aggregate_bytes();
}

}  // namespace stsketch
