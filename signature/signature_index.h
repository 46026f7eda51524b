#pragma once

// An index over the records of a sketch file sorted by timestamp — the
// signature file, or any file of (timestamp, region) records with a payload of
// fixed length — that answers a (rectangle, interval) query by uniting
// exactly the records of the regions meeting the rectangle at the timestamps
// of the interval, instead of scanning the file.
//
// The interface for a sketch that plugs in:
//   - its records as columns (RecordColumns): per record a timestamp, a region
//     id and `payload_bytes` bytes of payload, in file order with timestamps
//     never decreasing (the index copies what it needs);
//   - how two payloads unite (PayloadUnion, the sketch table's union rule,
//     sketch/sketch_family.h): bitwise OR for Flajolet–Martin signatures,
//     bytewise maximum of unsigned bytes for registers (e.g. HyperLogLog),
//     the register unions of UltraLogLog and ExaLogLog registers. All are
//     commutative, associative and idempotent, and the
//     all-zero payload unites with anything to that thing; the index relies
//     on nothing else, so it may unite records in any order, twice, or
//     through precomputed unions;
//   - SignatureIndex::unite then gives the union of the payloads of the
//     records whose region meets the query (RegionTable::meeting's rule) and
//     whose timestamp t satisfies first <= t <= last (compared in double
//     precision), all zeros when none does. That is the union the scan of the
//     whole file forms, to the bit, so any estimate computed from it is the
//     scan's.
//
// Layout: the distinct timestamps in ascending order, and per timestamp the
// table of its records sorted by region rank (RegionGrid): the ranks, and the
// payloads in the same order, so that the regions of a grid node, which hold
// consecutive ranks, have their payloads side by side. Records whose region
// id lies outside the region table are left out: no query meets them.
//
// Aggregates (optional), within the records' payload bytes all told, so that
// the whole index stays within about twice the signature file: for the grid
// nodes holding the most regions, and per distinct timestamp, the union of
// the records of the node's regions; over them a sparse table of unions over
// runs of 2^k consecutive timestamps, so that a node all of whose regions
// meet the query contributes two table entries for the whole interval (these
// tables take at most kNodeBudgetPercent of the payload bytes). For the other
// regions, the span rows: per aligned block of 2^k timestamps [j 2^k,
// (j + 1) 2^k) a row holding every region rank's union over the block, ranks
// in order, so that a run of ranks meeting the query costs one contiguous
// stretch per block. The rows are dense (a region without records has
// zeros); the levels are kept from the longest blocks down as far as the rest
// of the budget allows. An interval is then walked as the longest kept blocks
// that fit, and single timestamps through the record table where none does.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/large_buffer.h"
#include "signature/region_grid.h"
#include "sketch/sketch_family.h"

namespace stsketch {

// Records in columns; record i has timestamps[i], regions[i] and the payload
// bytes [payloads + i * payload_bytes, + payload_bytes).
struct RecordColumns {
  const std::int32_t* timestamps;
  const std::int32_t* regions;
  const unsigned char* payloads;
  std::size_t count;
  int payload_bytes;
};

class SignatureIndex {
 public:
  // Nodes with fewer regions get no aggregate: they would cost a table as
  // large as a big node's to save only a few lookups per timestamp.
  static constexpr int kMinAggregateRegions = 16;
  // Bytes the node aggregates and the span rows may take at least.
  static constexpr std::size_t kMinAggregateBudget = std::size_t{1} << 20;

  // The aggregates (the node tables and the span rows) take at most this many
  // times the records' payload bytes (at least kMinAggregateBudget bytes), so
  // that the whole index stays within twice the signature file; the node
  // tables at most kNodeBudgetPercent of the payload bytes, the span rows the
  // rest.
  static constexpr std::size_t kAggregateBudgetFactor = 1;
  static constexpr std::size_t kNodeBudgetPercent = 50;
  // span_start's mark of a level without rows.
  static constexpr std::uint64_t kAbsentLevel = ~std::uint64_t{0};

  // The index's arrays and shape, as an index file holds them
  // (signature/index_file.h); the names are those of the members below.
  struct Parts {
    int payload_bytes = 0;
    PayloadUnion how = PayloadUnion::kOr;
    std::span<const std::int32_t> times;
    std::span<const std::uint64_t> starts;
    std::span<const std::int32_t> ranks;
    std::span<const unsigned char> payloads;
    std::span<const std::uint32_t> directory;
    std::span<const unsigned char> spans;
    std::span<const std::uint64_t> span_start;
    int span_levels = 0;
    std::span<const std::int32_t> slot;
    std::span<const unsigned char> aggregates;
    int aggregated_nodes = 0;
  };

  // Builds the index of `records` for the regions of `grid`. REQUIRES:
  // timestamps never decrease, count < 2^32, payload_bytes >= 1; `grid`
  // outlives the index. `max_span_levels` caps the span rows' levels kept
  // below what the budget allows (for tests: 0 leaves them out, 1 keeps the
  // longest blocks only).
  SignatureIndex(const RegionGrid& grid, const RecordColumns& records, PayloadUnion how,
                 bool aggregate, int max_span_levels = 64);

