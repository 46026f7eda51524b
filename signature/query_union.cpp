/*
 * Merges sketch payloads and estimates from the result, leaving the work that depends on the
 * sketch kind to its family object. QueryUnion filters the offered records by region and timestamp
 * and passes the matches to its SketchUnion, which merges them into one buffer. Payloads must
 * already be in memory form, and records must come in timestamp order for done() to be a valid
 * reason to stop.
 */
#include "signature/query_union.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "signature/raw_io.h"
#include "signature/region_table.h"

namespace stsketch {

bool to_memory_payload(const SketchParams& params, const unsigned char* file_payload,
                       unsigned char* out, std::string* reason) {
  return sketch_family(params.kind).to_memory(params, file_payload, out, reason);
}

bool to_file_payload(const SketchParams& params, const unsigned char* payload, unsigned char* out) {
  return sketch_family(params.kind).to_file(params, payload, out);
}

void unite_payloads(const SketchParams& params, unsigned char* into, const unsigned char* from) {
  sketch_family(params.kind).unite(params, into, from);
}

SketchUnion::SketchUnion(const SketchParams& params)
    : params_(params), union_(static_cast<std::size_t>(params.memory_bytes())) {
  assert(sketch_parameter_problem(params).empty());
}

void SketchUnion::clear() { std::fill(union_.begin(), union_.end(), 0); }

// All-zero bytes mean an empty sketch, which is the state that construction and clear() leave.
bool SketchUnion::empty() const {
  return std::all_of(union_.begin(), union_.end(), [](unsigned char b) { return b == 0; });
}

double SketchUnion::estimate() const {
  return sketch_family(params_.kind).estimate(params_, union_.data());
}

float SketchUnion::fm_estimate(bool pcsa) const {
  assert(params_.kind == SketchKind::kPcsa);
  std::vector<unsigned char> bits(static_cast<std::size_t>(params_.payload_bits()));
  unpack_bits(bits.data(), union_.data(), params_.payload_bits());
  return stsketch::fm_estimate(bits.data(), params_.n, params_.bitlen, pcsa);
}

QueryUnion::QueryUnion(std::vector<unsigned char> region_flags, float first, float last,
                       const SketchParams& params)
    : region_flags_(std::move(region_flags)), first_(first), last_(last), union_(params) {}

QueryUnion::QueryUnion(std::vector<unsigned char> region_flags, float first, float last, int n,
                       int bitlen)
    : QueryUnion(std::move(region_flags), first, last, pcsa_sketch(n, bitlen)) {}

void QueryUnion::add(std::int32_t timestamp, std::int32_t region, const unsigned char* payload) {
  // Compared as doubles because float cannot hold every int32: 16777217 would round to 16777216
  // and not count as later than it. A NaN last_ never sets done_, though timestamp_in then rejects
  // each record.
  if (static_cast<double>(timestamp) > static_cast<double>(last_)) done_ = true;
  if (!RegionTable::matches(region_flags_, region) || !timestamp_in(timestamp, first_, last_)) {
    return;
  }
  union_.add(payload);
}

const std::vector<unsigned char>& QueryUnion::bits() const {
  const SketchParams& p = union_.params();
  assert(p.kind == SketchKind::kPcsa);
  // The buffer is refilled only here, so records added later do not show in a reference returned
  // earlier.
  bits_.resize(static_cast<std::size_t>(p.payload_bits()));
  unpack_bits(bits_.data(), union_.payload().data(), p.payload_bits());
  return bits_;
}

}  // namespace stsketch
