#include "signature/signature_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include "signature/index_test_support.h"
#include "signature/query_union.h"
#include "signature/raw_io.h"
#include "signature/region_grid.h"
#include "signature/signature_file.h"
#include "signature/signature_set.h"
#include "sketch/register_sketch.h"
#include "sketch/ull.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

using namespace index_test;

// Spreads the runs of select() out to one flag per region id, the form RegionTable::meeting
// returns. Runs are ranges of ranks, so region() turns each rank back into an id. The runs
// themselves are checked on the way, which the flags alone would not show: a rank selected twice
// sets the same flag.
std::vector<unsigned char> selected_flags(const RegionGrid& grid, const float* query) {
  std::vector<RankRun> runs;
  grid.select(query, &runs);
  std::vector<unsigned char> flags(static_cast<std::size_t>(grid.size()));
  int previous_end = 0;
  for (const RankRun& run : runs) {
    // A run may begin where the last one ended: [0, 4) then [4, 9) passes, [0, 4) then [3, 9) does
    // not.
    EXPECT_LE(previous_end, run.begin);  // ascending and disjoint
    previous_end = run.end;
    // A run that names a node must span exactly that node's ranks, or anything kept for the node
    // would stand for other regions than the run. A negative node names none, so there is nothing
    // to compare.
    if (run.node >= 0) {
      EXPECT_EQ(run.begin, grid.nodes()[run.node].begin);
      EXPECT_EQ(run.end, grid.nodes()[run.node].end);
    }
    for (int r = run.begin; r < run.end; ++r) flags[grid.region(r)] = 1;
  }
  return flags;
}

TEST(RegionGridTest, SelectsExactlyTheMeetingRegions) {
  // The seed changes with the count, so the small tables are not just the first regions of the
  // large one.
  for (const int count : {0, 1, 3, 50, 2000}) {
    const RegionTable regions(lattice_regions(count, 7 + count));
    const RegionGrid grid(regions);
    ASSERT_EQ(grid.size(), count);
    // Ranks are an order of the grid's own; rank() and region() must undo each other for each id,
    // or flags would land on the wrong regions.
    for (int id = 0; id < count; ++id) ASSERT_EQ(grid.region(grid.rank(id)), id);
    for (const std::vector<float>& q : test_queries(11)) {
      EXPECT_EQ(selected_flags(grid, q.data()), regions.meeting(q.data()))
          << count << ": " << q[0] << " " << q[1] << " " << q[2] << " " << q[3];
    }
  }
}

TEST(RegionGridTest, WholeNodesStandForTheirRegions) {
  // 32 × 32 unit cells: a query over the middle covers whole subtrees.
  std::vector<float> bounds;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const float r[4] = {static_cast<float>(x), x + 1.0f, static_cast<float>(y), y + 1.0f};
      bounds.insert(bounds.end(), r, r + 4);
    }
  }
  const RegionTable regions(bounds);
  const RegionGrid grid(regions);
  const float query[4] = {4.0f, 28.0f, 4.0f, 28.0f};
  std::vector<RankRun> runs;
  grid.select(query, &runs);
  int whole = 0;
  for (const RankRun& run : runs) whole += run.node >= 0 ? run.end - run.begin : 0;
  // The query contains 24 × 24 = 576 cells entirely, so the bound of 400 asks for a good part of
  // them in runs that name a node. The flags below would be right even if each cell came as a
  // single rank.
  EXPECT_GT(whole, 400);
  EXPECT_EQ(selected_flags(grid, query), regions.meeting(query));
}

// The 40 squares share the centre (5, 5), from the point at i = 0 to [-34, 44] at i = 39, so no
// split by centre can separate them.
TEST(RegionGridTest, RegionsSharingACentreStayInOneLeaf) {
  std::vector<float> bounds;
  for (int i = 0; i < 40; ++i) {
    const float r[4] = {5.0f - i, 5.0f + i, 5.0f - i, 5.0f + i};
    bounds.insert(bounds.end(), r, r + 4);
  }
  const RegionTable regions(bounds);
  const RegionGrid grid(regions);
  // 44 is the high bound of the largest square, so that query just touches it; those from 45 on
  // lie beyond the squares.
  for (const float edge : {0.0f, 5.0f, 20.0f, 44.0f, 45.0f, 46.0f}) {
    const float query[4] = {edge, edge + 1.0f, 5.0f, 5.0f};
    EXPECT_EQ(selected_flags(grid, query), regions.meeting(query)) << edge;
  }
}

