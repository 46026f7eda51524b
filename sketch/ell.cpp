/*
 * Turns airplane ids into ExaLogLog registers and registers into a count with its error. insert
 * hashes an id to one register and one update value, and keeps a window of 24 flags below the
 * maximum. to_file and the estimate cut that window to the d flags of the parameters. to_memory
 * refuses impossible registers, because the estimate indexes the model's tables by the register's
 * maximum. ell_family hands out these functions as one table, the way to reach those of the
 * unnamed namespace. The state shared between calls is the register models and the cached
 * variances, both built on first use.
 */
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

// The residual relative bias of the first-order corrected estimate times
// m^2, measured over 10^5 known sets of 100 to 3000 ids at 4 to 32 registers
// (bench/sketch_bias, docs/accuracy.md) at t = 2, d = 16.
constexpr double kSecondOrderBias = 0.068;

// The largest update value of fraction bits t.
int top_value(int t) { return (33 - t) << t; }

// The register model of ELL(t, d) (register_sketch.h), built once.
const RegisterModel& model_of(int t, int d) {
  // A function-local static is initialised once even when several threads arrive together, so
  // later calls read the models without a lock.
  static const std::vector<RegisterModel> models = [] {
    std::vector<RegisterModel> all;
    for (int tt = 0; tt <= 3; ++tt) {
      for (int dd = 0; dd <= 24; ++dd) all.push_back(register_model(tt, top_value(tt), dd));
    }
    return all;
  }();
  // The index follows the push order, 25 values of d for each t: t = 2, d = 16 is model 66. It is
  // not range-checked, so the parameters must have passed problem first.
  return models[static_cast<std::size_t>(t * 25 + d)];
}

// memcpy rather than a cast pointer, because a byte buffer need not be aligned for a 32-bit read.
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
// Bits 0 to 23, the flags without the bit of the maximum itself.
constexpr std::uint32_t kFlagMask = (std::uint32_t{1} << kWindow) - 1;

// The word of memory register r as seen from the maximum `to` >= its own.
std::uint32_t word_seen_from(std::uint32_t r, std::uint32_t to) {
  // Shifting right by the distance turns the old maximum into a flag: from 10 seen at 13, bit 24
  // moves to bit 21, the place of 13 - 3. At a distance of 24 the old maximum is still kept, in
  // bit 0; beyond that nothing of the register is left in the window.
  const std::uint32_t u = r >> kWindow;
  if (u == 0 || to - u > static_cast<std::uint32_t>(kWindow)) return 0;
  return ((std::uint32_t{1} << kWindow) | (r & kFlagMask)) >> (to - u);
}

// The word's bit 24 is masked off, as the maximum is stored as a number in the top byte. That byte
// is wide enough: the largest update value is 240, at t = 3.
std::uint32_t memory_register(std::uint32_t u, std::uint32_t word) {
  return u == 0 ? 0 : (u << kWindow) | (word & kFlagMask);
}

std::string problem(const SketchParams& p) {
  if (p.registers < 4 || p.registers > 65536) return "--registers: must lie between 4 and 65536";
  if (p.t < 0 || p.t > 3) return "--t: must lie between 0 and 3";
  // The second limit binds only at t = 3, where d can be at most 23: a register has to fit the
  // 32-bit words used here.
  if (p.d < 0 || p.d > kWindow || 6 + p.t + p.d > 32) {
    return "--d: must lie between 0 and 24, with 6 + t + d at most 32";
  }
  if (p.width != 6 + p.t + p.d) {
    return "--width: ell registers have 6 + t + d = " + std::to_string(6 + p.t + p.d) + " bits";
  }
  return "";
}

// A width the caller gave stays as it is, so that problem can reject one that contradicts t and d
// instead of having it silently replaced.
void complete(SketchParams& p, bool width_given) {
  if (!width_given) p.width = 6 + p.t + p.d;
}

