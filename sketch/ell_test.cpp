/*
 * Checks the ELL sketch against sources other than its own code: a slow model that stores whole
 * sets of update values, ULL's registers at t = 0 and d = 2, a likelihood written out directly,
 * and known error constants. Most comparisons are made on packed file payloads, which hold only
 * the d flags, so the longer window in memory does not disturb them. The damage test feeds
 * hand-built registers to to_memory and expects the exact message.
 */
#include "sketch/ell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "sketch/register_sketch.h"
#include "sketch/sketch_family.h"

namespace stsketch {

namespace {

// Sets the width itself, as the parameters go straight to the sketch and nothing here derives it
// from t and d.
SketchParams ell(int m, int t, int d, std::uint64_t seed = 0) {
  SketchParams p;
  p.kind = SketchKind::kEll;
  p.registers = m;
  p.t = t;
  p.d = d;
  p.width = 6 + t + d;
  p.hash_seed = seed;
  return p;
}

// An independent model of an ELL file payload, written from ell.h's tables
// alone: per register the set of update values seen, then the file's bits.
class EllModel {
 public:
  explicit EllModel(const SketchParams& p) : p_(p), seen_(static_cast<std::size_t>(p.registers)) {}

  void add(std::int32_t id) {
    const std::uint64_t h = airplane_hash(id, p_.hash_seed);
    // Scales the upper half of the hash to 0 .. registers - 1 without a division: with 5
    // registers, an upper half of 2^31 gives register 2. The lower half stays free for the update
    // value.
    const std::uint64_t j = ((h >> 32) * static_cast<std::uint64_t>(p_.registers)) >> 32;
    const std::uint32_t v = static_cast<std::uint32_t>(h);
    const std::uint32_t f = p_.t == 0 ? 0 : v >> (32 - p_.t);
    int z = 0;  // leading zeros of the other 32 - t bits
    while (z < 32 - p_.t && ((v >> (31 - p_.t - z)) & 1u) == 0) ++z;
    // A set ignores repeats and is sorted, which payload relies on to find the maximum at its end.
    seen_[j].insert((z << p_.t) + static_cast<int>(f) + 1);
  }

  std::vector<unsigned char> payload() const {
    const int w = 6 + p_.t + p_.d;
    std::vector<unsigned char> out((p_.registers * w + 7) / 8, 0);
    for (int j = 0; j < p_.registers; ++j) {
      std::uint64_t r = 0;
      if (!seen_[j].empty()) {
        const int u = *seen_[j].rbegin();
        r = static_cast<std::uint64_t>(u) << p_.d;
        for (int i = 1; i <= p_.d; ++i) {
          // u - i may fall below 1 here, but add never inserts such a value, so no flag is set for
          // it.
          if (seen_[j].count(u - i) != 0) r |= std::uint64_t{1} << (p_.d - i);
        }
      }
      for (int b = 0; b < w; ++b) {  // most significant bit first
        if ((r >> (w - 1 - b)) & 1u) {
          // Bits are counted through the whole payload, bit 0 being the 0x80 of byte 0. With
          // 24-bit registers, register 1 starts at bit 24, the top of byte 3.
          const int bit = j * w + b;
          out[bit / 8] |= static_cast<unsigned char>(0x80u >> (bit % 8));
        }
      }
    }
    return out;
  }

