#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "signature/index_file.h"
#include "signature/query_union.h"
#include "signature/region_grid.h"
#include "signature/region_table.h"
#include "signature/signature_index.h"
#include "sketch/sketch_params.h"

namespace stsketch {

// A whole signature file held in memory, to answer many (rectangle, interval)
// queries from one read. Each answer equals, to the bit, the estimate the
// estimation job prints for the same file and query: the scan goes through
// QueryUnion over the records in file order, and the index (build_index)
// unites exactly the records that scan would. The records may hold any sketch
// kind (sketch_params.h); they are held as memory payloads (query_union.h).
class SignatureSet {
 public:
  // An empty set for PCSA signatures of n bit vectors of `bitlen` bits.
  // REQUIRES: bitlen a positive multiple of 8, n >= 1.
  SignatureSet(int n, int bitlen);
  // An empty set for the sketch `params` (as SketchUnion requires).
  explicit SignatureSet(const SketchParams& params);

  // Replaces the contents by every record of the file at `path`. Returns false,
  // with a "path: ..." reason in message(), when the file cannot be opened or
  // is damaged (it ends inside a record or without its terminator).
  // With `region_count` >= 0 the records are checked as written files hold
  // them (SignatureFileReader::check_records): out of order, a negative
  // timestamp or a region id outside [-1, region_count) is damage too.
  bool load(const std::string& path, int region_count = -1);
  // The same for the records [keep_from, keep_to) in file order only: one
  // part of the file for a caller that combines the parts' unions (each
  // process of a distributed run). Only the part's bytes are read (and the
  // key of the record before it, for the order); they are checked as a read
  // of the whole file checks them, the part that reaches the file's last
  // record (by the file's size) checking its end too, so that the first
  // damage in the file is the first damage of the lowest part that has one,
  // with the same message.
  bool load_part(const std::string& path, int region_count, std::size_t keep_from,
                 std::size_t keep_to);
  const std::string& message() const { return message_; }

  std::size_t size() const { return timestamps_.size(); }

  // Indexes the loaded records by (timestamp, region) for the regions of
  // `regions` (signature_index.h), with the aggregated signatures when
  // `aggregate`. A file whose timestamps decrease somewhere gets no index (its
  // scan stops at the first record past a query's interval, which no index
  // reproduces); estimates then scan. Returns whether the index was built.
  // load() drops the index.
  bool build_index(const RegionTable& regions, bool aggregate);
  // Answers through the mapped index file `file` (index_file.h) instead,
  // which holds the index of this set's signature file: the records need not
  // be loaded. load() and build_index() drop it.
  void use_index_file(std::unique_ptr<IndexFile> file);
  const SignatureIndex* index() const { return file_ ? &file_->index() : index_.get(); }
  const RegionGrid* grid() const { return file_ ? &file_->grid() : grid_.get(); }

  // The estimate for the regions flagged in `region_flags`
  // (RegionTable::meeting) and the timestamps [first, last], from a scan of
  // the records.
  float estimate(const std::vector<unsigned char>& region_flags, float first, float last,
                 bool pcsa) const;

  // Offers the records [from, to) (file order; clamped to size()) to
  // `matching`: the union of a query over every record is the OR of its
  // unions over consecutive ranges of records.
  void gather(std::size_t from, std::size_t to, QueryUnion* matching) const;

  // The estimate for `query` (x-low, x-high, y-low, y-high) over `regions`:
  // through the index when one was built (REQUIRES: then for these regions),
  // otherwise from a scan.
  float estimate(const RegionTable& regions, const float query[4], float first, float last,
                 bool pcsa) const;

  // The same estimates by the set's sketch kind (SketchUnion::estimate; for
  // PCSA the numbers above with the set's PCSA mode).
  double estimate(const std::vector<unsigned char>& region_flags, float first, float last) const;
  double estimate(const RegionTable& regions, const float query[4], float first, float last) const;

 private:
  // The union of `query` over the records, through the index. REQUIRES: an index.
  SketchUnion indexed_union(const RegionTable& regions, const float query[4], float first,
                            float last) const;

  SketchParams params_;
  int file_bytes_;       // payload bytes of a record in the file
  int signature_bytes_;  // payload bytes of a record in memory
  std::vector<std::int32_t> timestamps_;
  std::vector<std::int32_t> regions_;
  std::vector<unsigned char> packed_;  // memory payloads, signature_bytes_ per record, file order
  bool sorted_ = true;                 // timestamps never decrease
  std::string message_;
  std::unique_ptr<RegionGrid> grid_;       // with index_, the regions it was built for
  std::unique_ptr<SignatureIndex> index_;  // over timestamps_, regions_ and packed_
  std::unique_ptr<IndexFile> file_;        // a mapped index in place of grid_ and index_
};

}  // namespace stsketch