// A record file in columns, with signatures of 2 × 16 bits.
struct Records {
  std::vector<std::int32_t> timestamps;
  std::vector<std::int32_t> regions;
  std::vector<unsigned char> payloads;
  int bytes = 4;

  // Hands out pointers into the vectors: growing them afterwards leaves the columns pointing at
  // freed memory.
  RecordColumns columns() const {
    return {timestamps.data(), regions.data(), payloads.data(), timestamps.size(), bytes};
  }
};

// Sorted by timestamp (with gaps), regions in any order within a timestamp,
// some duplicated, some outside the table (ids -3 and count + 2). Sparse
// (up to 60 records a timestamp), or `dense` (as many as regions: the index
// then keeps its rank directory).
Records random_records(int region_count, std::uint32_t seed, bool dense = false, int bytes = 4) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> region(-1, region_count + 1);
  std::uniform_int_distribution<int> byte(0, 255);
  Records records;
  records.bytes = bytes;
  for (std::int32_t t = -2; t <= 40; t += 1 + static_cast<int>(random() % 3)) {
    const int groups = dense ? region_count : static_cast<int>(random() % 60);
    for (int g = 0; g < groups; ++g) {
      int id = region(random);
      if (id == -1) id = -3;
      records.timestamps.push_back(t);
      records.regions.push_back(id);
      for (int b = 0; b < records.bytes; ++b) {
        // Sparse bytes, so that unions of several records differ.
        records.payloads.push_back(static_cast<unsigned char>(byte(random) & byte(random)));
      }
    }
  }
  return records;
}

// The reference for SignatureIndex::unite. It tests each record for region and timestamp and
// relies on no order, so it has no early stop that could share a mistake with the index.
std::vector<unsigned char> scanned_union(const RegionTable& table, const Records& records,
                                         const float* query, float first, float last,
                                         PayloadUnion how) {
  // Starts at zero, which is also the answer when no record matches.
  std::vector<unsigned char> out(static_cast<std::size_t>(records.bytes));
  const std::vector<unsigned char> flags = table.meeting(query);
  for (std::size_t i = 0; i < records.timestamps.size(); ++i) {
    // The id goes through matches() because it may lie outside the table: indexing the flags with
    // -3 would read out of bounds.
    if (!RegionTable::matches(flags, records.regions[i]) ||
        !timestamp_in(records.timestamps[i], first, last)) {
      continue;
    }
    for (int b = 0; b < records.bytes; ++b) {
      const unsigned char v = records.payloads[i * records.bytes + b];
      // OR treats the byte as eight bits, the other two as one register. 0x05 and 0x03 give 0x07
      // by OR but 0x05 by maximum, so mixing up the kinds shows in the result.
      out[b] = how == PayloadUnion::kOr    ? out[b] | v
               : how == PayloadUnion::kMax ? std::max(out[b], v)
                                           : ull_union(out[b], v);
    }
  }
  return out;
}