 private:
  SketchParams p_;
  std::vector<std::set<int>> seen_;
};

std::vector<unsigned char> file_of(const RegisterSketch& sketch) {
  std::vector<unsigned char> out(sketch.params().payload_bytes());
  sketch.pack(out.data());
  return out;
}

TEST(ExaLogLog, FilesMatchAnIndependentModel) {
  // The settings reach the limits: ell(64, 3, 23) has registers of the full 32 bits, ell(8, 2, 0)
  // has no flags at all, and one number of registers is no power of two multiple.
  const SketchParams settings[] = {ell(16, 2, 16), ell(24, 1, 9), ell(5, 0, 2, 7),
                                   ell(64, 3, 23, 0xFFFFFFFFFFFFFFFFull), ell(8, 2, 0)};
  for (const SketchParams& p : settings) {
    // From the empty sketch, through counts that leave registers empty, to one where every
    // register has many values.
    for (int count : {0, 1, 3, 50, 2000}) {
      RegisterSketch sketch(p);
      EllModel model(p);
      for (int id = 0; id < count; ++id) {
        sketch.add(id * 7 + 3);
        model.add(id * 7 + 3);
      }
      EXPECT_EQ(file_of(sketch), model.payload())
          << "t " << p.t << " d " << p.d << " m " << p.registers << " n " << count;
    }
  }
}

TEST(ExaLogLog, UnionThroughFilesIsTheSketchOfTheUnion) {
  for (const SketchParams& p : {ell(16, 2, 16), ell(12, 1, 4), ell(4, 0, 24)}) {
    const SketchFamily& family = sketch_family(SketchKind::kEll);
    RegisterSketch a(p), b(p), both(p);
    for (int id = 0; id < 5000; ++id) {
      (id % 3 == 0 ? a : b).add(id);
      // Makes the parts overlap: multiples of 7 that are not multiples of 3 go to both, so the
      // union must not count them twice.
      if (id % 7 == 0) a.add(id);
      both.add(id);
    }
    // All zero bytes are an empty sketch, the neutral start for uniting the parts.
    std::vector<unsigned char> united(p.memory_bytes());
    std::vector<unsigned char> memory(p.memory_bytes());
    for (const RegisterSketch* part : {&a, &b}) {
      std::string reason;
      ASSERT_TRUE(family.to_memory(p, file_of(*part).data(), memory.data(), &reason)) << reason;
      family.unite(p, united.data(), memory.data());
    }
    std::vector<unsigned char> packed(p.payload_bytes());
    family.to_file(p, united.data(), packed.data());
    // The parts went through files and lost the flags beyond d, whereas `both` kept its whole
    // window. Equal payloads show that cutting before the union or after it gives the same
    // registers.
    EXPECT_EQ(packed, file_of(both));
    // Exact equality is right even though the memory may differ beyond d, because the estimate
    // does not read those flags.
    EXPECT_EQ(family.estimate(p, united.data()), both.estimate());
    RegisterSketch merged = a;
    merged.merge(b);
    EXPECT_EQ(file_of(merged), file_of(both));
  }
}

TEST(ExaLogLog, WithoutFractionBitsAndTwoFlagsIsUll) {
  RegisterSketch a(register_sketch_params(SketchKind::kUll, 48, 8)), b(ell(48, 0, 2));
  for (int id = 0; id < 3000; ++id) {
    a.add(id);
    b.add(id);
  }
  EXPECT_EQ(file_of(a), file_of(b));
  // The same registers, the same likelihood; only the measured second-order
  // bias terms differ (0.26 and 0.068 over 48^2).
  EXPECT_NEAR(a.estimate(), b.estimate(), 1e-4 * a.estimate());
}

TEST(ExaLogLog, DamagedRegistersAreRefused) {
  const SketchParams p = ell(4, 2, 16);  // 24-bit registers, u above 124 is damage
  const SketchFamily& family = sketch_family(SketchKind::kEll);
  struct Case {
    std::uint32_t r0;
    const char* reason;
  };
  // With d = 16 the maximum starts at bit 16 and the flag for u - i is bit 16 - i. Bit 14 under
  // maximum 2 and bit 15 under maximum 1 both stand for the value 0, which no id produces.
  const Case cases[] = {
      {125u << 16,
       "ELL register 0 holds 8192000, which no register can (its maximum 125 lies above 124)"},
      {1u,
       "ELL register 0 holds 1, which no register can (its maximum 0 with a flag for a value below "
       "1)"},
      {(2u << 16) | (1u << 14),
       "ELL register 0 holds 147456, which no register can (its maximum 2 with a flag for a value "
       "below 1)"},
      {(1u << 16) | (1u << 15),
       "ELL register 0 holds 98304, which no register can (its maximum 1 with a flag for a value "
       "below 1)"},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> file(p.payload_bytes(), 0);
    // The other registers stay zero, which is legal, so the message has to name register 0.
    write_register(file.data(), 0, 24, c.r0);
    std::vector<unsigned char> memory(p.memory_bytes());
    std::string reason;
    EXPECT_FALSE(family.to_memory(p, file.data(), memory.data(), &reason));
    EXPECT_EQ(reason, c.reason);
  }
  // The largest legal register reads.
  std::vector<unsigned char> file(p.payload_bytes(), 0);
  write_register(file.data(), 0, 24, (124u << 16) | 0xFFFFu);
  // Maximum 3 with flags for 2 and 1, the lowest values there are: the case right beside the
  // refused ones.
  write_register(file.data(), 1, 24, (3u << 16) | (3u << 14));
  std::vector<unsigned char> memory(p.memory_bytes());
  std::string reason;
  EXPECT_TRUE(family.to_memory(p, file.data(), memory.data(), &reason)) << reason;
}

// The estimate before its bias correction maximises the likelihood: no
// point of a fine grid around it is more likely.
TEST(ExaLogLog, MaximumLikelihoodIsTheLikeliestRate) {
  const RegisterModel model = register_model(2, 124, 16);
  // Sums set by hand, not taken from registers: the maximisation works on the totals alone.
  std::vector<double> seen(model.p.size());
  seen[40] = 3;
  seen[41] = 1;
  seen[38] = 2;
  seen[30] = 5;
  const double absent = 4 * model.tail[41] + model.p[39] + 2 * model.p[35];
  const double count = maximum_likelihood_count(seen, model.p, absent, 4);
  // The rate per register is the count divided by 4. A value of probability p is absent with
  // probability exp(-lambda p) and seen with 1 - exp(-lambda p); expm1 keeps the latter accurate
  // when lambda p is tiny.
  const auto log_likelihood = [&](double lambda) {
    double l = -lambda * absent;
    for (std::size_t k = 1; k < seen.size(); ++k) {
      if (seen[k] > 0) l += seen[k] * std::log(-std::expm1(-lambda * model.p[k]));
    }
    return l;
  };
  const double best = log_likelihood(count / 4);
  for (double factor : {0.99, 0.999, 1.001, 1.01}) {
    // Each term is concave in lambda, so there is a single peak, and being lower on both sides
    // close by is enough to place it.
    EXPECT_LT(log_likelihood(count / 4 * factor), best) << factor;
  }
}

TEST(ExaLogLog, TheoryOfTheRegisterSketches) {
  // The Fisher information reproduces HLL's and ULL's constants.
  EXPECT_NEAR(ell_standard_error(1, 0, 0), 1.037, 0.001);
  // With one register the result is the constant itself, to be divided by sqrt(M) for M registers.
  EXPECT_NEAR(ell_standard_error(1, 0, 2), 0.761, 0.001);
  // ExaLogLog (2, 20): a memory-variance product near 3.7 bits.
  const double se = ell_standard_error(1, 2, 20);
  // 28 is the register's width, 6 + 2 + 20 bits, so the product is memory times variance and does
  // not depend on the number of registers.
  EXPECT_NEAR(se * se * 28, 3.70, 0.03);
}

}  // namespace

}  // namespace stsketch
