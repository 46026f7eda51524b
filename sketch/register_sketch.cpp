#include "sketch/register_sketch.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace stsketch {

bool fit_registers(SketchParams& p, int bits, int width, const char* name, std::string* reason) {
  p.width = width;
  return divide_budget(bits, width, name, &p.registers, reason);
}

std::string describe_registers(const SketchParams& p) {
  return std::to_string(p.registers) + " x " + std::to_string(p.width) + " bits";
}

std::uint64_t airplane_hash(std::int32_t id, std::uint64_t seed) {
  const auto a = static_cast<std::uint64_t>(static_cast<std::uint32_t>(id));
  std::uint64_t z = seed + (a + 1) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint32_t read_register(const unsigned char* payload, std::size_t j, int width) {
  std::uint32_t value = 0;
  for (int b = 0; b < width; ++b) {
    const std::size_t bit = j * static_cast<std::size_t>(width) + static_cast<std::size_t>(b);
    value = value << 1 | ((payload[bit / 8] >> (7 - bit % 8)) & 1u);
  }
  return value;
}

void write_register(unsigned char* payload, std::size_t j, int width, std::uint32_t value) {
  for (int b = 0; b < width; ++b) {
    if ((value >> (width - 1 - b)) & 1u) {
      const std::size_t bit = j * static_cast<std::size_t>(width) + static_cast<std::size_t>(b);
      payload[bit / 8] |= static_cast<unsigned char>(0x80u >> (bit % 8));
    }
  }
}

double maximum_likelihood_count(const std::vector<double>& seen, const std::vector<double>& p,
                                double absent, int m) {
  assert(seen.size() == p.size());
  double total = 0.0;
  for (double c : seen) total += c;
  if (total == 0.0) return 0.0;
  if (absent <= 0.0) return std::numeric_limits<double>::infinity();
  // g(x) = sum_k seen[k] p_k / (exp(e^x p_k) - 1) - absent falls in x =
  // ln lambda. Since 1 / (e^y - 1) < 1 / y, g(ln(total / absent)) < 0: the
  // root lies below; g tends to +infinity as x falls.
  const auto g = [&](double x, double* slope) {
    const double lambda = std::exp(x);
    double sum = 0.0;
    double derivative = 0.0;
    for (std::size_t k = 0; k < seen.size(); ++k) {
      if (seen[k] == 0.0) continue;
      const double y = lambda * p[k];
      const double e = std::expm1(y);
      sum += seen[k] * p[k] / e;
      // d/dx of p / (e^y - 1) = -p y e^y / (e^y - 1)^2
      derivative -= seen[k] * p[k] * y * (e + 1.0) / (e * e);
    }
    *slope = derivative;
    return sum - absent;
  };
  double high = std::log(total / absent);
  double low = high - 1.0;
  double slope;
  while (g(low, &slope) < 0.0) low -= 2.0 * (high - low);
  double x = 0.5 * (low + high);
  for (int i = 0; i < 200; ++i) {
    const double value = g(x, &slope);
    if (value > 0.0) {
      low = x;
    } else {
      high = x;
    }
    double next = slope < 0.0 ? x - value / slope : 0.5 * (low + high);
    if (!(next > low && next < high)) next = 0.5 * (low + high);
    if (std::fabs(next - x) < 1e-13 || high - low < 1e-13) {
      x = next;
      break;
    }
    x = next;
  }
  return static_cast<double>(m) * std::exp(x);
}

RegisterModel register_model(int t, int top, int d) {
  RegisterModel model;
  model.d = d;
  model.p.assign(static_cast<std::size_t>(top) + 1, 0.0);
  model.tail.assign(static_cast<std::size_t>(top) + 1, 0.0);
  double below = 0.0;
  for (int k = 1; k < top; ++k) {
    model.p[k] = std::ldexp(1.0, -(t + std::min((k - 1) >> t, 31 - t) + 1));
    below += model.p[k];
  }
  model.p[top] = 1.0 - below;
  double sum = 0.0;
  for (int u = top; u >= 0; --u) {
    model.tail[u] = sum;
    if (u >= 1) sum += model.p[u];
  }
  return model;
}

namespace {

// Per value k of probability p at rate lambda: q = P(k occurs) and the
// first three derivatives of ln q in lambda.
struct ValueTerms {
  double q, f1, f2, f3;
};

ValueTerms value_terms(double p, double lambda) {
  const double e = std::exp(-lambda * p);
  const double q = -std::expm1(-lambda * p);
  return {q, p * e / q, -p * p * e / (q * q), p * p * p * e * (1.0 + e) / (q * q * q)};
}

// E[L1^2] (the information), E[L1 L2] and E[L3] of one register's state.
// Given its maximum u, the flags are independent: the score of a flag has
// mean 0, so only its variance and its covariance with L2 remain.
void moments(const RegisterModel& model, double lambda, double* information, double* mixed,
             double* third) {
  const int top = static_cast<int>(model.p.size()) - 1;
  // u = 0: every value absent, L1 = -1, L2 = L3 = 0.
  double i2 = std::exp(-lambda);
  double m12 = 0.0;
  double m3 = 0.0;
  for (int u = 1; u <= top; ++u) {
    const ValueTerms at = value_terms(model.p[u], lambda);
    const double pu = std::exp(-lambda * model.tail[u]) * at.q;
    if (pu < 1e-300) continue;
    const double a = -model.tail[u] + at.f1;
    double variance = 0.0;
    double second = at.f2;
    double cross = 0.0;
    double cubic = at.f3;
    for (int i = 1; i <= model.d && u - i >= 1; ++i) {
      const double p = model.p[u - i];
      const ValueTerms v = value_terms(p, lambda);
      variance += v.q * v.f1 * v.f1 + (1.0 - v.q) * p * p;
      second += v.q * v.f2;
      cross += v.q * v.f1 * v.f2;
      cubic += v.q * v.f3;
    }
    i2 += pu * (a * a + variance);
    m12 += pu * (a * second + cross);
    m3 += pu * cubic;
  }
  *information = i2;
  *mixed = m12;
  *third = m3;
}

}  // namespace

double scaled_information(const RegisterModel& model, double lambda) {
  double information, mixed, third;
  moments(model, lambda, &information, &mixed, &third);
  return lambda * lambda * information;
}

double relative_bias_times_m(const RegisterModel& model, double lambda) {
  double information, mixed, third;
  moments(model, lambda, &information, &mixed, &third);
  return (mixed + 0.5 * third) / (lambda * information * information);
}

double unbiased_count(const RegisterModel& model, const std::vector<double>& seen, double absent,
                      int m, double gamma) {
  const double count = maximum_likelihood_count(seen, model.p, absent, m);
  if (count == 0.0 || !std::isfinite(count)) return count;
  const double beta = relative_bias_times_m(model, count / m);
  const double registers = m;
  return count / (1.0 + beta / registers + gamma / (registers * registers));
}

ErrorBand register_bounds(const RegisterModel& model, int m, double estimate, int k) {
  if (!(estimate > 0.0)) return {0.0, 0.0};
  const double lambda = estimate / m;
  // The Poisson model's variance holds that of the count itself (1 / count);
  // a count that is given has not, so it is taken out, down to half an id
  // of standard deviation (which keeps a band around a register that two
  // ids share).
  const double poisson = 1.0 / (m * scaled_information(model, lambda));
  const double sigma2 = std::max(poisson - 1.0 / estimate, 0.25 / (estimate * estimate));
  const double s2 = std::log1p(sigma2);
  const double s = std::sqrt(s2);
  return {estimate * std::exp(0.5 * s2 - k * s), estimate * std::exp(0.5 * s2 + k * s)};
}

RegisterSketch::RegisterSketch(const SketchParams& params)
    : params_(params),
      family_(&sketch_family(params.kind)),
      memory_(static_cast<std::size_t>(params.memory_bytes())) {
  assert(params.kind != SketchKind::kPcsa && sketch_parameter_problem(params).empty());
}

void RegisterSketch::clear() { std::fill(memory_.begin(), memory_.end(), 0); }

void RegisterSketch::add(std::int32_t id) { family_->insert(params_, memory_.data(), id); }

void RegisterSketch::merge(const RegisterSketch& other) {
  assert(other.memory_.size() == memory_.size());
  family_->unite(params_, memory_.data(), other.memory_.data());
}

bool RegisterSketch::pack(unsigned char* out) const {
  return family_->to_file(params_, memory_.data(), out);
}

bool RegisterSketch::unpack(const unsigned char* in, std::string* reason) {
  std::string why;
  if (family_->to_memory(params_, in, memory_.data(), &why)) return true;
  clear();
  if (reason != nullptr) *reason = why;
  return false;
}

double RegisterSketch::estimate() const { return family_->estimate(params_, memory_.data()); }

}  // namespace stsketch