TEST(SignatureIndexTest, UnitesWhatTheScanUnites) {
  const RegionTable table(lattice_regions(600, 3));
  const RegionGrid grid(table);
  // Payloads of 4 bytes, and of 48 and 64 (PCSA 16 × 24, 16 × 32), whose runs
  // of records are united in registers.
  for (const auto& [dense, bytes] :
       {std::pair{false, 4}, std::pair{true, 4}, std::pair{false, 48}, std::pair{true, 64}}) {
    const Records records = random_records(600, 5, dense, bytes);
    const bool wide = bytes > 4;
    for (const PayloadUnion how :
         {PayloadUnion::kOr, PayloadUnion::kMax, PayloadUnion::kUllRegisters}) {
      // The register sketches' rule has no wide union.
      if (wide && how == PayloadUnion::kUllRegisters) continue;
      // Without aggregates; with them and every span level; with the span
      // rows cut to levels 0 (per timestamp), 1 and 2, so that long intervals
      // take many overlapping runs of the top level.
      for (const int span_levels : {-1, 64, 0, 1, 2}) {
        if (wide && span_levels != -1 && span_levels != 64) continue;
        const bool aggregate = span_levels >= 0;
        const SignatureIndex index(grid, records.columns(), how, aggregate,
                                   std::max(span_levels, 0));
        if (aggregate) {
          EXPECT_GT(index.aggregated_nodes(), 0);
        }
        std::vector<RankRun> runs;
        std::vector<unsigned char> out(static_cast<std::size_t>(bytes));
        for (const std::vector<float>& q : test_queries(13)) {
          for (const auto& interval : kIntervals) {
            index.unite(q.data(), interval[0], interval[1], out.data(), &runs);
            ASSERT_EQ(out, scanned_union(table, records, q.data(), interval[0], interval[1], how))
                << static_cast<int>(how) << " " << span_levels << dense << bytes << " " << q[0]
                << " " << q[1] << " " << q[2] << " " << q[3] << " [" << interval[0] << ", "
                << interval[1] << "]";
          }
        }
      }
    }
  }
}

// Every interval of every length and offset over 37 timestamps, for query
// shapes from none to all regions: the aggregated index against the plain
// union of the records. The payloads are made like sketches (low bits and
// small register values common, high ones rare), so that some parts of a
// query add nothing to the union of its whole nodes and are skipped, and
// others add a rare bit and are not. Payloads of 20 bytes take the unions'
// wide steps and their tails.
TEST(SignatureIndexTest, EveryIntervalUnitesWhatTheRecordsUnite) {
  constexpr int kRegions = 1500;
  constexpr int kTimes = 37;
  const RegionTable table(lattice_regions(kRegions, 61));
  const RegionGrid grid(table);
  Records records;
  records.bytes = 20;  // a wide step of 16 bytes and a tail
  const auto bytes = static_cast<std::size_t>(records.bytes);
  std::mt19937 random(67);
  for (std::int32_t t = 0; t < kTimes; ++t) {
    for (int id = 0; id < kRegions; ++id) {
      if (random() % 3 == 0) continue;
      records.timestamps.push_back(t);
      records.regions.push_back(id);
      for (int b = 0; b < records.bytes; ++b) {
        // Bit j with probability about 2^-j.
        unsigned char v = 0;
        for (int j = 0; j < 8; ++j) v |= (random() >> j) % (1u << j) == 0 ? 1u << j : 0u;
        records.payloads.push_back(v);
      }
    }
  }
  std::vector<std::vector<float>> queries = {
      {-1000.0f, 1000.0f, -1000.0f, 1000.0f},  // every region
      {100.0f, 200.0f, 100.0f, 200.0f},        // none
      {kNaN, 10.0f, 5.0f, 30.0f},              // none
      {12.0f, 12.0f, 12.0f, 12.0f},            // a point on the lattice
  };
  for (const std::vector<float>& q : test_queries(71)) {
    if (queries.size() < 24) queries.push_back(q);
  }
  for (const PayloadUnion how :
       {PayloadUnion::kOr, PayloadUnion::kMax, PayloadUnion::kUllRegisters}) {
    for (const int span_levels : {0, 2, 64}) {
      const SignatureIndex index(grid, records.columns(), how, true, span_levels);
      ASSERT_GT(index.aggregated_nodes(), 10);
      std::vector<RankRun> runs;
      std::vector<unsigned char> out(bytes);
      for (const std::vector<float>& q : queries) {
        // The plain union per timestamp; an interval's is the union of its
        // timestamps'.
        const std::vector<unsigned char> flags = table.meeting(q.data());
        std::vector<std::vector<unsigned char>> at(kTimes, std::vector<unsigned char>(bytes));
        for (std::size_t i = 0; i < records.timestamps.size(); ++i) {
          if (!RegionTable::matches(flags, records.regions[i])) continue;
          unite_by_rule(how, at[static_cast<std::size_t>(records.timestamps[i])].data(),
                        &records.payloads[bytes * i], records.bytes);
        }
        for (int first = 0; first < kTimes; ++first) {
          std::vector<unsigned char> expected(bytes);
          for (int last = first; last < kTimes; ++last) {
            unite_by_rule(how, expected.data(), at[static_cast<std::size_t>(last)].data(),
                          records.bytes);
            index.unite(q.data(), static_cast<float>(first), static_cast<float>(last), out.data(),
                        &runs);
            ASSERT_EQ(out, expected)
                << static_cast<int>(how) << " " << span_levels << " " << q[0] << " " << q[1] << " "
                << q[2] << " " << q[3] << " [" << first << ", " << last << "]";
          }
        }
      }
    }
  }
}

