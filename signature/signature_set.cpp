/*
 * Reads the records of a signature file into parallel columns of timestamps, regions and memory
 * payloads, and answers queries by a scan or through an index. Loading drops any earlier index;
 * one is then built over the columns, or a mapped index file takes its place. With an index, a
 * query's records are united there into one payload; without one, QueryUnion is offered the
 * records in file order. Whether the timestamps are sorted, noted while loading, decides if an
 * index may be built and if a scan may skip ahead.
 */
#include "signature/signature_set.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <filesystem>
#include <utility>

#include "signature/query_union.h"
#include "signature/raw_io.h"
#include "signature/signature_file.h"

namespace stsketch {

SignatureSet::SignatureSet(int n, int bitlen) : SignatureSet(pcsa_sketch(n, bitlen)) {
  assert(n >= 1 && bitlen > 0 && bitlen % 8 == 0);
}

// The two sizes differ for packed registers: 64 HLL registers of 6 bits take 48 bytes in the file
// and 64 in memory.
SignatureSet::SignatureSet(const SketchParams& params)
    : params_(params),
      file_bytes_(params.payload_bytes()),
      signature_bytes_(params.memory_bytes()) {}

bool SignatureSet::load(const std::string& path, int region_count) {
  return load_part(path, region_count, 0, SIZE_MAX);
}

bool SignatureSet::load_part(const std::string& path, int region_count, std::size_t keep_from,
                             std::size_t keep_to) {
  // The index was built from the grid and the columns, so it is dropped before either changes.
  // After a failed load the set may hold the records read before the damage.
  index_.reset();
  grid_.reset();
  file_.reset();
  timestamps_.clear();
  regions_.clear();
  packed_.clear();
  sorted_ = true;
  SignatureFileReader reader(path, file_bytes_);
  if (!reader.is_open()) {
    message_ =
        reader.message().empty() ? path + ": could not open the signature file" : reader.message();
    return false;
  }
  if (region_count >= 0) reader.check_records(region_count);
  // The records the file's size announces (a damaged file may hold fewer):
  // room for the part's, so that the columns are not copied as they grow,
  // and where the part ends. A part that ends before the last of them stops
  // there; the one that reaches it reads on to the terminator.
  std::error_code error;
  const std::uintmax_t file_size = std::filesystem::file_size(path, error);
  const auto record_bytes = static_cast<std::uintmax_t>(kSignatureRecordHeader + file_bytes_);
  // The last 4 bytes are left out of the body; the max keeps a shorter file from wrapping the
  // unsigned subtraction.
  const std::uintmax_t body = error ? 0 : std::max<std::uintmax_t>(file_size, 4) - 4;
  const std::size_t announced = error ? SIZE_MAX : static_cast<std::size_t>(body / record_bytes);
  // A part that starts past the end is moved back to it, so it stores nothing but still reads, and
  // so checks, the file's end.
  keep_from = std::min(keep_from, announced);
  const bool to_the_end = keep_to >= announced;
  if (!error) {
    // The second min keeps the difference from wrapping when the part is empty: keep_from 5 and
    // keep_to 3 of 10 records give 3 - 3 = 0.
    const std::size_t records = std::min(keep_to, announced) - std::min(keep_from, keep_to);
    timestamps_.reserve(records);
    regions_.reserve(records);
    packed_.reserve(records * static_cast<std::size_t>(signature_bytes_));
  }
  if (keep_from > 0 && !reader.seek_record(static_cast<long>(keep_from))) {
    message_ = path + ": read error";
    return false;
  }
  std::vector<unsigned char> packed(static_cast<std::size_t>(file_bytes_));
  for (std::size_t record = keep_from;; ++record) {
    if (!to_the_end && record >= keep_to) return true;
    std::int32_t t;
    std::int32_t r;
    const SignatureFileReader::Status status = reader.next(&t, &r, packed.data());
    if (status == SignatureFileReader::Status::kEnd) return true;
    if (status == SignatureFileReader::Status::kDamaged) {
      message_ = reader.message();
      return false;
    }
    // Reached only by the part that reads to the end: records past its range are checked by the
    // reader but not stored.
    if (record >= keep_to) continue;
    if (!timestamps_.empty() && t < timestamps_.back()) sorted_ = false;
    timestamps_.push_back(t);
    regions_.push_back(r);
    // The offset is taken before the resize and the pointer after it, since growing may move the
    // buffer.
    const std::size_t at = packed_.size();
    packed_.resize(at + static_cast<std::size_t>(signature_bytes_));
    std::string reason;
    if (!to_memory_payload(params_, packed.data(), packed_.data() + at, &reason)) {
      message_ = path + ": record " + std::to_string(record) + ": " + reason;
      return false;
    }
  }
}

float SignatureSet::estimate(const std::vector<unsigned char>& region_flags, float first,
                             float last, bool pcsa) const {
  QueryUnion matching(region_flags, first, last, params_);
  gather(0, size(), &matching);
  return matching.estimate(pcsa);
}

void SignatureSet::gather(std::size_t from, std::size_t to, QueryUnion* matching) const {
  to = std::min(to, size());
  // In a sorted file the records before the first one at or after the query's
  // first timestamp neither match nor end the scan: start there.
  std::size_t i = from;
  // For timestamps 1, 3, 3, 7 and a first of 2.5 the scan starts at record 1. The comparison is in
  // double, which holds every 32-bit timestamp exactly; a float would round 16777217 to 16777216.
  // An unsorted file has no such starting point and is scanned from the first record asked for.
  if (sorted_ && from < to) {
    const double first = matching->first();
    i = static_cast<std::size_t>(
        std::partition_point(timestamps_.begin() + static_cast<std::ptrdiff_t>(from),
                             timestamps_.begin() + static_cast<std::ptrdiff_t>(to),
                             [first](std::int32_t t) { return static_cast<double>(t) < first; }) -
        timestamps_.begin());
  }
  for (; i < to && !matching->done(); ++i) {
    matching->add(timestamps_[i], regions_[i], packed_.data() + i * signature_bytes_);
  }
}

void SignatureSet::use_index_file(std::unique_ptr<IndexFile> file) {
  index_.reset();
  grid_.reset();
  file_ = std::move(file);
}

bool SignatureSet::build_index(const RegionTable& regions, bool aggregate) {
  index_.reset();
  grid_.reset();
  file_.reset();
  // Any earlier index, a mapped one included, is already gone here, so after a false return the
  // estimates scan.
  if (!sorted_ || timestamps_.size() >= (std::size_t{1} << 32)) return false;
  grid_ = std::make_unique<RegionGrid>(regions);
  // The columns are handed over as raw pointers into the vectors, which must not grow or be
  // replaced while the index is in use; load_part drops the index first for that reason.
  const RecordColumns columns = {timestamps_.data(), regions_.data(), packed_.data(),
                                 timestamps_.size(), signature_bytes_};
  index_ = std::make_unique<SignatureIndex>(*grid_, columns, sketch_family(params_.kind).union_rule,
                                            aggregate);
  return true;
}

SketchUnion SignatureSet::indexed_union(const RegionTable& regions, const float query[4],
                                        float first, float last) const {
  assert(index() != nullptr && grid()->size() == regions.size());
  (void)regions;
  // The index's scratch space, kept from query to query (one per thread).
  thread_local std::vector<RankRun> runs;
  SketchUnion matching(params_);
  std::vector<unsigned char> payload(static_cast<std::size_t>(signature_bytes_));
  // The index leaves the union of the matching records in payload, which then enters the sketch as
  // if it were a single record.
  index()->unite(query, first, last, payload.data(), &runs);
  matching.add(payload.data());
  return matching;
}

float SignatureSet::estimate(const RegionTable& regions, const float query[4], float first,
                             float last, bool pcsa) const {
  // Without an index the rectangle is first turned into one flag per region, the form the scan
  // takes.
  if (index() == nullptr) return estimate(regions.meeting(query), first, last, pcsa);
  return indexed_union(regions, query, first, last).fm_estimate(pcsa);
}

double SignatureSet::estimate(const std::vector<unsigned char>& region_flags, float first,
                              float last) const {
  QueryUnion matching(region_flags, first, last, params_);
  gather(0, size(), &matching);
  return matching.estimate();
}

double SignatureSet::estimate(const RegionTable& regions, const float query[4], float first,
                              float last) const {
  if (index() == nullptr) return estimate(regions.meeting(query), first, last);
  return indexed_union(regions, query, first, last).estimate();
}

}  // namespace stsketch
