#include "signature/small_counts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "signature/query_union.h"

namespace stsketch {

namespace {

// PCSA's empty set is estimated as n / 0.77351; its floor lies far above
// HLL's and ULL's at equal memory, and the figures are the same each time.
TEST(SmallCounts, FloorsPerSketch) {
  const SmallCountFloor pcsa = measure_small_count_floor(pcsa_sketch(16, 24));
  EXPECT_NEAR(pcsa.empty_estimate, 16 / 0.77351, 1e-3);
  const SketchParams hll = register_sketch_params(SketchKind::kHll, 64, 6);
  const SketchParams ull = register_sketch_params(SketchKind::kUll, 48, 8);
  const SmallCountFloor h = measure_small_count_floor(hll);
  const SmallCountFloor u = measure_small_count_floor(ull);
  EXPECT_EQ(h.empty_estimate, 0.0);
  EXPECT_GE(pcsa.floor, 10);
  EXPECT_LE(h.floor, 3);
  EXPECT_LE(u.floor, 3);
  EXPECT_EQ(measure_small_count_floor(pcsa_sketch(16, 24)).floor, pcsa.floor);
  // The corrected estimator brings PCSA's floor down.
  const SmallCountFloor corrected =
      measure_small_count_floor(pcsa_sketch(16, 24), PcsaEstimator::kCorrected);
  EXPECT_EQ(corrected.empty_estimate, 0.0);
  EXPECT_LT(corrected.floor, pcsa.floor);
  EXPECT_EQ(sketch_label(pcsa_sketch(16, 24)), "pcsa 16x24");
  EXPECT_EQ(sketch_label(hll), "hll 64x6");
}

// The table of usual floors holds exactly what the simulation gives, for
// every usual parameter set; on a difference the test prints the table anew
// (the contents of small_count_floors.inc).
TEST(SmallCounts, PrecomputedFloorsAreTheSimulations) {
  const auto usual = usual_small_count_parameters();
  ASSERT_GE(usual.size(), 6u);
  std::string table;
  bool same = true;
  for (const auto& [params, estimator] : usual) {
    const SmallCountFloor simulated = simulate_small_count_floor(params, estimator);
    char line[256];
    std::snprintf(line, sizeof line,
                  "{{%d, %d, %d, %s, %d, %d, %lluu, %d, %d, %d}, {%a, %lld, %d}},\n",
                  static_cast<int>(params.kind), params.n, params.bitlen,
                  params.stochastic_averaging ? "true" : "false", params.registers, params.width,
                  static_cast<unsigned long long>(params.hash_seed), static_cast<int>(estimator),
                  params.t, params.d, simulated.empty_estimate, simulated.floor, simulated.trials);
    table += line;
    SmallCountFloor known;
    const bool found = precomputed_small_count_floor(params, estimator, &known);
    const bool equal = found && known.empty_estimate == simulated.empty_estimate &&
                       known.floor == simulated.floor && known.trials == simulated.trials;
    EXPECT_TRUE(equal) << sketch_label(params) << " estimator " << static_cast<int>(estimator);
    same = same && equal;
  }
  if (!same) std::printf("signature/small_count_floors.inc:\n%s", table.c_str());
  // Parameters outside the table are simulated.
  SmallCountFloor unknown;
  EXPECT_FALSE(precomputed_small_count_floor(pcsa_sketch(8, 20), PcsaEstimator::kFixed, &unknown));
  const SmallCountFloor odd = measure_small_count_floor(pcsa_sketch(8, 20));
  EXPECT_EQ(odd.trials, 200);
  EXPECT_NEAR(odd.empty_estimate, 8 / 0.77351, 1e-3);
  // The advice of the usual sketches is in the table too.
  for (const SketchParams& other : register_alternatives(pcsa_sketch(16, 24))) {
    EXPECT_TRUE(precomputed_small_count_floor(other, PcsaEstimator::kFixed, &unknown))
        << sketch_label(other);
  }
  EXPECT_EQ(register_alternatives(pcsa_sketch(16, 24)).size(), 2u);
}

// Linear counting on the first bits below 2.5 n, the fixed estimate above.
TEST(SmallCounts, CorrectedEstimateSwitchesToTheFixedOne) {
  const int n = 16, bitlen = 24;
  std::vector<unsigned char> bits(n * bitlen, 0);
  EXPECT_EQ(corrected_pcsa_estimate(bits.data(), n, bitlen), 0.0);
  for (int i = 0; i < 4; ++i) bits[i * bitlen] = 1;  // 12 of 16 first bits unset
  EXPECT_DOUBLE_EQ(corrected_pcsa_estimate(bits.data(), n, bitlen), 32.0 * std::log(16.0 / 12.0));
  for (int i = 0; i < n; ++i) bits[i * bitlen] = 1;
  EXPECT_EQ(corrected_pcsa_estimate(bits.data(), n, bitlen),
            fm_estimate(bits.data(), n, bitlen, true));
  // The union's estimate follows the parameters' choice.
  SketchParams params = pcsa_sketch(n, bitlen);
  EXPECT_NEAR(SketchUnion(params).estimate(), 16 / 0.77351, 1e-3);
  params.small_count_correction = true;
  EXPECT_EQ(SketchUnion(params).estimate(), 0.0);
  PcsaEstimator estimator;
  EXPECT_TRUE(parse_pcsa_estimator("corrected", &estimator));
  EXPECT_EQ(estimator, PcsaEstimator::kCorrected);
  EXPECT_FALSE(parse_pcsa_estimator("fast", &estimator));
}

}  // namespace

}  // namespace stsketch