bool fit_budget(SketchParams& p, int bits, std::string* reason) {
  return fit_registers(p, bits, 6 + p.t + p.d, "ell", reason);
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

// At most 65536 * 32 = 2^21 bits, well within an int.
int payload_bits(const SketchParams& p) { return p.registers * (6 + p.t + p.d); }

int memory_bytes(const SketchParams& p) { return 4 * p.registers; }

// Registers are checked and stored one by one, so on failure `memory` already holds those before
// the damaged one and must not be used.
bool to_memory(const SketchParams& p, const unsigned char* file, unsigned char* memory,
               std::string* reason) {
  const int width = 6 + p.t + p.d;
  const auto top = static_cast<std::uint32_t>(top_value(p.t));
  for (int j = 0; j < p.registers; ++j) {
    const std::uint32_t r = read_register(file, static_cast<std::size_t>(j), width);
    const std::uint32_t u = r >> p.d;
    const std::uint32_t flags = r & ((std::uint32_t{1} << p.d) - 1);
    // Flag bit d - i stands for u - i: those with u - i < 1 (i >= u) are
    // bits 0 to d - u.
    const std::uint32_t below_one =
        u == 0 || u > static_cast<std::uint32_t>(p.d)
            ? 0
            : flags & ((std::uint32_t{2} << (static_cast<std::uint32_t>(p.d) - u)) - 1);
    // With d = 16 and u = 2, the mask covers bits 0 to 14, leaving bit 15 for the value 1. For u
    // above d no flag can reach below 1, and d - u would wrap around, hence the case above.
    if (u > top || (u == 0 && flags != 0) || below_one != 0) {
      *reason = "ELL register " + std::to_string(j) + " holds " + std::to_string(r) +
                ", which no register can (its maximum " + std::to_string(u) +
                (u > top ? " lies above " + std::to_string(top) + ")"
                         : " with a flag for a value below 1)");
      return false;
    }
    // Flag bit d - i moves to bit 24 - i, for d = 16 a shift by 8. The window's places beyond d
    // stay 0.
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
    // The inverse shift, which also drops flags more than d below the maximum.
    const std::uint32_t flags = (m & kFlagMask) >> (kWindow - p.d);
    write_register(file, static_cast<std::size_t>(j), width, u << p.d | flags);
  }
  return empty;
}

void insert(const SketchParams& p, unsigned char* memory, std::int32_t id) {
  const std::uint64_t h = airplane_hash(id, p.hash_seed);
  const auto v = static_cast<std::uint32_t>(h);
  // t = 0 is a case of its own because shifting a 32-bit value by 32 is undefined.
  const std::uint32_t f = p.t == 0 ? 0 : v >> (32 - p.t);
  const std::uint32_t rest = p.t == 0 ? v : v << p.t;
  // The shift above filled the low t bits with zeros, which must not count as leading zeros of the
  // hash. At t = 2, z is thus at most 30 and k at most 30 * 4 + 3 + 1 = 124, the top value.
  const int z = std::min(std::countl_zero(rest), 32 - p.t);
  const auto k = static_cast<std::uint32_t>((z << p.t) + static_cast<int>(f) + 1);
  const int j = static_cast<int>(register_of(h, p.registers));
  const std::uint32_t r = load(memory, j);
  const std::uint32_t u = r >> kWindow;
  // A larger value becomes the maximum and the old one a flag. A smaller one sets its flag if it
  // lies within the window; an equal one changes nothing, so repeated ids have no effect.
  if (k > u) {
    store(memory, j, memory_register(k, word_seen_from(r, k) | (std::uint32_t{1} << kWindow)));
  } else if (u - k <= static_cast<std::uint32_t>(kWindow) && k < u) {
    store(memory, j, r | std::uint32_t{1} << (kWindow - (u - k)));
  }
}

void unite(const SketchParams& p, unsigned char* into, const unsigned char* from) {
  unite_by_rule(PayloadUnion::kEllRegisters, into, from, memory_bytes(p));
}

// Collects what the likelihood needs: how often each value was seen, and the summed probability of
// values known not to have been. With d = 2, maximum 5 and a flag for 4, a register adds one to
// seen[5] and seen[4], and tail[5] + p[3] to absent. Values 1 and 2 add nothing, since the
// register cannot tell whether they occurred.
double likelihood_estimate(const SketchParams& p, const unsigned char* memory) {
  const RegisterModel& v = model_of(p.t, p.d);
  std::vector<double> seen(v.p.size());
  double absent = 0.0;
  for (int j = 0; j < p.registers; ++j) {
    const std::uint32_t r = load(memory, j);
    const auto u = static_cast<int>(r >> kWindow);
    absent += v.tail[u];
    // An empty register is evidence too: its tail[0] has been added before it is skipped.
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
  return unbiased_count(v, seen, absent, p.registers, kSecondOrderBias);
}

double max_count(const SketchParams& p) {
  // The fullest sketch short of saturation: every register at the top with
  // every flag but one, without the flag of the value below the top.
  const auto top = static_cast<std::uint32_t>(top_value(p.t));
  const std::uint32_t full = (top << kWindow) | kFlagMask;
  std::vector<unsigned char> memory(static_cast<std::size_t>(memory_bytes(p)));
  for (int j = 0; j < p.registers; ++j) store(memory.data(), j, full);
  // Something must remain absent, or the likelihood would grow with the count without end. At d =
  // 0 the estimate reads no flags, so register 0 gets a lower maximum instead.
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
  // Written so that an infinite or NaN estimate, for which the comparison is false, also gives the
  // cap.
  return e < cap ? e : cap;
}

double standard_error(const SketchParams& p) { return ell_standard_error(p.registers, p.t, p.d); }

ErrorBand bounds(const SketchParams& p, double estimate, int k) {
  return register_bounds(model_of(p.t, p.d), p.registers, estimate, k);
}

}  // namespace

// Maxima 10 and 12 give 12, with the 10 as flag bit 22. An empty register adds no bits, so the
// other comes back unchanged.
std::uint32_t ell_union(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t top = std::max(a >> kWindow, b >> kWindow);
  return memory_register(top, word_seen_from(a, top) | word_seen_from(b, top));
}

double ell_standard_error(int registers, int t, int d) {
  // The guard lasts until the return, so the map is read and extended under the lock. The key
  // leaves out the number of registers, because the variance simply divides by it.
  static std::mutex lock;
  static std::map<std::pair<int, int>, double> per_register;  // (t, d): variance times M
  std::lock_guard<std::mutex> guard(lock);
  auto found = per_register.find({t, d});
  if (found == per_register.end()) {
    // lambda from 2^20 to 2^21: far from both ends of the value range.
    constexpr int kSteps = 256;
    double variance = 0.0;
    for (int s = 0; s < kSteps; ++s) {
      // Midpoints of 256 equal steps in log lambda. One doubling is enough, as away from the ends
      // the value probabilities repeat at half the size every 2^t values.
      const double lambda = std::exp2(20.0 + (s + 0.5) / kSteps);
      variance += 1.0 / scaled_information(model_of(t, d), lambda);
    }
    found = per_register.emplace(std::make_pair(t, d), variance / kSteps).first;
  }
  return std::sqrt(found->second / registers);
}

const SketchFamily& ell_family() {
  // The entries are positional and must keep the order of SketchFamily's members. The number
  // computed from t and d gives each its own byte above the lowest, so two different pairs never
  // share one.
  static const SketchFamily family = {
      SketchKind::kEll,
      "ell",
      "ELL",
      "ell (ExaLogLog)",
      {integer_parameter<&SketchParams::registers>("registers"),
       integer_parameter<&SketchParams::t>("t"), integer_parameter<&SketchParams::d>("d"),
       hash_seed_parameter()},
      false,
      "computing the registers...\n",
      PayloadUnion::kEllRegisters,
      [](const SketchParams& p) { return static_cast<std::uint32_t>(3 + 256 * p.t + 65536 * p.d); },
      complete,
      problem,
      "",
      fit_budget,
      describe_registers,
      [](const SketchParams& p) {
        return "ell " + std::to_string(p.registers) + "x" + std::to_string(p.width) + " (t " +
               std::to_string(p.t) + ", d " + std::to_string(p.d) + ")";
      },
      [](const SketchParams&) { return false; },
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
