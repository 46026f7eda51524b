#include "sketch/pcsa.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "testing/output_capture.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

using Signature = std::vector<unsigned char>;

// The set (bit vector, bit) pairs of an unpacked signature.
std::vector<std::pair<int, int>> set_bits(const Signature& sig, int bitlen) {
  std::vector<std::pair<int, int>> bits;
  for (std::size_t e = 0; e < sig.size(); ++e) {
    if (sig[e] != 0) bits.emplace_back(static_cast<int>(e) / bitlen, static_cast<int>(e) % bitlen);
  }
  return bits;
}

TEST(GenSignaturesTest, KnownBitsOfIdentifiers) {
  struct Case {
    std::int32_t id;
    int n;
    bool pcsa;
    std::vector<std::pair<int, int>> bits;  // (bit vector, bit)
  };
  const Case cases[] = {
      {0, 16, true, {{15, 3}}},  {1, 16, true, {{12, 2}}},
      {2, 16, true, {{0, 1}}},   {7, 16, true, {{10, 0}}},
      {42, 16, true, {{15, 7}}}, {0, 4, false, {{0, 4}, {1, 2}, {2, 0}, {3, 4}}},
  };
  for (const Case& c : cases) {
    Signature sig(static_cast<std::size_t>(c.n) * 24);
    gen_singnatures(sig.data(), 24, c.id, c.n, c.pcsa);
    EXPECT_EQ(set_bits(sig, 24), c.bits) << "id " << c.id << " pcsa " << c.pcsa;
  }
}

TEST(GenSignaturesTest, RepeatsAndOrderChangeNothing) {
  const std::vector<std::int32_t> ids = {5, 17, 99, 5, 100000, -3, 17};
  Signature forward(16 * 24);
  for (std::int32_t id : ids) gen_singnatures(forward.data(), 24, id, 16, true);
  Signature backward(16 * 24);
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    gen_singnatures(backward.data(), 24, *it, 16, true);
  }
  EXPECT_EQ(forward, backward);
  Signature again = forward;
  gen_singnatures(again.data(), 24, 99, 16, true);
  EXPECT_EQ(again, forward);
}

TEST(GenSignaturesDeathTest, LevelOutsideTheBitVectorBailsOut) {
  // Identifier 0 draws level 3 in PCSA mode: a bit vector of 2 bits is too short.
  Signature sig(16 * 2);
  EXPECT_EXIT(as_program([&] {
                stdout_to_stderr();
                gen_singnatures(sig.data(), 2, 0, 16, true);
              }),
              testing::ExitedWithCode(1), "x=3\ngen_singnatures: ");
}

TEST(FirstOverflowingIdTest, NamesTheFirstIdTheSignaturesRefuse) {
  // Bit vectors of 8 bits overflow within a few hundred ids; 64 bits never
  // do within the ids scanned.
  struct Case {
    int n;
    int bitlen;
    bool pcsa;
  };
  for (const Case c : {Case{16, 8, true}, Case{4, 8, false}, Case{1, 8, true}}) {
    const PcsaOverflow overflow = first_overflowing_id(c.n, c.bitlen, c.pcsa, 100000);
    ASSERT_GE(overflow.id, 0) << "n " << c.n << " pcsa " << c.pcsa;
    EXPECT_GE(overflow.level, c.bitlen);
    Signature sig(static_cast<std::size_t>(c.n) * c.bitlen);
    for (long long id = 0; id < overflow.id; ++id) {
      gen_singnatures(sig.data(), c.bitlen, static_cast<std::int32_t>(id), c.n, c.pcsa);
    }
    testing::internal::CaptureStdout();
    EXPECT_THROW(
        gen_singnatures(sig.data(), c.bitlen, static_cast<std::int32_t>(overflow.id), c.n, c.pcsa),
        Error);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said, "x=" + std::to_string(overflow.level) + "\n");
    // Fewer ids than the first that overflows: none is named.
    EXPECT_EQ(first_overflowing_id(c.n, c.bitlen, c.pcsa, overflow.id).id, -1);
  }
  EXPECT_EQ(first_overflowing_id(16, 64, true, 100000).id, -1);
  EXPECT_EQ(first_overflowing_id(16, 8, true, 0).id, -1);
}

TEST(GenBulkSignaturesTest, RemainderOnlyBlock) {
  // m = 5 < n: five objects through the remainder loop, one bit each.
  Signature sig(16 * 24);
  gen_bulk_signatures(sig.data(), 24, 7, 5, 16);
  const auto bits = set_bits(sig, 24);
  EXPECT_GE(bits.size(), 1u);
  EXPECT_LE(bits.size(), 5u);
}

