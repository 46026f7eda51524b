#include "report/small_count_report.h"

#include <algorithm>
#include <cstdio>

#include "sketch/sketch_family.h"

namespace stsketch {

namespace {

// The register sketches at the memory of `params`, for the advice.
std::string alternatives(const SketchParams& params) {
  const int bits = params.payload_bits();
  SketchParams hll;
  hll.kind = SketchKind::kHll;
  hll.width = 6;
  hll.registers = 16;
  while (hll.registers * 2 * 6 <= bits && hll.registers < 65536) hll.registers *= 2;
  SketchParams ull;
  ull.kind = SketchKind::kUll;
  ull.registers = std::max(4, bits / 8);
  ull.width = 8;
  hll.hash_seed = ull.hash_seed = params.hash_seed;
  std::string text;
  for (const SketchParams& other : {hll, ull}) {
    if (other.kind == params.kind) continue;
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
  const std::size_t m = counts.size() / 2;
  return counts.size() % 2 == 1 ? counts[m] : (counts[m - 1] + counts[m]) / 2.0;
}

std::string small_count_warnings(const std::vector<QueryOutcome>& outcomes,
                                 const AccuracySummary& summary, const SketchParams& params,
                                 PcsaEstimator estimator) {
  if (outcomes.empty()) return "";
  if (params.small_count_correction) estimator = PcsaEstimator::kCorrected;
  std::string text;
  char line[512];
  const double median = median_actual(outcomes);
  // A median beyond every floor the grid can measure needs no measurement.
  const SmallCountFloor floor = median < static_cast<double>(kLargestSmallCountFloor)
                                    ? measure_small_count_floor(params, estimator)
                                    : SmallCountFloor{};
  const std::string label =
      sketch_label(params) + (estimator == PcsaEstimator::kCorrected &&
                                      sketch_family(params.kind).corrects_small_counts(params)
                                  ? " (corrected)"
                                  : "");
  const bool warned = median < static_cast<double>(floor.floor) ||
                      (summary.scored > 0 &&
                       summary.rms_error > 2.0 * params.relative_standard_error());
  const std::string instead = warned ? alternatives(params) : "";
  if (median < 1.0) {
    text += "warning: " + label +
            ": more than half the queries have an actual count of 0: the workload says nothing "
            "of the sketch (choose query sides and intervals where the data are)\n";
  } else if (median < static_cast<double>(floor.floor)) {
    std::snprintf(line, sizeof line,
                  "warning: %s: the median actual count, %g, lies below %lld, the count from "
                  "which the sketch is reliable (measured: its RMS relative error within twice "
                  "its theory; the empty set is estimated as %.1f): its errors here do not test "
                  "its theory of %.4f",
                  label.c_str(), median, floor.floor, floor.empty_estimate,
                  params.relative_standard_error());
    text += line;
    text += instead.empty() ? std::string(".\n")
                            : "; use " + instead + ", or larger query sides and intervals\n";
  }
  if (summary.scored > 0 && summary.rms_error > 2.0 * params.relative_standard_error()) {
    std::snprintf(line, sizeof line,
                  "warning: %s: the RMS relative error %.4f is more than twice its theory %.4f",
                  label.c_str(), summary.rms_error, params.relative_standard_error());
    text += line;
    text += instead.empty() ? std::string("\n") : "; use " + instead + " instead\n";
  }
  return text;
}

}  // namespace stsketch