// A query's unions over shares of the timestamps (share() for 1 to 5 parts,
// and cuts at every other timestamp) unite to its whole union: each share
// stops at its ends even where the aggregates' blocks and node tables reach
// past them.
TEST(SignatureIndexTest, SharesUniteToTheWholeUnion) {
  const RegionTable table(lattice_regions(600, 3));
  const RegionGrid grid(table);
  const Records records = random_records(600, 7);
  for (const PayloadUnion how : {PayloadUnion::kOr, PayloadUnion::kUllRegisters}) {
    for (const int span_levels : {-1, 64, 1}) {
      const SignatureIndex index(grid, records.columns(), how, span_levels >= 0,
                                 std::max(span_levels, 0));
      const std::span<const std::int32_t> times = index.parts().times;
      const std::size_t count = times.size();
      // The records at the distinct timestamps [from, to).
      const auto in_share = [&](std::size_t from, std::size_t to) {
        Records share;
        for (std::size_t i = 0; i < records.timestamps.size(); ++i) {
          const std::int32_t t = records.timestamps[i];
          if (from == to || t < times[from] || t > times[to - 1]) continue;
          share.timestamps.push_back(t);
          share.regions.push_back(records.regions[i]);
          share.payloads.insert(share.payloads.end(), records.payloads.begin() + 4 * i,
                                records.payloads.begin() + 4 * (i + 1));
        }
        return share;
      };
      std::vector<std::vector<std::size_t>> cuts;
      for (int parts = 1; parts <= 5; ++parts) {
        std::vector<std::size_t> cut = {0};
        for (int k = 0; k < parts; ++k) {
          std::size_t from;
          std::size_t to;
          index.share(k, parts, &from, &to);
          ASSERT_EQ(from, cut.back()) << parts << " parts: share " << k << " leaves a gap";
          cut.push_back(to);
        }
        ASSERT_EQ(cut.back(), count) << parts << " parts";
        cuts.push_back(cut);
      }
      std::vector<std::size_t> every_other;
      for (std::size_t t = 0; t < count; t += 2) every_other.push_back(t);
      every_other.push_back(count);
      cuts.push_back(every_other);
      std::vector<RankRun> runs;
      std::vector<unsigned char> whole(4);
      std::vector<unsigned char> part(4);
      std::vector<unsigned char> united(4);
      for (const std::vector<float>& q : test_queries(17)) {
        for (const auto& interval : kIntervals) {
          index.unite(q.data(), interval[0], interval[1], whole.data(), &runs);
          for (const std::vector<std::size_t>& cut : cuts) {
            std::fill(united.begin(), united.end(), 0);
            for (std::size_t k = 0; k + 1 < cut.size(); ++k) {
              index.unite(q.data(), interval[0], interval[1], cut[k], cut[k + 1], part.data(),
                          &runs);
              // Each share unites its own timestamps' records and no others.
              if (cut.size() == 4) {
                ASSERT_EQ(part, scanned_union(table, in_share(cut[k], cut[k + 1]), q.data(),
                                              interval[0], interval[1], how));
              }
              unite_by_rule(how, united.data(), part.data(), 4);
            }
            ASSERT_EQ(united, whole)
                << static_cast<int>(how) << " " << span_levels << ", " << cut.size() - 1
                << " shares, [" << interval[0] << ", " << interval[1] << "]";
          }
        }
      }
    }
  }
}

