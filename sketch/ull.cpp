#include "sketch/ull.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "sketch/register_sketch.h"

namespace stsketch {

namespace {

// The residual relative bias of the first-order corrected estimate times
// m^2, measured over 10^5 known sets of 100 to 3000 ids at 4 to 32 registers
// (bench/sketch_bias, docs/accuracy.md).
constexpr double kSecondOrderBias = 0.26;

// The ULL register: the maximum in the upper 6 bits, two flags below.
constexpr int kFlags = 2;
// The largest update value.
constexpr int kTop = 33;

// A register as a maximum u and a mask of the values seen at and below it:
// bit j of the mask stands for the value u - j (j = 0, 1, 2).
struct UllState {
  int max;
  unsigned mask;
};

UllState decode(unsigned char r) {
  const int u = r >> kFlags;
  if (u == 0) return {0, 0};
  return {u, 1u | ((r >> 1) & 1u) << 1 | (r & 1u) << 2};
}

unsigned char encode(UllState s) {
  if (s.max == 0) return 0;
  return static_cast<unsigned char>(s.max << kFlags | ((s.mask >> 1) & 1u) << 1 |
                                    ((s.mask >> 2) & 1u));
}

// The mask of `s` as seen from the larger maximum `to`.
unsigned shifted(UllState s, int to) {
  if (s.max == 0 || to - s.max > 2) return 0;
  return (s.mask << (to - s.max)) & 7u;
}

std::string problem(const SketchParams& p) {
  if (p.registers < 4 || p.registers > 65536) return "--registers: must lie between 4 and 65536";
  if (p.width != 8) return "--width: ull registers have 8 bits";
  return "";
}

void complete(SketchParams& p, bool width_given) {
  if (!width_given && p.width == 6) p.width = 8;
}

bool fit_budget(SketchParams& p, int bits, std::string* reason) {
  return fit_registers(p, bits, 8, "ull", reason);
}

std::string summary_text(const SketchParams& p) {
  return std::to_string(p.registers) + " x " + std::to_string(p.width) +
         "-bit ULL registers (hash seed " + std::to_string(p.hash_seed) + ")";
}

std::vector<SketchRecordField> record_fields(const SketchParams& p) {
  return {{"registers", std::to_string(p.registers), false},
          {"width", std::to_string(p.width), false},
          {"hash_seed", std::to_string(p.hash_seed), true}};
}

int payload_bits(const SketchParams& p) { return p.registers * 8; }

int memory_bytes(const SketchParams& p) { return p.registers; }

bool to_memory(const SketchParams& p, const unsigned char* file, unsigned char* memory,
               std::string* reason) {
  for (int j = 0; j < p.registers; ++j) {
    const unsigned char r = file[j];
    const int u = r >> kFlags;
    const bool damaged =
        u > kTop || (u == 0 && r != 0) || (u == 1 && (r & 3u) != 0) || (u == 2 && (r & 1u) != 0);
    if (damaged) {
      *reason = "ULL register " + std::to_string(j) + " holds " + std::to_string(r) +
                ", which no register can (its maximum " + std::to_string(u) +
                (u > kTop ? " lies above 33)" : " with a flag for a value below 1)");
      return false;
    }
    memory[j] = r;
  }
  return true;
}

bool to_file(const SketchParams& p, const unsigned char* memory, unsigned char* file) {
  std::copy(memory, memory + p.registers, file);
  return std::all_of(memory, memory + p.registers, [](unsigned char b) { return b == 0; });
}

void insert(const SketchParams& p, unsigned char* memory, std::int32_t id) {
  const std::uint64_t h = airplane_hash(id, p.hash_seed);
  const int k = std::countl_zero(static_cast<std::uint32_t>(h)) + 1;
  unsigned char& r = memory[register_of(h, p.registers)];
  UllState s = decode(r);
  if (k > s.max) {
    s.mask = shifted(s, k) | 1u;
    s.max = k;
  } else if (s.max - k <= 2) {
    s.mask |= 1u << (s.max - k);
  }
  r = encode(s);
}

void unite(const SketchParams& p, unsigned char* into, const unsigned char* from) {
  unite_by_rule(PayloadUnion::kUllRegisters, into, from, p.registers);
}

const RegisterModel& model_of() {
  static const RegisterModel model = register_model(0, kTop, 2);
  return model;
}

double likelihood_estimate(const SketchParams& p, const unsigned char* memory) {
  const RegisterModel& model = model_of();
  const std::vector<double>& prob = model.p;
  std::vector<double> seen(kTop + 1);
  double absent = 0.0;
  for (int j = 0; j < p.registers; ++j) {
    const UllState s = decode(memory[j]);
    // Every value above the maximum is absent: sum_{k > u} p_k = 2^-u.
    if (s.max < kTop) absent += std::ldexp(1.0, -s.max);
    for (int i = 0; i <= 2 && s.max - i >= 1; ++i) {
      if ((s.mask >> i) & 1u) {
        seen[s.max - i] += 1.0;
      } else {
        absent += prob[s.max - i];
      }
    }
  }
  return unbiased_count(model, seen, absent, p.registers, kSecondOrderBias);
}

double max_count(const SketchParams& p) {
  // The fullest sketch short of saturation: every register at the top with
  // both flags but one, without the flag of the value below the top.
  std::vector<unsigned char> registers(static_cast<std::size_t>(p.registers),
                                       static_cast<unsigned char>(kTop << kFlags | 3));
  registers[0] = static_cast<unsigned char>(kTop << kFlags | 1);
  return likelihood_estimate(p, registers.data());
}

double estimate(const SketchParams& p, const unsigned char* memory) {
  const double e = likelihood_estimate(p, memory);
  const double cap = max_count(p);
  return e < cap ? e : cap;
}

double standard_error(const SketchParams& p) {
  // The asymptotic error of the maximum-likelihood estimator over registers
  // that keep the two values below their maximum: the Fisher information of
  // one register, averaged over a doubling of the count, gives
  // 0.761 / sqrt(m) (the same computation gives 1.037 for HLL).
  return 0.761 / std::sqrt(static_cast<double>(p.registers));
}

ErrorBand bounds(const SketchParams& p, double estimate, int k) {
  return register_bounds(model_of(), p.registers, estimate, k);
}

}  // namespace

unsigned char ull_union(unsigned char a, unsigned char b) {
  const UllState x = decode(a);
  const UllState y = decode(b);
  const int top = std::max(x.max, y.max);
  return encode({top, shifted(x, top) | shifted(y, top)});
}

const SketchFamily& ull_family() {
  static const SketchFamily family = {
      SketchKind::kUll,
      "ull",
      "ULL",
      "ull (UltraLogLog-style)",
      {integer_parameter<&SketchParams::registers>("registers"),
       integer_parameter<&SketchParams::width>("width"), hash_seed_parameter()},
      false,
      "computing the registers...\n",
      PayloadUnion::kUllRegisters,
      [](const SketchParams&) { return std::uint32_t{2}; },
      complete,
      problem,
      "",
      fit_budget,
      describe_registers,
      [](const SketchParams& p) { return "ull " + std::to_string(p.registers); },
      [](const SketchParams&) { return false; },
      summary_text,
      [](const SketchParams&) { return std::string("ull"); },
      [](const SketchParams&) {
        return std::string("UltraLogLog-style (the largest update value and the two below it)");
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
