#include "signature/query_union.h"

#include <algorithm>
#include <cmath>

#include "signature/raw_io.h"
#include "signature/region_table.h"

namespace stsketch {

namespace {
// The correction factor phi of probabilistic counting.
constexpr double kPhi = 0.77351;
}  // namespace

QueryUnion::QueryUnion(std::vector<unsigned char> region_flags, float first, float last, int n,
                       int bitlen)
    : region_flags_(std::move(region_flags)),
      first_(first),
      last_(last),
      n_(n),
      bitlen_(bitlen),
      scratch_(static_cast<std::size_t>(n) * bitlen),
      union_(static_cast<std::size_t>(n) * bitlen) {}

void QueryUnion::add(std::int32_t timestamp, std::int32_t region, const unsigned char* packed) {
  if (static_cast<double>(timestamp) > static_cast<double>(last_)) done_ = true;
  if (!RegionTable::matches(region_flags_, region) || !timestamp_in(timestamp, first_, last_)) {
    return;
  }
  unpack_bits(scratch_.data(), packed, n_ * bitlen_);
  for (std::size_t e = 0; e < union_.size(); ++e) union_[e] |= scratch_[e];
}

float QueryUnion::estimate(bool pcsa) const {
  return fm_estimate(union_.data(), n_, bitlen_, pcsa);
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