// Many timestamps and only the longest blocks kept: an interval then takes
// hundreds of pieces, more than the walk gathers at once.
TEST(SignatureIndexTest, LongIntervalsThroughFewLevels) {
  const RegionTable table(lattice_regions(30, 41));
  const RegionGrid grid(table);
  Records records;
  std::mt19937 random(43);
  for (std::int32_t t = 0; t < 700; ++t) {
    for (int id = 0; id < 30; id += 1 + static_cast<int>(random() % 4)) {
      records.timestamps.push_back(t);
      records.regions.push_back(id);
      for (int b = 0; b < records.bytes; ++b) {
        records.payloads.push_back(static_cast<unsigned char>(random() & random() & random()));
      }
    }
  }
  const float intervals[][2] = {{0.0f, 699.0f}, {3.0f, 650.0f}, {511.0f, 513.0f}, {1.0f, 255.5f}};
  for (const int span_levels : {1, 2, 64}) {
    const SignatureIndex index(grid, records.columns(), PayloadUnion::kMax, true, span_levels);
    std::vector<RankRun> runs;
    std::vector<unsigned char> out(4);
    for (const std::vector<float>& q : test_queries(47)) {
      for (const auto& interval : intervals) {
        index.unite(q.data(), interval[0], interval[1], out.data(), &runs);
        ASSERT_EQ(out, scanned_union(table, records, q.data(), interval[0], interval[1],
                                     PayloadUnion::kMax))
            << span_levels << " [" << interval[0] << ", " << interval[1] << "]";
      }
    }
  }
}

// The aggregates take at most the records' payload bytes, the node tables
// at most half of them.
TEST(SignatureIndexTest, AggregatesStayWithinTheirBudget) {
  const RegionTable table(lattice_regions(3000, 51));
  const RegionGrid grid(table);
  Records records;
  records.bytes = 48;
  std::mt19937 random(53);
  for (std::int32_t t = 0; t < 100; ++t) {
    for (int id = 0; id < 3000; id += 1 + static_cast<int>(random() % 2)) {
      records.timestamps.push_back(t);
      records.regions.push_back(id);
      for (int b = 0; b < records.bytes; ++b) {
        records.payloads.push_back(static_cast<unsigned char>(random()));
      }
    }
  }
  const SignatureIndex index(grid, records.columns(), PayloadUnion::kOr, true);
  ASSERT_GT(records.payloads.size(), 4 * SignatureIndex::kMinAggregateBudget);
  EXPECT_LE(index.aggregate_bytes(), records.payloads.size() + 4096);
  EXPECT_GT(index.aggregated_nodes(), 0);
  EXPECT_GT(index.parts().span_levels, 0);
}

TEST(SignatureIndexTest, EmptyFileAndEmptyTable) {
  const RegionTable table(lattice_regions(20, 3));
  const RegionGrid grid(table);
  const Records none;
  const RegionTable empty_table(std::vector<float>{});
  const RegionGrid empty_grid(empty_table);
  const Records records = random_records(20, 9);
  const float query[4] = {-kInf, kInf, -kInf, kInf};
  std::vector<RankRun> runs;
  // Filled with a pattern so that a call that writes nothing cannot pass for one that returns the
  // empty union.
  std::vector<unsigned char> out(4, 0xAA);
  for (const bool aggregate : {false, true}) {
    const SignatureIndex no_records(grid, none.columns(), PayloadUnion::kOr, aggregate);
    no_records.unite(query, -kInf, kInf, out.data(), &runs);
    EXPECT_EQ(out, std::vector<unsigned char>(4, 0));
    const SignatureIndex no_regions(empty_grid, records.columns(), PayloadUnion::kOr, aggregate);
    // The check above left zeros here, so the pattern has to be put back before the second call.
    std::fill(out.begin(), out.end(), 0xAA);
    no_regions.unite(query, -kInf, kInf, out.data(), &runs);
    EXPECT_EQ(out, std::vector<unsigned char>(4, 0));
  }
}

// Signature files written to disk and read back by SignatureSet: the indexed
// estimates (with and without aggregates) against the scan's, to the bit.
class SignatureSetIndexTest : public testing::Test {
 protected:
  static constexpr int kN = 4;
  static constexpr int kBitlen = 8;

