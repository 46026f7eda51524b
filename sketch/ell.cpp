#include "sketch/ell.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "sketch/register_sketch.h"

namespace stsketch {

namespace {

// The largest update value of fraction bits t.
int top_value(int t) { return (33 - t) << t; }

// The probability of update value k (1 <= k <= top_value(t)).
double probability(int k, int t) {
  return std::ldexp(1.0, -(t + std::min((k - 1) >> t, 31 - t) + 1));
}

// The probabilities p_1 .. p_top (index 0 unused) and their tails:
// tail[u] = sum_{k > u} p_k.
struct Values {
  std::vector<double> p;
  std::vector<double> tail;
};

Values values_of(int t) {
  const int top = top_value(t);
  Values v{std::vector<double>(static_cast<std::size_t>(top) + 1),
           std::vector<double>(static_cast<std::size_t>(top) + 1)};
  for (int k = 1; k <= top; ++k) v.p[k] = probability(k, t);
  double sum = 0.0;
  for (int u = top; u >= 0; --u) {
    v.tail[u] = sum;
    if (u >= 1) sum += v.p[u];
  }
  return v;
}

const Values& cached_values(int t) {
  static const Values table[4] = {values_of(0), values_of(1), values_of(2), values_of(3)};
  return table[t];
}

std::uint32_t load(const unsigned char* memory, int j) {
  std::uint32_t r;
  std::memcpy(&r, memory + 4 * static_cast<std::size_t>(j), 4);
  return r;
}

void store(unsigned char* memory, int j, std::uint32_t r) {
  std::memcpy(memory + 4 * static_cast<std::size_t>(j), &r, 4);
}

// A memory register: u << 24 | F, bit 24 - i of F for the value u - i
// (ell.h). Its 25-bit word: bit 24 is u itself.
constexpr int kWindow = 24;
constexpr std::uint32_t kFlagMask = (std::uint32_t{1} << kWindow) - 1;

// The word of memory register r as seen from the maximum `to` >= its own.
std::uint32_t word_seen_from(std::uint32_t r, std::uint32_t to) {
  const std::uint32_t u = r >> kWindow;
  if (u == 0 || to - u > static_cast<std::uint32_t>(kWindow)) return 0;
  return ((std::uint32_t{1} << kWindow) | (r & kFlagMask)) >> (to - u);
}

std::uint32_t memory_register(std::uint32_t u, std::uint32_t word) {
  return u == 0 ? 0 : (u << kWindow) | (word & kFlagMask);
}

std::string problem(const SketchParams& p) {
  if (p.registers < 4 || p.registers > 65536) return "--registers: must lie between 4 and 65536";
  if (p.t < 0 || p.t > 3) return "--t: must lie between 0 and 3";
  if (p.d < 0 || p.d > kWindow) return "--d: must lie between 0 and 24";
  if (p.width != 6 + p.t + p.d) {
    return "--width: ell registers have 6 + t + d = " + std::to_string(6 + p.t + p.d) + " bits";
  }
  return "";
}

void complete(SketchParams& p, bool width_given) {
  if (!width_given) p.width = 6 + p.t + p.d;
}

bool fit_budget(SketchParams& p, int bits, std::string* reason) {
  p.width = 6 + p.t + p.d;
  if (bits % p.width != 0) {
    *reason = std::to_string(bits) + " bits do not divide into ell units of " +
              std::to_string(p.width) + " bits";
    return false;
  }
  p.registers = bits / p.width;
  return true;
}

std::string describe(const SketchParams& p) {
  return std::to_string(p.registers) + " x " + std::to_string(p.width) + " bits";
}

std::string summary_text(const SketchParams& p) {
  return std::to_string(p.registers) + " x " + std::to_string(p.width) + "-bit ELL registers (t " +
         std::to_string(p.t) + ", d " + std::to_string(p.d) + ", hash seed " +
         std::to_string(p.hash_seed) + ")";
}

std::vector<SketchRecordField> record_fields(const SketchParams& p) {
  return {{"registers", std::to_string(p.registers), false},
          {"width", std::to_string(p.width), false},
          {"t", std::to_string(p.t), false},
          {"d", std::to_string(p.d), false},
          {"hash_seed", std::to_string(p.hash_seed), true}};
}

int payload_bits(const SketchParams& p) { return p.registers * (6 + p.t + p.d); }

int memory_bytes(const SketchParams& p) { return 4 * p.registers; }

bool to_memory(const SketchParams& p, const unsigned char* file, unsigned char* memory,
               std::string* reason) {
  const int width = 6 + p.t + p.d;
  const auto top = static_cast<std::uint32_t>(top_value(p.t));
  for (int j = 0; j < p.registers; ++j) {
    const std::uint32_t r = read_register(file, static_cast<std::size_t>(j), width);
    const std::uint32_t u = r >> p.d;
    const std::uint32_t flags = r & ((std::uint32_t{1} << p.d) - 1);
    // Flag bit d - i stands for u - i: those with u - i < 1 are bits d - u
    // and above, below bit d.
    const std::uint32_t below_one = u >= static_cast<std::uint32_t>(p.d) ? 0 : flags >> (p.d - u);
    if (u > top || (u == 0 && flags != 0) || below_one != 0) {
      *reason = "ELL register " + std::to_string(j) + " holds " + std::to_string(r) +
                ", which no register can (its maximum " + std::to_string(u) +
                (u > top ? " lies above " + std::to_string(top) + ")"
                         : " with a flag for a value below 1)");
      return false;
    }
    store(memory, j, u == 0 ? 0 : u << kWindow | flags << (kWindow - p.d));
  }
  return true;
}

bool to_file(const SketchParams& p, const unsigned char* memory, unsigned char* file) {
  const int width = 6 + p.t + p.d;
  std::fill(file, file + (payload_bits(p) + 7) / 8, 0);
  bool empty = true;
  for (int j = 0; j < p.registers; ++j) {
    const std::uint32_t m = load(memory, j);
    empty = empty && m == 0;
    const std::uint32_t u = m >> kWindow;
    const std::uint32_t flags = (m & kFlagMask) >> (kWindow - p.d);
    write_register(file, static_cast<std::size_t>(j), width, u << p.d | flags);
  }
  return empty;
}

void insert(const SketchParams& p, unsigned char* memory, std::int32_t id) {
  const std::uint64_t h = airplane_hash(id, p.hash_seed);
  const auto v = static_cast<std::uint32_t>(h);
  const std::uint32_t f = p.t == 0 ? 0 : v >> (32 - p.t);
  const std::uint32_t rest = p.t == 0 ? v : v << p.t;
  const int z = std::min(std::countl_zero(rest), 32 - p.t);
  const auto k = static_cast<std::uint32_t>((z << p.t) + static_cast<int>(f) + 1);
  const int j = static_cast<int>(register_of(h, p.registers));
  const std::uint32_t r = load(memory, j);
  const std::uint32_t u = r >> kWindow;
  if (k > u) {
    store(memory, j, memory_register(k, word_seen_from(r, k) | (std::uint32_t{1} << kWindow)));
  } else if (u - k <= static_cast<std::uint32_t>(kWindow) && k < u) {
    store(memory, j, r | std::uint32_t{1} << (kWindow - (u - k)));
  }
}

void unite(const SketchParams& p, unsigned char* into, const unsigned char* from) {
  unite_by_rule(PayloadUnion::kEllRegisters, into, from, memory_bytes(p));
}

double likelihood_estimate(const SketchParams& p, const unsigned char* memory) {
  const Values& v = cached_values(p.t);
  std::vector<double> seen(v.p.size());
  double absent = 0.0;
  for (int j = 0; j < p.registers; ++j) {
    const std::uint32_t r = load(memory, j);
    const auto u = static_cast<int>(r >> kWindow);
    absent += v.tail[u];
    if (u == 0) continue;
    seen[u] += 1.0;
    for (int i = 1; i <= p.d && u - i >= 1; ++i) {
      if ((r >> (kWindow - i)) & 1u) {
        seen[u - i] += 1.0;
      } else {
        absent += v.p[u - i];
      }
    }
  }
  return maximum_likelihood_count(seen, v.p, absent, p.registers);
}

double max_count(const SketchParams& p) {
  // The fullest sketch short of saturation: every register at the top with
  // every flag but one, without the flag of the value below the top.
  const auto top = static_cast<std::uint32_t>(top_value(p.t));
  const std::uint32_t full = (top << kWindow) | kFlagMask;
  std::vector<unsigned char> memory(static_cast<std::size_t>(memory_bytes(p)));
  for (int j = 0; j < p.registers; ++j) store(memory.data(), j, full);
  if (p.d > 0) {
    store(memory.data(), 0, full & ~(std::uint32_t{1} << (kWindow - 1)));
  } else {
    store(memory.data(), 0, (top - 1) << kWindow);
  }
  return likelihood_estimate(p, memory.data());
}

double estimate(const SketchParams& p, const unsigned char* memory) {
  const double e = likelihood_estimate(p, memory);
  const double cap = max_count(p);
  return e < cap ? e : cap;
}

double standard_error(const SketchParams& p) { return ell_standard_error(p.registers, p.t, p.d); }

ErrorBand bounds(const SketchParams& p, double estimate, int k) {
  return error_band(estimate, standard_error(p), k);
}

// lambda^2 I(lambda) of one register (ell.h).
double scaled_information(double lambda, int t, int d) {
  const Values& v = cached_values(t);
  const int top = top_value(t);
  double information = 0.0;
  // u = 0: every value absent; the score is -1 (the tail of 0 is 1).
  information += std::exp(-lambda) * 1.0;
  for (int u = 1; u <= top; ++u) {
    const double none_above = std::exp(-lambda * v.tail[u]);
    const double y = lambda * v.p[u];
    const double seen = -std::expm1(-y);
    const double probability_u = none_above * seen;
    if (probability_u < 1e-300) continue;
    // The score of u: -tail(u) + p_u e^-y / (1 - e^-y).
    const double score = -v.tail[u] + v.p[u] * std::exp(-y) / seen;
    double flags = 0.0;
    for (int i = 1; i <= d && u - i >= 1; ++i) {
      const double yi = lambda * v.p[u - i];
      flags += v.p[u - i] * v.p[u - i] * std::exp(-yi) / -std::expm1(-yi);
    }
    information += probability_u * (score * score + flags);
  }
  return lambda * lambda * information;
}

}  // namespace

std::uint32_t ell_union(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t top = std::max(a >> kWindow, b >> kWindow);
  return memory_register(top, word_seen_from(a, top) | word_seen_from(b, top));
}

double ell_standard_error(int registers, int t, int d) {
  static std::mutex lock;
  static std::map<std::pair<int, int>, double> per_register;  // (t, d): variance times M
  std::lock_guard<std::mutex> guard(lock);
  auto found = per_register.find({t, d});
  if (found == per_register.end()) {
    // lambda from 2^20 to 2^21: far from both ends of the value range.
    constexpr int kSteps = 256;
    double variance = 0.0;
    for (int s = 0; s < kSteps; ++s) {
      const double lambda = std::exp2(20.0 + (s + 0.5) / kSteps);
      variance += 1.0 / scaled_information(lambda, t, d);
    }
    found = per_register.emplace(std::make_pair(t, d), variance / kSteps).first;
  }
  return std::sqrt(found->second / registers);
}

const SketchFamily& ell_family() {
  static const SketchFamily family = {
      SketchKind::kEll,
      "ell",
      "ELL",
      "ell (ExaLogLog)",
      {{"registers", "registers",
        [](const SketchParams& p) {
          return static_cast<std::uint64_t>(static_cast<std::int64_t>(p.registers));
        },
        [](SketchParams& p, std::uint64_t v) { p.registers = static_cast<int>(v); },
        ParameterType::kInteger},
       {"t", "t",
        [](const SketchParams& p) {
          return static_cast<std::uint64_t>(static_cast<std::int64_t>(p.t));
        },
        [](SketchParams& p, std::uint64_t v) { p.t = static_cast<int>(v); },
        ParameterType::kInteger},
       {"d", "d",
        [](const SketchParams& p) {
          return static_cast<std::uint64_t>(static_cast<std::int64_t>(p.d));
        },
        [](SketchParams& p, std::uint64_t v) { p.d = static_cast<int>(v); },
        ParameterType::kInteger},
       {"hash_seed", "hash-seed", [](const SketchParams& p) { return p.hash_seed; },
        [](SketchParams& p, std::uint64_t v) { p.hash_seed = v; }, ParameterType::kUnsigned}},
      false,
      "computing the registers...\n",
      PayloadUnion::kEllRegisters,
      complete,
      problem,
      "",
      fit_budget,
      describe,
      summary_text,
      [](const SketchParams&) { return std::string("ell"); },
      [](const SketchParams&) {
        return std::string(
            "ExaLogLog (the largest update value, 2^t per halving, and d values below it)");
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
