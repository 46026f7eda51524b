#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sketch/pcsa.h"
#include "sketch/sketch_family.h"
#include "sketch/sketch_params.h"

namespace stsketch {

// A record's payload as held in memory (sketch/sketch_family.h): a PCSA
// signature packed as in the file; a register sketch one byte per HLL or ULL
// register, four per ELL register, so that unions and indexes work on whole
// registers (SketchParams::memory_bytes). Converts a file payload
// (params.payload_bytes()) into a memory payload (params.memory_bytes());
// false, with *reason, when it holds a value no register can (a damaged
// file).
bool to_memory_payload(const SketchParams& params, const unsigned char* file_payload,
                       unsigned char* out, std::string* reason);
// And back; true when the sketch is empty.
bool to_file_payload(const SketchParams& params, const unsigned char* payload, unsigned char* out);

// Unites the memory payload `from` into `into` (the kind's union). The union
// of the payloads of two sets is the payload of the union of the sets.
void unite_payloads(const SketchParams& params, unsigned char* into, const unsigned char* from);

// The union of memory payloads of one sketch kind and its estimate.
class SketchUnion {
 public:
  // REQUIRES: for PCSA n >= 1 and bitlen a positive multiple of 8 (the
  // signature file's own rule); otherwise sketch_parameter_problem(params)
  // is empty.
  explicit SketchUnion(const SketchParams& params);

  void clear();
  void add(const unsigned char* payload) { unite_payloads(params_, union_.data(), payload); }
  // The union as a memory payload.
  const std::vector<unsigned char>& payload() const { return union_; }
  bool empty() const;

  // The kind's estimate (SketchFamily::estimate; PCSA's fm_estimate in
  // single precision, widened, or with small_count_correction
  // corrected_pcsa_estimate).
  double estimate() const;
  // PCSA only: fm_estimate in or out of PCSA mode.
  float fm_estimate(bool pcsa) const;

  const SketchParams& params() const { return params_; }

 private:
  SketchParams params_;
  std::vector<unsigned char> union_;
};

// The union of the signatures that match one (rectangle, interval) query,
// gathered from signature records offered in file order, and its estimate.
// The estimation job and SignatureSet both answer queries through it, so both
// give the same numbers.
class QueryUnion {
 public:
  // `region_flags`: one flag per region, set where the region meets the query
  // rectangle (RegionTable::meeting). [first, last]: the query's timestamps,
  // both included. Memory payloads of the sketch `params`.
  QueryUnion(std::vector<unsigned char> region_flags, float first, float last,
             const SketchParams& params);
  // The same for PCSA signatures of n bit vectors of `bitlen` bits.
  QueryUnion(std::vector<unsigned char> region_flags, float first, float last, int n, int bitlen);

  // True once a record with a timestamp after `last` has been offered: the
  // file is sorted by timestamp, so no later record can match.
  bool done() const { return done_; }

  // Offers the next record of the file: its memory payload (for PCSA the
  // packed signature) joins the union when its region and timestamp match.
  void add(std::int32_t timestamp, std::int32_t region, const unsigned char* payload);

  // PCSA only: the unpacked union (n * bitlen entries of 0 or 1), valid until
  // the next call.
  const std::vector<unsigned char>& bits() const;

  // The union as a memory payload (SketchUnion::payload).
  const std::vector<unsigned char>& payload() const { return union_.payload(); }

  // The query's first timestamp.
  float first() const { return first_; }

  // PCSA only: fm_estimate of the union in or out of PCSA mode.
  float estimate(bool pcsa) const { return union_.fm_estimate(pcsa); }
  // The estimate of the union by its kind (SketchUnion::estimate).
  double estimate() const { return union_.estimate(); }

 private:
  std::vector<unsigned char> region_flags_;
  float first_;
  float last_;
  bool done_ = false;
  SketchUnion union_;
  mutable std::vector<unsigned char> bits_;  // bits()' unpacked copy of the union
};

// Whether the integer timestamp t lies in [first, last], compared exactly.
inline bool timestamp_in(std::int32_t t, float first, float last) {
  const auto exact = static_cast<double>(t);
  return static_cast<double>(first) <= exact && exact <= static_cast<double>(last);
}

}  // namespace stsketch