  // Records steps through its payloads by 4 bytes, which must equal kN * kBitlen / 8 = 4 * 8 / 8.
  // A failed ASSERT returns from this helper alone; the calling test goes on.
  void write(const Records& records) {
    SignatureFileWriter writer(dir_.path("sig"), kN * kBitlen / 8);
    ASSERT_TRUE(writer.is_open());
    for (std::size_t i = 0; i < records.timestamps.size(); ++i) {
      writer.write(records.timestamps[i], records.regions[i], &records.payloads[i * 4]);
    }
    ASSERT_TRUE(writer.finish());
  }

  // Comparing bits is stricter than comparing floats: it tells 0 from -0, and it lets a NaN equal
  // the same NaN.
  static std::uint32_t bits_of(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
  }

  ScratchDir dir_;
};

TEST_F(SignatureSetIndexTest, IndexedEstimatesEqualTheScan) {
  const RegionTable table(lattice_regions(400, 21));
  write(random_records(400, 23));
  SignatureSet scan(kN, kBitlen);
  SignatureSet indexed(kN, kBitlen);
  SignatureSet aggregated(kN, kBitlen);
  ASSERT_TRUE(scan.load(dir_.path("sig")) && indexed.load(dir_.path("sig")) &&
              aggregated.load(dir_.path("sig")));
  // These asserts matter to the comparison: a set whose index was refused still answers by
  // scanning, and would agree with the scan without testing anything.
  ASSERT_TRUE(indexed.build_index(table, false));
  ASSERT_TRUE(aggregated.build_index(table, true));
  ASSERT_GT(aggregated.index()->aggregated_nodes(), 0);
  for (const std::vector<float>& q : test_queries(29)) {
    for (const auto& interval : kIntervals) {
      for (const bool pcsa : {false, true}) {
        const float expected = scan.estimate(table, q.data(), interval[0], interval[1], pcsa);
        EXPECT_EQ(bits_of(indexed.estimate(table, q.data(), interval[0], interval[1], pcsa)),
                  bits_of(expected));
        EXPECT_EQ(bits_of(aggregated.estimate(table, q.data(), interval[0], interval[1], pcsa)),
                  bits_of(expected));
      }
    }
  }
}

TEST_F(SignatureSetIndexTest, UnsortedFileIsScanned) {
  // Timestamp 5 before 3: the scan of [1, 4] stops at the record of 5 and
  // never sees the one of 3.
  Records records;
  records.timestamps = {1, 5, 3};
  records.regions = {0, 0, 0};
  // Each record sets different bits in its first byte, so the estimate depends on which records
  // the scan reaches.
  records.payloads = {0x80, 0, 0, 0, 0x40, 0, 0, 0, 0xC0, 0, 0, 0};
  write(records);
  const RegionTable table(std::vector<float>{0.0f, 1.0f, 0.0f, 1.0f});
  SignatureSet scan(kN, kBitlen);
  SignatureSet set(kN, kBitlen);
  ASSERT_TRUE(scan.load(dir_.path("sig")) && set.load(dir_.path("sig")));
  EXPECT_FALSE(set.build_index(table, true));
  EXPECT_EQ(set.index(), nullptr);
  const float query[4] = {0.0f, 1.0f, 0.0f, 1.0f};
  // With no index built, the overload taking the table and the query must give what the one taking
  // the flags of meeting() gives.
  EXPECT_EQ(bits_of(set.estimate(table, query, 1.0f, 4.0f, true)),
            bits_of(scan.estimate(table.meeting(query), 1.0f, 4.0f, true)));
  // The query from 3 leaves out the record of timestamp 1, whose bit the query from 1 counts.
  // Equal answers would mean that the interval had no effect.
  EXPECT_NE(bits_of(set.estimate(table, query, 1.0f, 4.0f, true)),
            bits_of(set.estimate(table, query, 3.0f, 4.0f, true)));
}

TEST_F(SignatureSetIndexTest, LoadingDropsTheIndex) {
  const RegionTable table(lattice_regions(50, 31));
  write(random_records(50, 33));
  SignatureSet set(kN, kBitlen);
  ASSERT_TRUE(set.load(dir_.path("sig")));
  ASSERT_TRUE(set.build_index(table, false));
  // The index was built over the records that this load replaces, so it has to go even though the
  // file is the same.
  ASSERT_TRUE(set.load(dir_.path("sig")));
  EXPECT_EQ(set.index(), nullptr);
}

}  // namespace

}  // namespace stsketch