  // An index over arrays it does not own (a mapped index file), which must
  // outlive it, as must `grid`. REQUIRES: check(grid, parts) is empty.
  SignatureIndex(const RegionGrid& grid, const Parts& parts);
  SignatureIndex(const SignatureIndex&) = delete;
  SignatureIndex& operator=(const SignatureIndex&) = delete;

  // Empty when `parts` describe an index over `grid` that unite() can read
  // safely (every size, start, rank, directory entry and slot in range);
  // otherwise what is wrong, in a few words.
  static std::string check(const RegionGrid& grid, const Parts& parts);
  Parts parts() const { return view_; }

  int payload_bytes() const { return payload_bytes_; }
  bool has_aggregates() const { return !view_.slot.empty() || view_.span_levels > 0; }

  // Writes to `out` (payload_bytes bytes) the union of the records that match
  // the query (x-low, x-high, y-low, y-high) over the timestamps
  // [first, last]. `runs` is scratch space, so that threads can query one
  // index, each with its own.
  void unite(const float query[4], float first, float last, unsigned char* out,
             std::vector<RankRun>* runs) const;
  // The same over the distinct timestamps [from, to) only (indexes into
  // them, as share() gives them): a query's union is the union of its unions
  // over shares that cover the timestamps, and each reads only the record
  // tables, directory rows, span rows and node table entries of its share.
  void unite(const float query[4], float first, float last, std::size_t from, std::size_t to,
             unsigned char* out, std::vector<RankRun>* runs) const;
  // Share `part` of `parts` (0 <= part < parts) of the distinct timestamps,
  // as [*from, *to): cut where the records before reach records * part /
  // parts, so that the shares hold about as many records each and cover
  // every timestamp. Reads only a few entries of the block starts.
  void share(int part, int parts, std::size_t* from, std::size_t* to) const;

  // The index's own memory (the record tables, their payloads and the
  // aggregates; not the grid), and the aggregates' part of it.
  std::size_t bytes() const;
  std::size_t aggregate_bytes() const;
  int aggregated_nodes() const { return aggregated_nodes_; }

 private:
  // Entries sorted by region rank within each block of timestamps: block j
  // holds entries [starts[j], starts[j + 1]), each a rank and its payload.
  //
  // The rank directory, when it is small enough (at most kDirectoryWords
  // words per entry): per block a row of regions + 1 entry indexes, row[r]
  // the first entry of the block with rank >= r, so that a run of ranks is
  // found with two reads instead of two searches.
  struct Table {
    std::vector<std::uint64_t> starts;
    std::vector<std::int32_t> ranks;
    std::vector<unsigned char> payloads;  // payload_bytes_ per entry
    std::vector<std::uint32_t> directory;
    void build_directory(int regions);
  };
  static constexpr std::size_t kDirectoryWords = 4;

  template <typename Union>
  void unite_block(std::size_t j, const std::vector<RankRun>& runs, unsigned char* out) const;

  template <typename Union>
  void unite_as(const float query[4], float first, float last, std::size_t from, std::size_t to,
                unsigned char* out, std::vector<RankRun>* runs) const;
  // The aggregated path of unite_as over the timestamps [a, b) (a < b): the
  // node tables' entries, then the runs of ranks that may add to them through
  // unite_over.
  template <typename Union>
  void unite_aggregated(const float query[4], std::size_t a, std::size_t b, unsigned char* out,
                        std::vector<RankRun>* runs) const;
  // Unites into `out` the records of the ranks of `runs` (ascending,
  // disjoint) over the timestamps [a, b) (a < b): through the span rows where
  // they are kept, else a timestamp at a time.
  template <typename Union>
  void unite_over(std::size_t a, std::size_t b, const std::vector<RankRun>& runs,
                  unsigned char* out) const;
  template <typename Union>
  void build_aggregates(int max_span_levels);
  template <typename Union>
  void build_spans(int max_levels, std::size_t budget);
  template <typename Union>
  void unite_piece(const unsigned char* row, std::size_t at, const std::vector<RankRun>& runs,
                   unsigned char* out) const;
  // Entries of a node's table over `count` timestamps.
  static std::size_t table_entries(std::size_t count);

  const RegionGrid& grid_;
  int payload_bytes_;
  PayloadUnion how_;
  std::vector<std::int32_t> times_;  // distinct timestamps, ascending
  // One block per distinct timestamp: the records themselves.
  Table base_;
  // With aggregates, the span rows: for the levels k in 1 .. span_levels_
  // (floor(log2 of the timestamps)) that the budget allows, row (k, j) holds
  // per region rank, in rank order, the union of its records at timestamps
  // [j 2^k, (j + 1) 2^k) (indexes into times_; all zeros without any). Level
  // k's times_.size() >> k rows start at row span_start_[k], or it has none
  // (kAbsentLevel); span_start_[0] is kAbsentLevel (the record table).
  LargeBuffer spans_;
  std::vector<std::uint64_t> span_start_;
  int span_levels_ = 0;
  // Per grid node, its aggregate table's slot or -1. Slot s holds
  // table_entries() payloads: level k (runs of 2^k timestamps) has
  // times_.size() - 2^k + 1 entries, entry i the union over times_[i .. i + 2^k).
  std::vector<std::int32_t> slot_;
  LargeBuffer aggregates_;
  int aggregated_nodes_ = 0;
  // What the queries read: the members above, or borrowed arrays.
  Parts view_;
};

}  // namespace stsketch
