#include "signature/signature_index.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <numeric>

namespace stsketch {

namespace {

// The aggregates may take at most as many bytes as the records' payloads, and
// at least this many when those are fewer.
constexpr std::size_t kMinAggregateBudget = std::size_t{1} << 20;

struct OrBytes {
  static void unite(unsigned char* out, const unsigned char* in, int bytes) {
    int i = 0;
    for (; i + 8 <= bytes; i += 8) {
      std::uint64_t a;
      std::uint64_t b;
      std::memcpy(&a, out + i, 8);
      std::memcpy(&b, in + i, 8);
      a |= b;
      std::memcpy(out + i, &a, 8);
    }
    for (; i < bytes; ++i) out[i] |= in[i];
  }
};

struct MaxBytes {
  static void unite(unsigned char* out, const unsigned char* in, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = std::max(out[i], in[i]);
  }
};

int floor_log2(std::size_t v) {
  int k = 0;
  while ((std::size_t{2} << k) <= v) ++k;
  return k;
}

// The index range [*a, *b) of the timestamps t of `times` (ascending) with
// first <= t <= last in double precision; empty when first or last is NaN.
void interval_range(const std::vector<std::int32_t>& times, float first, float last, std::size_t* a,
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

// Unites into `out` the payloads of the entries [lo, hi) (one timestamp's)
// whose rank lies in one of `runs` (ascending, disjoint).
template <typename Union>
void unite_runs(const std::vector<RankRun>& runs, const std::int32_t* ranks,
                const unsigned char* payloads, std::size_t lo, std::size_t hi, int bytes,
                unsigned char* out) {
  const auto stride = static_cast<std::size_t>(bytes);
  for (const RankRun& run : runs) {
    lo = static_cast<std::size_t>(std::lower_bound(ranks + lo, ranks + hi, run.begin) - ranks);
    if (lo == hi) return;
    const auto stop =
        static_cast<std::size_t>(std::lower_bound(ranks + lo, ranks + hi, run.end) - ranks);
    for (; lo < stop; ++lo) Union::unite(out, payloads + lo * stride, bytes);
  }
}

template <typename Union>
void unite_with(const RegionGrid& grid, const std::vector<std::int32_t>& times,
                const std::vector<std::size_t>& starts, const std::vector<std::int32_t>& ranks,
                const std::vector<unsigned char>& payloads, const std::vector<int>& slot,
                const unsigned char* aggregates, std::size_t entries, int payload_bytes,
                const float query[4], float first, float last, unsigned char* out,
                std::vector<RankRun>* runs) {
  const auto bytes = static_cast<std::size_t>(payload_bytes);
  std::fill_n(out, bytes, 0);
  std::size_t a;
  std::size_t b;
  interval_range(times, first, last, &a, &b);
  if (a == b) return;
  grid.select(query, runs);
  if (!slot.empty()) {
    // Nodes with a table contribute two of its entries; the other runs are
    // kept, joined where adjacent, for the lookups below.
    const int k = floor_log2(b - a);
    const std::size_t count = times.size();
    // Level k starts after the entries of levels 0 .. k - 1.
    const std::size_t level =
        static_cast<std::size_t>(k) * (count + 1) - ((std::size_t{1} << k) - 1);
    const std::size_t second = b - (std::size_t{1} << k);
    std::size_t kept = 0;
    for (const RankRun& run : *runs) {
      if (run.node >= 0 && slot[run.node] >= 0) {
        const unsigned char* table =
            aggregates + static_cast<std::size_t>(slot[run.node]) * entries * bytes;
        Union::unite(out, table + (level + a) * bytes, payload_bytes);
        Union::unite(out, table + (level + second) * bytes, payload_bytes);
        continue;
      }
      if (kept > 0 && (*runs)[kept - 1].end == run.begin) {
        (*runs)[kept - 1].end = run.end;
      } else {
        (*runs)[kept++] = {run.begin, run.end, -1};
      }
    }
    runs->resize(kept);
  }
  if (runs->empty()) return;
  for (std::size_t t = a; t < b; ++t) {
    unite_runs<Union>(*runs, ranks.data(), payloads.data(), starts[t], starts[t + 1], payload_bytes,
                      out);
  }
}

}  // namespace

SignatureIndex::SignatureIndex(const RegionGrid& grid, const RecordColumns& records,
                               PayloadUnion how, bool aggregate)
    : grid_(grid), payload_bytes_(records.payload_bytes), how_(how) {
  assert(records.payload_bytes >= 1);
  assert(records.count < (std::size_t{1} << 32));
  // Group the records of each timestamp and sort each group by region rank
  // (then file position, which keeps the build deterministic).
  std::vector<std::uint64_t> keys;
  starts_.push_back(0);
  for (std::size_t i = 0; i < records.count;) {
    const std::int32_t t = records.timestamps[i];
    assert(times_.empty() || t > times_.back());
    keys.clear();
    for (; i < records.count && records.timestamps[i] == t; ++i) {
      const std::int32_t id = records.regions[i];
      if (id < 0 || id >= grid.size()) continue;
      keys.push_back((static_cast<std::uint64_t>(grid.rank(id)) << 32) | i);
    }
    if (keys.empty()) continue;
    std::sort(keys.begin(), keys.end());
    times_.push_back(t);
    const auto bytes = static_cast<std::size_t>(records.payload_bytes);
    for (const std::uint64_t key : keys) {
      ranks_.push_back(static_cast<std::int32_t>(key >> 32));
      const unsigned char* payload = records.payloads + (key & 0xFFFFFFFFu) * bytes;
      payloads_.insert(payloads_.end(), payload, payload + bytes);
    }
    starts_.push_back(ranks_.size());
  }
  if (aggregate) build_aggregates();
}

std::size_t SignatureIndex::table_entries() const {
  const std::size_t count = times_.size();
  if (count == 0) return 0;
  const int levels = floor_log2(count) + 1;
  return static_cast<std::size_t>(levels) * (count + 1) - ((std::size_t{1} << levels) - 1);
}

void SignatureIndex::build_aggregates() {
  const std::vector<RegionGrid::Node>& nodes = grid_.nodes();
  const std::size_t entries = table_entries();
  const auto bytes = static_cast<std::size_t>(payload_bytes_);
  if (entries == 0) return;
  const std::size_t table_bytes = entries * bytes;
  const std::size_t budget = std::max(kMinAggregateBudget, payloads_.size());

  // The largest nodes first, as many as the budget allows.
  std::vector<int> order;
  for (int v = 0; v < static_cast<int>(nodes.size()); ++v) {
    if (nodes[v].end - nodes[v].begin >= kMinAggregateRegions) order.push_back(v);
  }
  std::stable_sort(order.begin(), order.end(), [&nodes](int a, int b) {
    return nodes[a].end - nodes[a].begin > nodes[b].end - nodes[b].begin;
  });
  const std::size_t fit = budget / table_bytes;
  if (order.size() > fit) order.resize(fit);
  if (order.empty()) return;
  slot_.assign(nodes.size(), -1);
  aggregates_.assign(order.size() * table_bytes, 0);
  aggregated_nodes_ = static_cast<int>(order.size());

  const std::size_t count = times_.size();
  for (std::size_t s = 0; s < order.size(); ++s) {
    const RegionGrid::Node& node = nodes[order[s]];
    slot_[order[s]] = static_cast<int>(s);
    unsigned char* table = aggregates_.data() + s * table_bytes;
    const std::vector<RankRun> run = {{node.begin, node.end, -1}};
    for (std::size_t t = 0; t < count; ++t) {
      if (how_ == PayloadUnion::kOr) {
        unite_runs<OrBytes>(run, ranks_.data(), payloads_.data(), starts_[t], starts_[t + 1],
                            payload_bytes_, table + t * bytes);
      } else {
        unite_runs<MaxBytes>(run, ranks_.data(), payloads_.data(), starts_[t], starts_[t + 1],
                             payload_bytes_, table + t * bytes);
      }
    }
    // Level k from level k - 1: [i, i + 2^k) = [i, i + 2^(k-1)) ∪ [i + 2^(k-1), i + 2^k).
    std::size_t previous = 0;
    std::size_t current = count;
    for (std::size_t half = 1; 2 * half <= count; half *= 2) {
      const std::size_t length = count - 2 * half + 1;
      for (std::size_t i = 0; i < length; ++i) {
        unsigned char* entry = table + (current + i) * bytes;
        std::memcpy(entry, table + (previous + i) * bytes, bytes);
        if (how_ == PayloadUnion::kOr) {
          OrBytes::unite(entry, table + (previous + i + half) * bytes, payload_bytes_);
        } else {
          MaxBytes::unite(entry, table + (previous + i + half) * bytes, payload_bytes_);
        }
      }
      previous = current;
      current += length;
    }
    assert(current == entries);
  }
}

void SignatureIndex::unite(const float query[4], float first, float last, unsigned char* out,
                           std::vector<RankRun>* runs) const {
  const std::size_t entries = table_entries();
  if (how_ == PayloadUnion::kOr) {
    unite_with<OrBytes>(grid_, times_, starts_, ranks_, payloads_, slot_, aggregates_.data(),
                        entries, payload_bytes_, query, first, last, out, runs);
  } else {
    unite_with<MaxBytes>(grid_, times_, starts_, ranks_, payloads_, slot_, aggregates_.data(),
                         entries, payload_bytes_, query, first, last, out, runs);
  }
}

std::size_t SignatureIndex::bytes() const {
  return times_.size() * sizeof(std::int32_t) + starts_.size() * sizeof(std::size_t) +
         ranks_.size() * sizeof(std::int32_t) + payloads_.size() + slot_.size() * sizeof(int) +
         aggregates_.size();
}

}  // namespace stsketch
