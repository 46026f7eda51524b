#pragma once

// What the register sketches (hll.h, ull.h, ell.h) share: the hash of an
// airplane id, the packing of registers into a record's payload, the
// maximum-likelihood estimate over registers that know which update values
// occurred, and RegisterSketch, one sketch held in memory.
//
// Serialised payload of M registers of W bits (bytes = ceil(M * W / 8)):
//
//   payload bit             | field
//   ------------------------+----------------------------------------------
//   j * W ... j * W + W - 1 | register j (0 <= j < M), its most significant
//                           | bit first; bit i of the payload is bit
//                           | 7 - (i % 8) of byte i / 8 (packed_bits.h)
//   M * W ... 8 * bytes - 1 | 0, the padding of the last byte
//
// The hash of an airplane id a under seed S is the (a + 1)-th output of the
// SplitMix64 generator started at state S:
//   z = S + (a + 1) * 0x9E3779B97F4A7C15            (mod 2^64, a as unsigned)
//   z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9
//   z = (z ^ (z >> 27)) * 0x94D049BB133111EB
//   h = z ^ (z >> 31)
// Its top 32 bits choose the register, ((h >> 32) * M) >> 32 (the top log2 M
// bits when M is a power of two); its low 32 bits give the update value
// (each family's home says how).

#include <cstdint>
#include <string>
#include <vector>

#include "sketch/sketch_family.h"

namespace stsketch {

// The SplitMix64 hash of an airplane id (see above).
std::uint64_t airplane_hash(std::int32_t id, std::uint64_t seed);
// The register of hash h among m.
inline std::size_t register_of(std::uint64_t h, int m) {
  return static_cast<std::size_t>(((h >> 32) * static_cast<std::uint64_t>(m)) >> 32);
}

// The register sketches' fit_budget, their registers `width` bits wide;
// `name` as in divide_budget.
bool fit_registers(SketchParams& p, int bits, int width, const char* name, std::string* reason);
// The register sketches' describe: "M x W bits".
std::string describe_registers(const SketchParams& p);

// Register j of `width` bits (1 to 32) of a packed payload.
std::uint32_t read_register(const unsigned char* payload, std::size_t j, int width);
// Sets register j of a packed payload whose bits there are 0.
void write_register(unsigned char* payload, std::size_t j, int width, std::uint32_t value);

// The maximum-likelihood estimate of the number of distinct ids behind m
// registers under the Poisson model: with rate lambda per register, the
// update value k occurs in a register with probability 1 - exp(-lambda p_k),
// independently of the other values. A register tells for some values
// whether they occurred. With `absent` the sum over the registers of p_k
// over the values known not to occur, and seen[k] the number of registers
// where k is known to occur, the log-likelihood is
//   -lambda absent + sum_k seen[k] ln(1 - exp(-lambda p_k)),
// maximal where sum_k seen[k] p_k / (exp(lambda p_k) - 1) = absent. The
// left side falls in lambda; a safeguarded Newton iteration on ln lambda
// finds the root. Returns m lambda: 0 when nothing is seen, infinity when
// nothing is known absent (the caller caps it). REQUIRES: seen.size() ==
// p.size().
double maximum_likelihood_count(const std::vector<double>& seen, const std::vector<double>& p,
                                double absent, int m);

// What a register can tell under the Poisson model: the update values 1 to
// top with their probabilities p[k] (summing to 1; the top value stands for
// every value at or above it), tail[u] = sum_{k > u} p[k], and the d values
// below its maximum u whose occurrence it records (0 for HLL).
struct RegisterModel {
  int d = 0;
  std::vector<double> p;     // p[1 .. top]; p[0] unused
  std::vector<double> tail;  // tail[0 .. top]
};
// The model of update values k with probability 2^-(t + min((k - 1) >> t,
// 31 - t) + 1) for k < top and the rest at top (HLL, ULL: t = 0).
RegisterModel register_model(int t, int top, int d);

// lambda^2 I(lambda), I the Fisher information of one register's state
// about its rate lambda: the relative standard error of the
// maximum-likelihood estimate of m registers is 1 / sqrt(m lambda^2 I).
double scaled_information(const RegisterModel& model, double lambda);

// The first-order bias of the maximum-likelihood rate of m registers,
// relative and times m: (E[L1 L2] + E[L3] / 2) / (lambda I^2), with L1, L2,
// L3 the first three derivatives in lambda of the log-likelihood of one
// register's state (Cox and Snell's expansion). The estimate
// m lambda / (1 + beta / m) then has no bias to the order 1/m, from small
// counts (most registers empty) to large ones.
double relative_bias_times_m(const RegisterModel& model, double lambda);

// maximum_likelihood_count divided by 1 + beta / m + gamma / m^2, beta
// relative_bias_times_m at the rate it finds and gamma the family's measured
// second-order term (docs/accuracy.md: the residual bias at 4 to 32
// registers over 10^5 known sets); 0 and infinity as it gives them.
double unbiased_count(const RegisterModel& model, const std::vector<double>& seen, double absent,
                      int m, double gamma);

// The band of k standard errors (k = 1, 2, 3) around the estimate of m
// registers, from the estimator's own distribution: the estimate e is taken
// as log-normal about the count with mean the count (it has no bias) and
// relative variance sigma^2 = 1 / (m lambda^2 I(lambda)) - 1 / e at the
// estimated rate lambda = e / m (the Poisson model's variance without that
// of a Poisson count; at least half an id of standard deviation), so that with
// s^2 = ln(1 + sigma^2) the count lies in [e exp(s^2 / 2 - k s),
// e exp(s^2 / 2 + k s)] with the normal probability of k. Small counts thus
// take their own, smaller sigma. The empty sketch holds no id: [0, 0].
// docs/accuracy.md measures the coverage.
ErrorBand register_bounds(const RegisterModel& model, int m, double estimate, int k);

// One register sketch in memory. Every operation goes through the kind's row
// of the sketch table (sketch_family.h).
class RegisterSketch {
 public:
  // REQUIRES: params.kind is a register sketch (hll, ull, ell) and
  // sketch_parameter_problem(params) is empty.
  explicit RegisterSketch(const SketchParams& params);

  void clear();
  void add(std::int32_t id);
  // The union with `other`, which has the same parameters.
  void merge(const RegisterSketch& other);

  // Packs the registers into params.payload_bytes() bytes; true when every
  // register is 0 (the sketch is empty).
  bool pack(unsigned char* out) const;
  // Replaces the registers by a packed payload; false, with *reason, when it
  // holds a value no register can (a damaged file): the sketch is then empty.
  bool unpack(const unsigned char* in, std::string* reason = nullptr);

  double estimate() const;

  // The memory payload (one byte per HLL or ULL register).
  const std::vector<unsigned char>& registers() const { return memory_; }
  const SketchParams& params() const { return params_; }

 private:
  SketchParams params_;
  const SketchFamily* family_;
  std::vector<unsigned char> memory_;
};

}  // namespace stsketch
