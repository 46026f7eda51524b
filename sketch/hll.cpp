/*
 * Estimates how many distinct ids were inserted from a small array of registers, each keeping the
 * largest leading-zero rank hashed into it. The table returned by hll_family hands these functions
 * to callers. insert and unite only ever raise bytes of the memory form, and to_file and to_memory
 * convert between that form and registers packed at the chosen width. estimate runs likelihood and
 * caps it with max_count, and bounds reads the same per-width model. likelihood and improved index
 * arrays by register value, so no byte may exceed top_value; to_memory enforces this for payloads
 * it reads.
 */
#include "sketch/hll.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "sketch/register_sketch.h"

namespace stsketch {

namespace {

// The residual relative bias of the first-order corrected estimate times
// m^2, measured over 10^5 known sets of 100 to 3000 ids at 4 to 32 registers
// (bench/sketch_bias, docs/accuracy.md).
constexpr double kSecondOrderBias = 0.93;

// v & (v - 1) clears the lowest set bit, so a power of two leaves 0: 16 & 15 = 0, but 24 & 23 =
// 16. Testing v > 0 first rejects 0 and keeps v - 1 from overflowing.
bool power_of_two(int v) { return v > 0 && (v & (v - 1)) == 0; }

// The largest update value a register holds: 33, or 2^W - 1 when narrower.
int top_value(const SketchParams& p) { return std::min(33, (1 << p.width) - 1); }

// sigma(x) = x + sum_{k>=1} x^(2^k) 2^(k-1), for the registers at 0.
double sigma(double x) {
  // At x = 1 every power stays 1 and the sum diverges. The infinity makes improved return 0 when
  // all registers are 0.
  if (x == 1.0) return std::numeric_limits<double>::infinity();
  double y = 1.0;
  double z = x;
  for (;;) {
    x *= x;
    const double before = z;
    z += x * y;
    y += y;
    // Squaring x outruns the doubling of y, so the terms shrink until adding one no longer changes
    // z. From x = 0.5, z runs 0.5, 0.75, 0.875, 0.890625.
    if (z == before) return z;
  }
}

// tau(x) = (1 - x - sum_{k>=1} (1 - x^(2^-k))^2 2^-k) / 3, for the
// registers at the largest value.
double tau(double x) {
  // Both ends have the value 0: at x = 0 the terms 2^-k sum to 1 and cancel 1 - x, and at x = 1
  // each term is 0.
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

double improved(const SketchParams& p, const unsigned char* registers) {
  const int q = top_value(p) - 1;
  // Values run from 0 to q + 1, hence q + 2 counters: at width 6 the top is 33, q is 32 and there
  // are 34.
  std::vector<int> counts(static_cast<std::size_t>(q + 2));
  for (int j = 0; j < p.registers; ++j) ++counts[registers[j]];
  const double m = p.registers;
  double z = m * tau(1.0 - counts[q + 1] / m);
  // Horner's scheme from the top down: counts[k] is halved k times and so weighs 2^-k, while the
  // tau term is halved q times. The registers at 0 are added afterwards because they must not be
  // halved.
  for (int k = q; k >= 1; --k) z = 0.5 * (z + counts[k]);
  z += m * sigma(counts[0] / m);
  constexpr double kAlphaInfinity = 0.72134752044448170368;  // 1 / (2 ln 2)
  return kAlphaInfinity * m * m / z;
}

double linear_counting(const SketchParams& p, const unsigned char* registers) {
  const double m = p.registers;
  double sum = 0.0;
  int zeros = 0;
  for (int j = 0; j < p.registers; ++j) {
    sum += std::ldexp(1.0, -registers[j]);
    zeros += registers[j] == 0;
  }
  // The general formula is set first, then replaced by the constants for the three smallest
  // register counts.
  double alpha = 0.7213 / (1.0 + 1.079 / m);
  if (p.registers == 16) alpha = 0.673;
  if (p.registers == 32) alpha = 0.697;
  if (p.registers == 64) alpha = 0.709;
  const double raw = alpha * m * m / sum;
  // With 16 registers, eight at 0 and eight at 1, sum is 12 and raw is 14.4, below 40, so the
  // result is 16 ln 2 = 11.1. The zeros test keeps the division defined.
  if (raw <= 2.5 * m && zeros > 0) return m * std::log(m / zeros);
  return raw;
}

// The maximum likelihood over the registers (register_sketch.h), corrected
// for its bias.
const RegisterModel& model_of(const SketchParams& p) {
  // One model per width (4 to 8 bits).
  static const std::vector<RegisterModel> models = [] {
    std::vector<RegisterModel> all;
    // Entry w - 4 serves width w; the largest values are 15, 31, 33, 33 and 33.
    for (int w = 4; w <= 8; ++w) all.push_back(register_model(0, std::min(33, (1 << w) - 1), 0));
    return all;
  }();
  // A width outside 4 to 8 would index outside the vector, so the parameters must have passed
  // problem first.
  return models[static_cast<std::size_t>(p.width - 4)];
}

double likelihood(const SketchParams& p, const unsigned char* registers) {
  const int top = top_value(p);
  const RegisterModel& model = model_of(p);
  std::vector<double> seen(static_cast<std::size_t>(top) + 1);
  double absent = 0.0;
  for (int j = 0; j < p.registers; ++j) {
    seen[registers[j]] += 1.0;
    absent += model.tail[registers[j]];
  }
  // Registers at 0 hold no observed update, so they enter the count through absent alone.
  seen[0] = 0.0;
  return unbiased_count(model, seen, absent, p.registers, kSecondOrderBias);
}

std::string problem(const SketchParams& p) {
  if (!power_of_two(p.registers) || p.registers < 16 || p.registers > 65536) {
    return "--registers: must be a power of two between 16 and 65536";
  }
  // model_of relies on this range, and together with the register limit it keeps payload_bits at
  // 524288 or less.
  if (p.width < 4 || p.width > 8) return "--width: must lie between 4 and 8";
  return "";
}

void complete(SketchParams&, bool) {}

bool fit_budget(SketchParams& p, int bits, std::string* reason) {
  return fit_registers(p, bits, 6, "hll", reason);
}

std::string summary_text(const SketchParams& p) {
  return std::to_string(p.registers) + " x " + std::to_string(p.width) +
         "-bit HLL registers (hash seed " + std::to_string(p.hash_seed) + ")";
}

std::vector<SketchRecordField> record_fields(const SketchParams& p) {
  return {{"registers", std::to_string(p.registers), false},
          {"width", std::to_string(p.width), false},
          {"hash_seed", std::to_string(p.hash_seed), true}};
}

int payload_bits(const SketchParams& p) { return p.registers * p.width; }

// Memory spends a whole byte per register whatever the width: 16 registers of 6 bits take 16 bytes
// here but 12 in the file.
int memory_bytes(const SketchParams& p) { return p.registers; }

bool to_memory(const SketchParams& p, const unsigned char* file, unsigned char* memory,
               std::string* reason) {
  const auto top = static_cast<std::uint32_t>(top_value(p));
  for (int j = 0; j < p.registers; ++j) {
    const std::uint32_t value = read_register(file, static_cast<std::size_t>(j), p.width);
    // Six bits can encode up to 63 while the top is 33, and a larger value would index past the
    // arrays in likelihood. On failure the registers before this one have already been written to
    // memory.
    if (value > top) {
      *reason = "HLL register " + std::to_string(j) + " holds " + std::to_string(value) +
                ", above the largest value " + std::to_string(top) + " of a register";
      return false;
    }
    memory[j] = static_cast<unsigned char>(value);
  }
  return true;
}

// Returns true when every register is 0, that is, when the sketch is empty.
bool to_file(const SketchParams& p, const unsigned char* memory, unsigned char* file) {
  std::fill(file, file + (payload_bits(p) + 7) / 8, 0);
  bool empty = true;
  for (int j = 0; j < p.registers; ++j) {
    empty = empty && memory[j] == 0;
    write_register(file, static_cast<std::size_t>(j), p.width, memory[j]);
  }
  return empty;
}

void insert(const SketchParams& p, unsigned char* memory, std::int32_t id) {
  const std::uint64_t h = airplane_hash(id, p.hash_seed);
  // Low bits 0x10000000 have three leading zeros and give k = 4. All 32 bits zero give 33, which
  // width 4 cuts to 15.
  const int k = std::min(std::countl_zero(static_cast<std::uint32_t>(h)) + 1, top_value(p));
  unsigned char& r = memory[register_of(h, p.registers)];
  // Keeping the maximum makes repeated ids and the order of insertion irrelevant.
  if (k > r) r = static_cast<unsigned char>(k);
}

// A bytewise maximum is right only on the memory form, where each byte is one register. Both
// sketches need the same register count, width and hash seed.
void unite(const SketchParams& p, unsigned char* into, const unsigned char* from) {
  unite_by_rule(PayloadUnion::kMax, into, from, p.registers);
}

double max_count(const SketchParams& p);

double estimate(const SketchParams& p, const unsigned char* memory) {
  const double e = likelihood(p, memory);
  const double cap = max_count(p);
  // Written so that an infinite or NaN e also yields the cap.
  return e < cap ? e : cap;
}

// Uses likelihood directly, since estimate calls back here. Nothing is cached, so each estimate
// costs two passes over the registers.
double max_count(const SketchParams& p) {
  // The fullest sketch short of saturation: every register at the top but
  // one, a value below it.
  std::vector<unsigned char> registers(static_cast<std::size_t>(p.registers),
                                       static_cast<unsigned char>(top_value(p)));
  registers[0] = static_cast<unsigned char>(top_value(p) - 1);
  return likelihood(p, registers.data());
}

double standard_error(const SketchParams& p) {
  return 1.04 / std::sqrt(static_cast<double>(p.registers));
}

ErrorBand bounds(const SketchParams& p, double estimate, int k) {
  return register_bounds(model_of(p), p.registers, estimate, k);
}

}  // namespace

// Unlike the family's estimate, the result is not capped at max_count.
double hll_estimate(const SketchParams& params, const unsigned char* registers,
                    HllEstimator estimator) {
  switch (estimator) {
    case HllEstimator::kMaximumLikelihood:
      return likelihood(params, registers);
    case HllEstimator::kImproved:
      return improved(params, registers);
    case HllEstimator::kLinearCounting:
      return linear_counting(params, registers);
  }
  // Reached only by a value that names none of the enumerators.
  return 0.0;
}

const SketchFamily& hll_family() {
  // Built once, on the first call. The entries are positional, so their order must match the
  // fields of SketchFamily.
  static const SketchFamily family = {
      SketchKind::kHll,
      "hll",
      "HLL",
      "hll (HyperLogLog)",
      {integer_parameter<&SketchParams::registers>("registers"),
       integer_parameter<&SketchParams::width>("width"), hash_seed_parameter()},
      false,
      "computing the registers...\n",
      PayloadUnion::kMax,
      [](const SketchParams&) { return std::uint32_t{1}; },
      complete,
      problem,
      "",
      fit_budget,
      describe_registers,
      [](const SketchParams& p) {
        return "hll " + std::to_string(p.registers) + "x" + std::to_string(p.width);
      },
      [](const SketchParams&) { return false; },
      summary_text,
      [](const SketchParams&) { return std::string("hll"); },
      [](const SketchParams&) {
        return std::string("HyperLogLog (the largest update value per register)");
      },
      record_fields,
      payload_bits,
      memory_bytes,
      to_memory,
      to_file,
      insert,
      nullptr,
      unite,
      estimate,
      standard_error,
      bounds,
      max_count,
  };
  return family;
}

}  // namespace stsketch
