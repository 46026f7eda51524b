#include "sketch/register_sketch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sketch/pcsa.h"
#include "sketch/sketch_family.h"

namespace stsketch {

namespace {

SketchParams registers(SketchKind kind, int m, int width, std::uint64_t seed = 0) {
  SketchParams p;
  p.kind = kind;
  p.registers = m;
  p.width = width;
  p.hash_seed = seed;
  return p;
}

SketchParams ell(int m, int t, int d) {
  SketchParams p = registers(SketchKind::kEll, m, 6 + t + d);
  p.t = t;
  p.d = d;
  return p;
}

const SketchParams kSketches[] = {
    registers(SketchKind::kHll, 64, 6), registers(SketchKind::kHll, 16, 4),
    registers(SketchKind::kUll, 48, 8), registers(SketchKind::kUll, 4, 8), ell(16, 2, 16)};

TEST(AirplaneHash, IsSplitMix64) {
  // The first outputs of SplitMix64 from state 0, as published with it.
  EXPECT_EQ(airplane_hash(0, 0), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(airplane_hash(1, 0), 0x6E789E6AA1B965F4ull);
  // The seed starts the generator elsewhere: seed gamma makes id 0 the
  // second output.
  EXPECT_EQ(airplane_hash(0, 0x9E3779B97F4A7C15ull), airplane_hash(1, 0));
}

TEST(RegisterSketch, PacksRegistersMostSignificantBitFirst) {
  SketchParams p = registers(SketchKind::kHll, 16, 6);
  RegisterSketch sketch(p);
  std::vector<unsigned char> packed(p.payload_bytes(), 0xAA);
  EXPECT_TRUE(sketch.pack(packed.data()));
  EXPECT_EQ(packed, std::vector<unsigned char>(12, 0));
  // Register 0 = 1, register 1 = 33 (the largest HLL value): 000001 100001.
  packed.assign(12, 0);
  packed[0] = 0x06;
  packed[1] = 0x10;
  sketch.unpack(packed.data());
  EXPECT_EQ(sketch.registers()[0], 1);
  EXPECT_EQ(sketch.registers()[1], 33);
  std::vector<unsigned char> again(12);
  EXPECT_FALSE(sketch.pack(again.data()));
  EXPECT_EQ(again, packed);
  // A value no register can reach is damage: refused, naming the register.
  packed[1] = 0xF0;  // register 1 = 101111
  std::string reason;
  EXPECT_FALSE(sketch.unpack(packed.data(), &reason));
  EXPECT_EQ(reason, "HLL register 1 holds 47, above the largest value 33 of a register");
}

TEST(RegisterSketch, UnionIsTheSketchOfTheUnion) {
  for (const SketchParams& p : kSketches) {
    RegisterSketch a(p), b(p), both(p), reversed(p);
    for (int id = 0; id < 3000; ++id) {
      (id % 3 == 0 ? a : b).add(id);
      if (id % 5 == 0) a.add(id);  // overlap and repeats
      both.add(id);
    }
    for (int id = 2999; id >= 0; --id) reversed.add(id);
    RegisterSketch merged = a;
    merged.merge(b);
    EXPECT_EQ(merged.registers(), both.registers()) << sketch_name(p.kind) << p.registers;
    EXPECT_EQ(reversed.registers(), both.registers()) << sketch_name(p.kind) << p.registers;
    // Through file payloads turned into memory payloads, as a query gathers
    // them.
    const SketchFamily& family = sketch_family(p.kind);
    std::vector<unsigned char> gathered(p.memory_bytes());
    std::vector<unsigned char> packed(p.payload_bytes());
    std::vector<unsigned char> payload(p.memory_bytes());
    for (const RegisterSketch* part : {&a, &b}) {
      part->pack(packed.data());
      std::string reason;
      ASSERT_TRUE(family.to_memory(p, packed.data(), payload.data(), &reason)) << reason;
      family.unite(p, gathered.data(), payload.data());
    }
    std::vector<unsigned char> expected(p.payload_bytes());
    both.pack(expected.data());
    family.to_file(p, gathered.data(), packed.data());
    EXPECT_EQ(packed, expected);
    EXPECT_EQ(family.estimate(p, gathered.data()), both.estimate());
  }
}

TEST(RegisterSketch, UllRegistersKeepTheTwoValuesBelowTheirMaximum) {
  // One register: the values seen decide it whatever their order.
  SketchParams p = registers(SketchKind::kUll, 4, 8);
  struct Case {
    std::vector<int> values;  // update values in one register
    int expected;             // max << 2 | seen(max - 1) << 1 | seen(max - 2)
  };
  const Case cases[] = {{{}, 0},
                        {{1}, 1 << 2},
                        {{3, 1}, 3 << 2 | 1},
                        {{1, 3}, 3 << 2 | 1},
                        {{2, 3}, 3 << 2 | 2},
                        {{5, 4, 3}, 5 << 2 | 3},
                        {{5, 2}, 5 << 2},
                        {{2, 5, 4, 1}, 5 << 2 | 2}};
  for (const Case& c : cases) {
    // Find ids whose hash lands in register 0 with each wanted value.
    RegisterSketch sketch(p);
    RegisterSketch halves[2] = {RegisterSketch(p), RegisterSketch(p)};
    int half = 0;
    for (int value : c.values) {
      for (int id = 0;; ++id) {
        RegisterSketch probe(p);
        probe.add(id);
        if (probe.registers()[0] >> 2 == value) {
          sketch.add(id);
          halves[half ^= 1].add(id);
          break;
        }
      }
    }
    EXPECT_EQ(sketch.registers()[0], c.expected) << c.values.size();
    halves[0].merge(halves[1]);
    EXPECT_EQ(halves[0].registers()[0], c.expected) << c.values.size();
  }
}

TEST(RegisterSketch, EmptySketchEstimatesZero) {
  for (const SketchParams& p : kSketches) {
    EXPECT_EQ(RegisterSketch(p).estimate(), 0.0) << sketch_name(p.kind);
  }
}

// Statistical accuracy over many hash seeds (fixed, so the test always sees
// the same numbers). For each sketch and count: the RMS relative error over
// the seeds lies within 20 % of the theory's standard error (whose own
// sampling spread over 300 seeds is about 4 %), and the bands of 1, 2 and 3
// standard errors hold the true count in at least 60 %, 90 % and 97 % of the
// seeds (68 %, 95 %, 99.7 % expected). PCSA takes its seeds as disjoint id
// ranges, since its bits depend on the id alone.
TEST(RegisterSketch, ErrorsMatchTheTheoryOverManySeeds) {
  constexpr int kSeeds = 300;
  SketchParams pcsa;  // 16 x 24
  const SketchParams cases[] = {pcsa, registers(SketchKind::kHll, 64, 6),
                                registers(SketchKind::kUll, 48, 8),
                                registers(SketchKind::kHll, 256, 6), ell(16, 2, 16)};
  for (const SketchParams& base : cases) {
    for (int count : {2000, 20000}) {
      double squares = 0.0;
      int inside[3] = {0, 0, 0};
      for (int seed = 0; seed < kSeeds; ++seed) {
        double estimate;
        if (base.kind == SketchKind::kPcsa) {
          std::vector<unsigned char> bits(16 * 24);
          for (int i = 0; i < count; ++i) {
            gen_singnatures(bits.data(), 24, seed * count + i, 16, true);
          }
          estimate = fm_estimate(bits.data(), 16, 24, true);
        } else {
          SketchParams p = base;
          p.hash_seed = static_cast<std::uint64_t>(seed);
          RegisterSketch sketch(p);
          for (int i = 0; i < count; ++i) sketch.add(i);
          estimate = sketch.estimate();
        }
        const double error = (estimate - count) / count;
        squares += error * error;
        for (int k = 1; k <= 3; ++k) {
          const ErrorBand band = sketch_bounds(base, estimate, k);
          inside[k - 1] += band.lower <= count && count <= band.upper;
        }
      }
      const double rms = std::sqrt(squares / kSeeds);
      const double theory = base.relative_standard_error();
      const std::string what = std::string(sketch_name(base.kind)) + " n=" + std::to_string(count);
      EXPECT_GT(rms, 0.8 * theory) << what << " rms " << rms;
      EXPECT_LT(rms, 1.2 * theory) << what << " rms " << rms;
      EXPECT_GE(inside[0], 0.60 * kSeeds) << what;
      EXPECT_GE(inside[1], 0.90 * kSeeds) << what;
      EXPECT_GE(inside[2], 0.97 * kSeeds) << what;
    }
  }
}

// The bands come from the estimator's distribution: over counts from 100 to
// 10000 each side misses about as often as the other, and together about as
// often as the normal distribution says (15.9 %, 2.3 %, 0.13 % a side).
TEST(RegisterSketch, BandsMissEvenlyOnBothSides) {
  constexpr int kSets = 3000;
  for (const SketchParams& base : {registers(SketchKind::kHll, 64, 6), ell(16, 2, 16)}) {
    int below[3] = {0, 0, 0};
    int above[3] = {0, 0, 0};
    for (int set = 0; set < kSets; ++set) {
      SketchParams p = base;
      p.hash_seed = static_cast<std::uint64_t>(set);
      const int count = static_cast<int>(std::lround(100.0 * std::pow(100.0, (set % 100) / 99.0)));
      RegisterSketch sketch(p);
      for (int i = 0; i < count; ++i) sketch.add(i);
      for (int k = 1; k <= 3; ++k) {
        const ErrorBand band = sketch_bounds(p, sketch.estimate(), k);
        below[k - 1] += count < band.lower;
        above[k - 1] += count > band.upper;
      }
    }
    const double expected[3] = {0.159 * kSets, 0.023 * kSets, 0.0013 * kSets};
    for (int k = 0; k < 3; ++k) {
      const std::string what = std::string(sketch_name(base.kind)) + " k=" + std::to_string(k + 1);
      EXPECT_NEAR(below[k], expected[k], 3.0 * std::sqrt(expected[k]) + 2) << what;
      EXPECT_NEAR(above[k], expected[k], 3.0 * std::sqrt(expected[k]) + 2) << what;
    }
  }
}

// Two ids in one register look like one: the bands of 2 and 3 standard
// errors still hold the count.
TEST(RegisterSketch, TwoIdsInOneRegisterStayInsideTheWiderBands) {
  for (const SketchParams& p : kSketches) {
    for (int first = 0, found = 0; found < 5; ++first) {
      RegisterSketch one(p);
      one.add(first);
      for (int second = first + 1; second < first + 400; ++second) {
        RegisterSketch two = one;
        two.add(second);
        const auto nonzero = [&p](const RegisterSketch& s) {
          int registers = 0;
          std::vector<unsigned char> file(p.payload_bytes());
          s.pack(file.data());
          for (int j = 0; j < p.registers; ++j)
            registers += read_register(file.data(), j, p.width) != 0;
          return registers;
        };
        if (nonzero(two) != 1) continue;
        for (int k = 2; k <= 3; ++k) {
          const ErrorBand band = sketch_bounds(p, two.estimate(), k);
          EXPECT_LE(band.lower, 2.0) << sketch_name(p.kind) << " k=" << k;
          EXPECT_GE(band.upper, 2.0) << sketch_name(p.kind) << " k=" << k;
        }
        ++found;
        break;
      }
    }
  }
}

// A sketch whose registers fill estimates the largest count it tells apart,
// never infinity.
TEST(RegisterSketch, SaturatedSketchesEstimateTheirLargestCount) {
  const SketchParams narrow = registers(SketchKind::kHll, 16, 4);
  RegisterSketch sketch(narrow);
  for (int id = 0; id < 3000000; ++id) sketch.add(id);
  const double most = sketch_family(narrow.kind).max_count(narrow);
  EXPECT_TRUE(std::isfinite(most));
  EXPECT_GT(most, 100000.0);
  EXPECT_EQ(sketch.estimate(), most);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_TRUE(std::isfinite(sketch_bounds(narrow, sketch.estimate(), k).upper));
  }
}

// Small counts: HLL's corrections keep the error at or below the large-count
// theory, so the bands hold small counts at least as often.
TEST(RegisterSketch, SmallCountsStayWithinTheTheory) {
  for (const SketchParams& base :
       {registers(SketchKind::kHll, 64, 6), registers(SketchKind::kUll, 48, 8)}) {
    for (int count : {1, 10, 50, 200}) {
      double squares = 0.0;
      for (int seed = 0; seed < 300; ++seed) {
        SketchParams p = base;
        p.hash_seed = static_cast<std::uint64_t>(seed);
        RegisterSketch sketch(p);
        for (int i = 0; i < count; ++i) sketch.add(i);
        const double error = (sketch.estimate() - count) / count;
        squares += error * error;
      }
      EXPECT_LT(std::sqrt(squares / 300), 1.1 * base.relative_standard_error())
          << sketch_name(base.kind) << " n=" << count;
    }
  }
}

}  // namespace

}  // namespace stsketch
