#include "report/small_count_report.h"

#include <gtest/gtest.h>

#include <vector>

namespace stsketch {

namespace {

QueryOutcome outcome(int actual, float estimate) {
  return QueryOutcome{{1.0f, 2.0f, 3.0f, 4.0f}, 1.0f, 4.0f, actual, estimate};
}

// Counts of 1 to 13 under PCSA 16 x 24 (estimates near its empty set's
// 20.7): both warnings, naming the floor and the register sketches at its
// memory; the same errors at large counts within the theory: none.
TEST(SmallCountReport, WarnsBelowTheFloorAndAboveTwiceTheTheory) {
  std::vector<QueryOutcome> small;
  for (int c = 1; c <= 13; ++c) small.push_back(outcome(c, 21.0f + c));
  const SketchParams pcsa = pcsa_sketch(16, 24);
  const AccuracySummary s = summarise(small, pcsa.relative_standard_error());
  EXPECT_EQ(median_actual(small), 7.0);
  const std::string text = small_count_warnings(small, s, pcsa);
  const long long floor = measure_small_count_floor(pcsa).floor;
  EXPECT_NE(text.find("warning: pcsa 16x24: the median actual count, 7, lies below " +
                      std::to_string(floor) + ", the count from which the sketch is reliable"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("the empty set is estimated as 20.7"), std::string::npos) << text;
  EXPECT_NE(text.find("use hll 64x6 (reliable from "), std::string::npos) << text;
  EXPECT_NE(text.find("or ull 48 (reliable from "), std::string::npos) << text;
  EXPECT_NE(text.find("warning: pcsa 16x24: the RMS relative error"), std::string::npos) << text;

  std::vector<QueryOutcome> large;
  for (int c = 1000; c <= 1013; ++c) large.push_back(outcome(c, c * 1.1f));
  EXPECT_EQ(small_count_warnings(large, summarise(large, pcsa.relative_standard_error()), pcsa),
            "");
}

}  // namespace

}  // namespace stsketch
