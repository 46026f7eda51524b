#include "report/accuracy_report.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "sketch/sketch_params.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

QueryOutcome outcome(int actual, float estimate) {
  return QueryOutcome{{1.0f, 2.0f, 3.0f, 4.0f}, 10.0f, 19.0f, actual, estimate};
}

TEST(AccuracyReport, SummarySkipsEmptyAnswers) {
  // Signed errors +0.5, -0.1, +0.2, 0.0 and one query with no answer.
  const std::vector<QueryOutcome> outcomes = {outcome(10, 15.0f), outcome(100, 90.0f),
                                              outcome(50, 60.0f), outcome(7, 7.0f),
                                              outcome(0, 20.68f)};
  const AccuracySummary s = summarise(outcomes, theoretical_standard_error(16));
  EXPECT_EQ(s.queries, 5);
  EXPECT_EQ(s.scored, 4);
  EXPECT_EQ(s.zero_actual, 1);
  EXPECT_NEAR(s.mean_error, 0.2, 1e-9);
  EXPECT_NEAR(s.rms_error, std::sqrt(0.075), 1e-9);
  EXPECT_NEAR(s.bias, 0.15, 1e-9);
  EXPECT_NEAR(s.median_error, 0.15, 1e-9);
  EXPECT_NEAR(s.p90_error, 0.5, 1e-9);
  EXPECT_NEAR(s.standard_error, 0.195, 1e-9);
  // Bands of 0.195: 10 behind 15 lies only in the widest, 50 behind 60 from
  // the second on; no band holds the 0 behind an estimate of 20.68.
  EXPECT_NEAR(s.coverage[0], 2.0 / 5, 1e-9);
  EXPECT_NEAR(s.coverage[1], 3.0 / 5, 1e-9);
  EXPECT_NEAR(s.coverage[2], 4.0 / 5, 1e-9);
  // The powers of ten that hold queries: 7; 10 and 50; 100.
  ASSERT_EQ(s.ranges.size(), 3u);
  EXPECT_EQ(s.ranges[0].low, 1);
  EXPECT_EQ(s.ranges[0].queries, 1);
  EXPECT_EQ(s.ranges[1].high, 99);
  EXPECT_EQ(s.ranges[1].queries, 2);
  EXPECT_NEAR(s.ranges[1].mean_error, 0.35, 1e-9);
  EXPECT_NEAR(s.ranges[1].rms_error, std::sqrt(0.145), 1e-9);
  EXPECT_NEAR(s.ranges[2].bias, -0.1, 1e-9);
  const std::string text = format_summary(s);
  EXPECT_NE(text.find("RMS relative error: 0.2739 against the theoretical standard error: 0.1950"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("(bias): +0.1500"), std::string::npos) << text;
  EXPECT_NE(text.find("  10-99                    2      0.3500"), std::string::npos) << text;
  EXPECT_EQ(text.find("warning"), std::string::npos) << text;
}

TEST(AccuracyReport, WarnsWhenMostQueriesSeeAlmostEveryObject) {
  const std::vector<QueryOutcome> outcomes = {outcome(10, 15.0f), outcome(100, 90.0f),
                                              outcome(50, 60.0f), outcome(7, 7.0f),
                                              outcome(0, 20.68f)};
  struct Case {
    long long total;
    int near_total;
    bool warned;
  } cases[] = {{0, 0, false}, {60, 1, false}, {105, 1, false}, {11, 3, true}, {7, 4, true}};
  for (const Case& c : cases) {
    const AccuracySummary s = summarise(outcomes, 0.195, c.total);
    EXPECT_EQ(s.near_total, c.near_total) << c.total;
    EXPECT_EQ(covers_almost_everything(s), c.warned) << c.total;
    EXPECT_EQ(format_summary(s).find("warning: ") != std::string::npos, c.warned) << c.total;
  }
}

TEST(AccuracyReport, CsvLeavesTheErrorOfEmptyAnswersEmpty) {
  const ScratchDir dir("accuracy_report");
  const std::string path = dir.path("outcomes.csv");
  std::vector<QueryOutcome> outcomes = {outcome(10, 15.0f), outcome(0, 1.5f)};
  outcomes[1].query = 1;
  // Bands of 0.4 standard error: 15 / 1.4 .. 15 / 0.6, and so on; at three
  // standard errors the upper end is unbounded.
  ASSERT_TRUE(write_outcomes_csv(path, outcomes, 0.4));
  EXPECT_EQ(read_file(path),
            "query,x_low,x_high,y_low,y_high,first,last,actual,estimate,relative_error,"
            "lower_1se,upper_1se,lower_2se,upper_2se,lower_3se,upper_3se\n"
            "0,1.000000,2.000000,3.000000,4.000000,10,19,10,15.000000,0.500000,"
            "10.714286,25.000000,8.333333,75.000000,6.818182,inf\n"
            "1,1.000000,2.000000,3.000000,4.000000,10,19,0,1.500000,,"
            "1.071429,2.500000,0.833333,7.500000,0.681818,inf\n");
}

TEST(AccuracyReport, CsvNumbersAreWhatPrintfWrites) {
  // Bounds, timestamps and estimates where the formatting may go wrong:
  // negative zero, halfway cases, very small and very large values, whole
  // numbers for %g past six digits, infinities and NaN.
  const float values[] = {0.0f,      -0.0f,      0.0000005f, 2.5e-7f,   1234567.0f,
                          0.1f,      -3.75f,     1e30f,      -1e-30f,   FLT_MAX,
                          123456.5f, 9999995.0f, INFINITY,   -INFINITY, NAN};
  const ScratchDir dir("accuracy_report");
  const std::string path = dir.path("outcomes.csv");
  std::vector<QueryOutcome> outcomes;
  std::string expected =
      "query,x_low,x_high,y_low,y_high,first,last,actual,estimate,relative_error,"
      "lower_1se,upper_1se,lower_2se,upper_2se,lower_3se,upper_3se\n";
  for (const float v : values) {
    QueryOutcome o{{v, -v, v * 3.0f, 1.0f}, v, v * 7.0f, 3, v};
    o.query = static_cast<int>(outcomes.size()) - 2;
    outcomes.push_back(o);
    char row[2048];
    std::snprintf(row, sizeof row, "%d,%f,%f,%f,%f,%g,%g,%d,%f,%.6f", o.query, o.bounds[0],
                  o.bounds[1], o.bounds[2], o.bounds[3], o.first, o.last, o.actual, o.estimate,
                  relative_error(o));
    expected += row;
    for (int k = 1; k <= 3; ++k) {
      const ErrorBand band = error_band(o.estimate, 0.3, k);
      std::snprintf(row, sizeof row, ",%f,%f", band.lower, band.upper);
      expected += row;
    }
    expected += "\n";
  }
  ASSERT_TRUE(write_outcomes_csv(path, outcomes, 0.3));
  EXPECT_EQ(read_file(path), expected);
}

// The bootstrap intervals repeat for a seed, hold the statistic, narrow as
// the queries grow, and pair the queries of two sketches for their ratio.
TEST(AccuracyReport, BootstrapIntervalsRepeatAndPairTheQueries) {
  std::vector<QueryOutcome> few, many, worse;
  for (int q = 0; q < 400; ++q) {
    // Errors alternate between +/- (q % 7) / 20 around 100.
    const float error = (q % 2 == 0 ? 1.0f : -1.0f) * static_cast<float>(q % 7) / 20.0f;
    many.push_back(outcome(100, 100.0f * (1.0f + error)));
    worse.push_back(outcome(100, 100.0f * (1.0f + 2.0f * error)));
    if (q < 40) few.push_back(many.back());
  }
  const SketchParams pcsa = pcsa_sketch(16, 24);
  const AccuracySummary a = summarise(many, pcsa, 0, 7);
  const AccuracySummary again = summarise(many, pcsa, 0, 7);
  const AccuracySummary other = summarise(many, pcsa, 0, 8);
  EXPECT_EQ(a.rms_interval[0], again.rms_interval[0]);
  EXPECT_EQ(a.bias_interval[1], again.bias_interval[1]);
  EXPECT_NE(a.rms_interval[0], other.rms_interval[0]);
  EXPECT_LT(a.rms_interval[0], a.rms_error);
  EXPECT_GT(a.rms_interval[1], a.rms_error);
  EXPECT_LT(a.bias_interval[0], a.bias);
  EXPECT_GT(a.bias_interval[1], a.bias);
  const AccuracySummary small = summarise(few, pcsa, 0, 7);
  EXPECT_GT(small.rms_interval[1] - small.rms_interval[0], a.rms_interval[1] - a.rms_interval[0]);
  // Twice the error on every query: the paired ratio is 2 in every resample.
  double ratio[2];
  ratio_interval(summarise(worse, pcsa, 0, 7), a, ratio);
  EXPECT_NEAR(ratio[0], 2.0, 1e-5);
  EXPECT_NEAR(ratio[1], 2.0, 1e-5);
  // Different queries do not pair.
  ratio_interval(small, a, ratio);
  EXPECT_EQ(ratio[1], 0.0);
}

// The summary's intervals, taken in one pass over the resamples, are
// bootstrap_interval's of the RMS and of the mean, to the bit.
TEST(AccuracyReport, SummaryIntervalsAreTheBootstrapsOfItsStatistics) {
  std::vector<QueryOutcome> outcomes;
  for (int q = 0; q < 997; ++q) {
    outcomes.push_back(outcome(50 + q % 13, 50.0f + static_cast<float>((q * 37) % 29)));
  }
  const AccuracySummary s = summarise(outcomes, pcsa_sketch(16, 24), 0, 11);
  const std::vector<double>& e = s.signed_errors;
  ASSERT_EQ(e.size(), outcomes.size());
  double rms[2];
  double bias[2];
  bootstrap_interval(
      e.size(), 11,
      [&e](const std::vector<std::size_t>& pick) {
        double sum = 0.0;
        for (std::size_t i : pick) sum += e[i] * e[i];
        return std::sqrt(sum / static_cast<double>(pick.size()));
      },
      rms);
  bootstrap_interval(
      e.size(), 11,
      [&e](const std::vector<std::size_t>& pick) {
        double sum = 0.0;
        for (std::size_t i : pick) sum += e[i];
        return sum / static_cast<double>(pick.size());
      },
      bias);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(s.rms_interval[k]),
              std::bit_cast<std::uint64_t>(rms[k]));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(s.bias_interval[k]),
              std::bit_cast<std::uint64_t>(bias[k]));
  }
  // The vector path (where the processor has it) and the portable one agree
  // to the bit, down to a single query.
  const std::vector<double> one = {e[5]};
  for (const std::vector<double>* errors : {&e, &one}) {
    double wide_rms[2], wide_bias[2], plain_rms[2], plain_bias[2];
    rms_and_bias_intervals(*errors, 11, wide_rms, wide_bias, true);
    rms_and_bias_intervals(*errors, 11, plain_rms, plain_bias, false);
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(wide_rms[k]),
                std::bit_cast<std::uint64_t>(plain_rms[k]));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(wide_bias[k]),
                std::bit_cast<std::uint64_t>(plain_bias[k]));
    }
  }
  EXPECT_EQ(std::bit_cast<std::uint64_t>(s.rms_interval[0]), std::bit_cast<std::uint64_t>(rms[0]));
}

}  // namespace

}  // namespace stsketch
