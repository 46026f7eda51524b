/*
 * Turns one sketch's outcomes into warning lines when the workload's counts are too small to judge
 * it or its errors go well beyond its theory. The median actual count is held against a measured
 * floor, and the RMS error of the caller's summary against twice the standard error; each test can
 * add a line of its own. Floors and alternative sketches are worked out only when a line may need
 * them.
 */
#include "report/small_count_report.h"

#include <algorithm>
#include <cstdio>

#include "sketch/sketch_family.h"

namespace stsketch {

namespace {

// The register sketches at the memory of `params`, for the advice.
std::string alternatives(const SketchParams& params) {
  // Stays empty when register_alternatives offers nothing, which the caller takes as a sign to end
  // its line without advice. Each alternative costs a floor measurement of its own.
  std::string text;
  for (const SketchParams& other : register_alternatives(params)) {
    const SmallCountFloor floor = measure_small_count_floor(other);
    text += (text.empty() ? "" : " or ") + sketch_label(other) + " (reliable from " +
            std::to_string(floor.floor) + ")";
  }
  return text;
}

}  // namespace

double median_actual(const std::vector<QueryOutcome>& outcomes) {
  if (outcomes.empty()) return 0.0;
  std::vector<int> counts;
  for (const QueryOutcome& o : outcomes) counts.push_back(o.actual);
  std::sort(counts.begin(), counts.end());
  // With 13 counts, m is 6, the middle one; with 4, m is 2 and the counts at 1 and 2 are averaged.
  // Dividing by 2.0 keeps the half.
  const std::size_t m = counts.size() / 2;
  return counts.size() % 2 == 1 ? counts[m] : (counts[m - 1] + counts[m]) / 2.0;
}

std::string small_count_warnings(const std::vector<QueryOutcome>& outcomes,
                                 const AccuracySummary& summary, const SketchParams& params,
                                 PcsaEstimator estimator) {
  if (outcomes.empty()) return "";
  // The correction set in the parameters overrides the estimator argument, so the floor is
  // measured for the estimates the sketch gives.
  if (params.small_count_correction) estimator = PcsaEstimator::kCorrected;
  std::string text;
  char line[512];
  const double median = median_actual(outcomes);
  const bool too_large =
      summary.scored > 0 && summary.rms_error > 2.0 * params.relative_standard_error();
  // The floor matters only to a median from 1 up to the largest floor the
  // grid can measure (below 1 the warning names no floor, and every floor is
  // at least 1); the alternatives only to a warning that names them.
  const SmallCountFloor floor =
      median >= 1.0 && median < static_cast<double>(kLargestSmallCountFloor)
          ? measure_small_count_floor(params, estimator)
          : SmallCountFloor{};
  // The suffix needs both the corrected estimator and a family that applies the correction to
  // these parameters; otherwise the label would claim a correction that has no effect.
  const std::string label =
      sketch_label(params) + (estimator == PcsaEstimator::kCorrected &&
                                      sketch_family(params.kind).corrects_small_counts(params)
                                  ? " (corrected)"
                                  : "");
  const bool below_floor = median >= 1.0 && median < static_cast<double>(floor.floor);
  // Built once and shared by both warnings, since each may end with the same advice.
  const std::string instead = below_floor || too_large ? alternatives(params) : "";
  if (median < 1.0) {
    text += "warning: " + label +
            ": more than half the queries have an actual count of 0: the workload says nothing "
            "of the sketch (choose query sides and intervals where the data are)\n";
  } else if (below_floor) {
    std::snprintf(line, sizeof line,
                  "warning: %s: the median actual count, %g, lies below %lld, the count from "
                  "which the sketch is reliable (measured: its RMS relative error within twice "
                  "its theory; the empty set is estimated as %.1f): its errors here do not test "
                  "its theory of %.4f",
                  label.c_str(), median, floor.floor, floor.empty_estimate,
                  params.relative_standard_error());
    text += line;
    // The formatted part stops in mid-sentence, and this either closes it or goes on with the
    // advice. The advice is joined as a string because its length varies and line holds only 512
    // characters.
    text += instead.empty() ? std::string(".\n")
                            : "; use " + instead + ", or larger query sides and intervals\n";
  }
  // Independent of the median's branch above, so one sketch can get two lines. With a theory of
  // 0.05, an RMS error of 0.11 warns and one of 0.09 does not.
  if (too_large) {
    std::snprintf(line, sizeof line,
                  "warning: %s: the RMS relative error %.4f is more than twice its theory %.4f",
                  label.c_str(), summary.rms_error, params.relative_standard_error());
    text += line;
    text += instead.empty() ? std::string("\n") : "; use " + instead + " instead\n";
  }
  return text;
}

}  // namespace stsketch
