#include "signature/register_sketch.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <limits>

namespace stsketch {

namespace {

// The ULL register: the maximum in the upper 6 bits, two flags below.
constexpr int kUllFlags = 2;

// ULL registers as a maximum u and a mask of the values seen at and below
// it: bit j of the mask stands for the value u - j (j = 0, 1, 2).
struct UllState {
  int max;
  unsigned mask;
};

UllState ull_decode(unsigned char r) {
  const int u = r >> kUllFlags;
  if (u == 0) return {0, 0};
  return {u, 1u | ((r >> 1) & 1u) << 1 | (r & 1u) << 2};
}

unsigned char ull_encode(UllState s) {
  if (s.max == 0) return 0;
  return static_cast<unsigned char>(s.max << kUllFlags | ((s.mask >> 1) & 1u) << 1 |
                                    ((s.mask >> 2) & 1u));
}

// The mask of `s` as seen from the larger maximum `to`.
unsigned ull_shifted(UllState s, int to) {
  if (s.max == 0 || to - s.max > 2) return 0;
  return (s.mask << (to - s.max)) & 7u;
}

// The largest update value, q + 1: 33, or 2^W - 1 for narrower HLL registers.
int top_value(const SketchParams& p) {
  return p.kind == SketchKind::kHll ? std::min(33, (1 << p.width) - 1) : 33;
}

// A register value as a register can hold it: HLL values and ULL maxima
// above the top are cut to it.
unsigned char cut_register(const SketchParams& p, unsigned value) {
  const auto top = static_cast<unsigned>(top_value(p));
  if (p.kind == SketchKind::kHll) return static_cast<unsigned char>(std::min(value, top));
  if ((value >> kUllFlags) > top) return static_cast<unsigned char>(top << kUllFlags | (value & 3u));
  return static_cast<unsigned char>(value);
}

// sigma(x) = x + sum_{k>=1} x^(2^k) 2^(k-1), for the registers at 0.
double sigma(double x) {
  if (x == 1.0) return std::numeric_limits<double>::infinity();
  double y = 1.0;
  double z = x;
  for (;;) {
    x *= x;
    const double before = z;
    z += x * y;
    y += y;
    if (z == before) return z;
  }
}

// tau(x) = (1 - x - sum_{k>=1} (1 - x^(2^-k))^2 2^-k) / 3, for the
// registers at the largest value.
double tau(double x) {
  if (x == 0.0 || x == 1.0) return 0.0;
  double y = 1.0;
  double z = 1.0 - x;
  for (;;) {
    x = std::sqrt(x);
    const double before = z;
    y *= 0.5;
    z -= (1.0 - x) * (1.0 - x) * y;
    if (z == before) return z / 3.0;
  }
}

}  // namespace

std::uint64_t airplane_hash(std::int32_t id, std::uint64_t seed) {
  const auto a = static_cast<std::uint64_t>(static_cast<std::uint32_t>(id));
  std::uint64_t z = seed + (a + 1) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

RegisterSketch::RegisterSketch(const SketchParams& params)
    : params_(params),
      q_(top_value(params) - 1),
      registers_(static_cast<std::size_t>(params.registers)) {
  assert(params.kind != SketchKind::kPcsa && sketch_parameter_problem(params).empty());
}

void RegisterSketch::clear() { std::fill(registers_.begin(), registers_.end(), 0); }

void RegisterSketch::add(std::int32_t id) {
  const std::uint64_t h = airplane_hash(id, params_.hash_seed);
  const auto j = static_cast<std::size_t>(((h >> 32) * static_cast<std::uint64_t>(params_.registers)) >> 32);
  const int k = std::min(std::countl_zero(static_cast<std::uint32_t>(h)) + 1, q_ + 1);
  unsigned char& r = registers_[j];
  if (params_.kind == SketchKind::kHll) {
    if (k > r) r = static_cast<unsigned char>(k);
    return;
  }
  UllState s = ull_decode(r);
  if (k > s.max) {
    s.mask = ull_shifted(s, k) | 1u;
    s.max = k;
  } else if (s.max - k <= 2) {
    s.mask |= 1u << (s.max - k);
  }
  r = ull_encode(s);
}

void RegisterSketch::merge(const RegisterSketch& other) {
  assert(other.registers_.size() == registers_.size());
  for (std::size_t j = 0; j < registers_.size(); ++j) {
    registers_[j] = params_.kind == SketchKind::kHll
                        ? std::max(registers_[j], other.registers_[j])
                        : ull_union(registers_[j], other.registers_[j]);
  }
}

bool RegisterSketch::pack(unsigned char* out) const {
  return pack_registers(params_, registers_.data(), out);
}

void RegisterSketch::unpack(const unsigned char* in) {
  unpack_registers(params_, in, registers_.data());
}

void RegisterSketch::set_registers(const unsigned char* registers) {
  for (std::size_t j = 0; j < registers_.size(); ++j) registers_[j] = cut(registers[j]);
}

unsigned char RegisterSketch::cut(unsigned value) const { return cut_register(params_, value); }

bool pack_registers(const SketchParams& params, const unsigned char* registers,
                    unsigned char* out) {
  const int w = params.width;
  std::fill(out, out + params.payload_bytes(), 0);
  bool empty = true;
  for (std::size_t j = 0; j < static_cast<std::size_t>(params.registers); ++j) {
    const unsigned value = registers[j];
    if (value != 0) empty = false;
    for (int b = 0; b < w; ++b) {
      if ((value >> (w - 1 - b)) & 1u) {
        const std::size_t bit = j * w + b;
        out[bit / 8] |= static_cast<unsigned char>(0x80u >> (bit % 8));
      }
    }
  }
  return empty;
}

void unpack_registers(const SketchParams& params, const unsigned char* in,
                      unsigned char* registers) {
  const int w = params.width;
  for (std::size_t j = 0; j < static_cast<std::size_t>(params.registers); ++j) {
    unsigned value = 0;
    for (int b = 0; b < w; ++b) {
      const std::size_t bit = j * w + b;
      value = value << 1 | ((in[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    registers[j] = cut_register(params, value);
  }
}

unsigned char ull_union(unsigned char a, unsigned char b) {
  const UllState x = ull_decode(a);
  const UllState y = ull_decode(b);
  const int top = std::max(x.max, y.max);
  return ull_encode({top, ull_shifted(x, top) | ull_shifted(y, top)});
}

double RegisterSketch::estimate(HllEstimator hll) const {
  if (params_.kind == SketchKind::kUll) return ull_maximum_likelihood();
  return hll == HllEstimator::kImproved ? hll_improved() : hll_linear_counting();
}

double RegisterSketch::hll_improved() const {
  std::vector<int> counts(static_cast<std::size_t>(q_ + 2));
  for (unsigned char r : registers_) ++counts[r];
  const double m = static_cast<double>(registers_.size());
  double z = m * tau(1.0 - counts[q_ + 1] / m);
  for (int k = q_; k >= 1; --k) z = 0.5 * (z + counts[k]);
  z += m * sigma(counts[0] / m);
  constexpr double kAlphaInfinity = 0.72134752044448170368;  // 1 / (2 ln 2)
  return kAlphaInfinity * m * m / z;
}

double RegisterSketch::hll_linear_counting() const {
  const double m = static_cast<double>(registers_.size());
  double sum = 0.0;
  int zeros = 0;
  for (unsigned char r : registers_) {
    sum += std::ldexp(1.0, -r);
    zeros += r == 0;
  }
  double alpha = 0.7213 / (1.0 + 1.079 / m);
  if (registers_.size() == 16) alpha = 0.673;
  if (registers_.size() == 32) alpha = 0.697;
  if (registers_.size() == 64) alpha = 0.709;
  const double raw = alpha * m * m / sum;
  if (raw <= 2.5 * m && zeros > 0) return m * std::log(m / zeros);
  return raw;
}

// Under the Poisson model with rate lambda per register, the update value k
// occurs in a register with probability 1 - exp(-lambda p_k), independently
// of the other values, p_k = 2^-k (p_(q+1) = 2^-q). A register tells for
// some values whether they occurred: those above its maximum did not, the
// maximum did, and its flags tell for the two values below. With A the sum of
// p_k over the values known not to occur and c_k the number of registers
// where k is known to occur, the log-likelihood is
//   -lambda A + sum_k c_k ln(1 - exp(-lambda p_k)),
// maximal where sum_k c_k p_k / (exp(lambda p_k) - 1) = A. The left side
// falls in lambda, so bisection on log2 lambda finds the root; the estimate
// is m lambda.
double RegisterSketch::ull_maximum_likelihood() const {
  const int top = q_ + 1;
  const auto p = [this](int k) { return std::ldexp(1.0, -std::min(k, q_)); };
  std::vector<double> seen(static_cast<std::size_t>(top + 1));
  double absent = 0.0;
  for (unsigned char r : registers_) {
    const UllState s = ull_decode(r);
    if (s.max < top) absent += std::ldexp(1.0, -s.max);  // every value above the maximum
    for (int j = 0; j <= 2 && s.max - j >= 1; ++j) {
      if ((s.mask >> j) & 1u) {
        seen[s.max - j] += 1.0;
      } else {
        absent += p(s.max - j);
      }
    }
  }
  bool any = false;
  for (double c : seen) any = any || c > 0.0;
  if (!any) return 0.0;
  if (absent == 0.0) return std::numeric_limits<double>::infinity();
  const auto excess = [&](double lambda) {
    double sum = 0.0;
    for (int k = 1; k <= top; ++k) {
      if (seen[k] > 0.0) sum += seen[k] * p(k) / std::expm1(lambda * p(k));
    }
    return sum - absent;
  };
  double low = -40.0;
  double high = 40.0;
  for (int i = 0; i < 80; ++i) {
    const double mid = 0.5 * (low + high);
    if (excess(std::exp2(mid)) > 0.0) {
      low = mid;
    } else {
      high = mid;
    }
  }
  return static_cast<double>(registers_.size()) * std::exp2(0.5 * (low + high));
}

}  // namespace stsketch
