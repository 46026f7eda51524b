#pragma once

// The warnings that keep small counts from hiding behind a sketch's theory:
// when the median actual count of a workload lies below the count from which
// the sketch is reliable (its floor, measured for its parameters:
// signature/small_counts.h), or when the RMS relative error passes twice its
// theory, the summary says so and which sketch to use instead.

#include <string>
#include <vector>

#include "report/accuracy_report.h"
#include "signature/small_counts.h"
#include "sketch/sketch_params.h"

namespace stsketch {

// The median of the outcomes' actual counts (0 when there are none).
double median_actual(const std::vector<QueryOutcome>& outcomes);

// The warning lines for one sketch's outcomes, each ending in '\n'; empty
// when neither applies. `summary` is summarise() of the same outcomes.
std::string small_count_warnings(const std::vector<QueryOutcome>& outcomes,
                                 const AccuracySummary& summary, const SketchParams& params,
                                 PcsaEstimator estimator = PcsaEstimator::kFixed);

}  // namespace stsketch
