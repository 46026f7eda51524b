#pragma once

#include <cstdint>
#include <vector>

namespace stsketch {

// The union of the signatures that match one (rectangle, interval) query,
// gathered from signature records offered in file order, and its
// Flajolet–Martin estimate. The estimation job and SignatureSet both answer
// queries through it, so both give the same numbers.
class QueryUnion {
 public:
  // `region_flags`: one flag per region, set where the region meets the query
  // rectangle (RegionTable::meeting). [first, last]: the query's timestamps,
  // both included. n bit vectors of `bitlen` bits.
  QueryUnion(std::vector<unsigned char> region_flags, float first, float last, int n, int bitlen);

  // True once a record with a timestamp after `last` has been offered: the
  // file is sorted by timestamp, so no later record can match.
  bool done() const { return done_; }

  // Offers the next record of the file: its packed signature (n * bitlen / 8
  // bytes) joins the union when its region and timestamp match.
  void add(std::int32_t timestamp, std::int32_t region, const unsigned char* packed);

  // The unpacked union (n * bitlen entries of 0 or 1).
  const std::vector<unsigned char>& bits() const { return union_; }

  // The query's first timestamp.
  float first() const { return first_; }

  float estimate(bool pcsa) const;

 private:
  std::vector<unsigned char> region_flags_;
  float first_;
  float last_;
  int n_;
  int bitlen_;
  bool done_ = false;
  std::vector<unsigned char> scratch_;
  std::vector<unsigned char> union_;
};

// Whether the integer timestamp t lies in [first, last], compared exactly.
inline bool timestamp_in(std::int32_t t, float first, float last) {
  const auto exact = static_cast<double>(t);
  return static_cast<double>(first) <= exact && exact <= static_cast<double>(last);
}

// The Flajolet–Martin estimate of an unpacked signature of n bit vectors of
// `bitlen` bits: with R_i the length of the run of set bits at the start of
// bit vector i (bitlen when all are set) and S their sum,
// base = 2^(S / n) (S / n in single precision, the power in double, rounded to
// single), and the estimate (n / 0.77351) * base in PCSA mode, base / 0.77351
// otherwise, rounded to single precision.
float fm_estimate(const unsigned char* bits, int n, int bitlen, bool pcsa);

}  // namespace stsketch