TEST(GenBulkSignaturesTest, SureBitAndBinomialLevels) {
  // m = 32, n = 16: q = 2, L = 1, so every bit vector has bit 0 and at most two
  // more bits from level 1 upwards.
  Signature sig(16 * 24);
  gen_bulk_signatures(sig.data(), 24, 3, 32, 16);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(sig[i * 24], 1) << i;
    int above = 0;
    for (int k = 1; k < 24; ++k) above += sig[i * 24 + k];
    EXPECT_LE(above, 2) << i;
  }
}

TEST(GenBulkSignaturesTest, SureBitsGrowWithTheBlock) {
  struct Case {
    std::int32_t m;
    int sure;  // the first `sure` bits of every bit vector are set
  };
  const Case cases[] = {{13, 0}, {14, 1}, {100, 2}, {1000, 4}};
  for (const Case& c : cases) {
    Signature sig(16 * 24);
    gen_bulk_signatures(sig.data(), 24, 0, c.m, 16);
    for (int i = 0; i < 16; ++i) {
      for (int k = 0; k < c.sure; ++k) EXPECT_EQ(sig[i * 24 + k], 1) << c.m << " " << i;
    }
  }
}

TEST(GenBulkSignaturesTest, EmptyBlockAddsNothing) {
  Signature sig(16 * 24);
  gen_bulk_signatures(sig.data(), 24, 11, 0, 16);
  EXPECT_TRUE(set_bits(sig, 24).empty());
}

TEST(GenBulkSignaturesDeathTest, LevelsOutsideTheBitVectorBailOut) {
  // 1000 objects have 4 sure bits: a bit vector of 3 bits cannot hold them.
  // 100 objects in bit vectors of 1 bit: the remainder loop's levels overflow.
  struct Case {
    int bitlen;
    std::int32_t m;
  };
  for (const Case& c : {Case{3, 1000}, Case{1, 100}, Case{2, 1 << 20}}) {
    Signature sig(16 * static_cast<std::size_t>(c.bitlen));
    EXPECT_EXIT(as_program([&] {
                  stdout_to_stderr();
                  gen_bulk_signatures(sig.data(), c.bitlen, 1, c.m, 16);
                }),
                testing::ExitedWithCode(1), "gen_bulk_signatures: ")
        << c.bitlen << " " << c.m;
  }
}

// The inversion loop as first written: no bound at count. `limit` stops a
// loop that would never end; the result is then -1.
int unbounded_binomial(int count, double p, LcgRandom g, int limit) {
  const double qv = 1.0 - p;
  const double s = p / qv;
  const double a = (count + 1) * s;
  double r = std::pow(qv, count);
  double u = g.next_double();
  int x = 0;
  while (u > r) {
    if (x == limit) return -1;
    u = u - r;
    ++x;
    r = r * (a / x - s);
  }
  return x;
}

TEST(BinomialRandomTest, AgreesWithTheUnboundedLoopWhereItEnds) {
  for (int count : {0, 1, 2, 5, 40, 300}) {
    for (double p : {0.5, 0.25, 0.0625, 0.9}) {
      for (std::int64_t seed = 0; seed < 50; ++seed) {
        LcgRandom g(seed);
        const int reference = unbounded_binomial(count, p, g, count + 1000);
        if (reference < 0 || reference > count) continue;
        EXPECT_EQ(binomial_random(count, p, g), reference) << count << " " << p << " " << seed;
      }
    }
  }
}

TEST(BinomialRandomTest, EndsInRangeWhereTheUnboundedLoopWouldNot) {
  // 0.5^2000 underflows to 0, so the probability of 0 is 0 and every later
  // term stays 0: the unbounded loop never ends.
  LcgRandom g(9);
  ASSERT_EQ(unbounded_binomial(2000, 0.5, g, 100000), -1);
  EXPECT_EQ(binomial_random(2000, 0.5, g), 2000);
}

TEST(BinomialRandomTest, LeavesTheCallersGeneratorAlone) {
  LcgRandom g(77);
  const std::int64_t before = g.state();
  const int first = binomial_random(50, 0.5, g);
  EXPECT_EQ(g.state(), before);
  EXPECT_EQ(binomial_random(50, 0.5, g), first);
  EXPECT_EQ(binomial_random(0, 0.5, g), 0);
}

}  // namespace

}  // namespace stsketch
