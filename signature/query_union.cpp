#include "signature/query_union.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "signature/raw_io.h"
#include "signature/region_table.h"
#include "signature/register_sketch.h"
#include "signature/small_counts.h"

namespace stsketch {

namespace {
// The correction factor phi of probabilistic counting.
constexpr double kPhi = 0.77351;
}  // namespace

void to_memory_payload(const SketchParams& params, const unsigned char* file_payload,
                       unsigned char* out) {
  if (params.kind == SketchKind::kPcsa) {
    std::copy(file_payload, file_payload + params.payload_bytes(), out);
    return;
  }
  unpack_registers(params, file_payload, out);
}

void to_file_payload(const SketchParams& params, const unsigned char* payload, unsigned char* out) {
  if (params.kind == SketchKind::kPcsa) {
    std::copy(payload, payload + params.payload_bytes(), out);
    return;
  }
  pack_registers(params, payload, out);
}

void unite_payloads(const SketchParams& params, unsigned char* into, const unsigned char* from) {
  const int bytes = params.memory_bytes();
  switch (params.kind) {
    case SketchKind::kPcsa:
      // OR-ing packed bytes is OR-ing the bits they hold.
      for (int b = 0; b < bytes; ++b) into[b] |= from[b];
      return;
    case SketchKind::kHll:
      for (int b = 0; b < bytes; ++b) into[b] = std::max(into[b], from[b]);
      return;
    case SketchKind::kUll:
      for (int b = 0; b < bytes; ++b) into[b] = ull_union(into[b], from[b]);
      return;
  }
}

SketchUnion::SketchUnion(const SketchParams& params)
    : params_(params), union_(static_cast<std::size_t>(params.memory_bytes())) {
  assert(params.kind == SketchKind::kPcsa
             ? params.n >= 1 && params.bitlen > 0 && params.bitlen % 8 == 0
             : sketch_parameter_problem(params).empty());
}

void SketchUnion::clear() { std::fill(union_.begin(), union_.end(), 0); }

bool SketchUnion::empty() const {
  return std::all_of(union_.begin(), union_.end(), [](unsigned char b) { return b == 0; });
}

double SketchUnion::estimate() const {
  if (params_.kind == SketchKind::kPcsa && params_.small_count_correction && params_.pcsa) {
    std::vector<unsigned char> bits(static_cast<std::size_t>(params_.payload_bits()));
    unpack_bits(bits.data(), union_.data(), params_.payload_bits());
    return corrected_pcsa_estimate(bits.data(), params_.n, params_.bitlen);
  }
  if (params_.kind == SketchKind::kPcsa) return fm_estimate(params_.pcsa);
  RegisterSketch sketch(params_);
  sketch.set_registers(union_.data());
  return sketch.estimate();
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
  if (static_cast<double>(timestamp) > static_cast<double>(last_)) done_ = true;
  if (!RegionTable::matches(region_flags_, region) || !timestamp_in(timestamp, first_, last_)) {
    return;
  }
  union_.add(payload);
}

const std::vector<unsigned char>& QueryUnion::bits() const {
  const SketchParams& p = union_.params();
  assert(p.kind == SketchKind::kPcsa);
  bits_.resize(static_cast<std::size_t>(p.payload_bits()));
  unpack_bits(bits_.data(), union_.payload().data(), p.payload_bits());
  return bits_;
}

float fm_estimate(const unsigned char* bits, int n, int bitlen, bool pcsa) {
  int sum = 0;
  for (int i = 0; i < n; ++i) {
    const unsigned char* vector = bits + static_cast<std::size_t>(i) * bitlen;
    // A vector with every bit set has no zero: its run is the whole vector.
    sum += static_cast<int>(std::find(vector, vector + bitlen, 0) - vector);
  }
  const float quotient = static_cast<float>(sum) / static_cast<float>(n);
  const auto base = static_cast<float>(std::pow(2.0, static_cast<double>(quotient)));
  if (pcsa) return static_cast<float>(n / kPhi * base);
  return static_cast<float>(base / kPhi);
}

}  // namespace stsketch
