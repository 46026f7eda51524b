#pragma once

// Sketches on small counts. Every sketch's theory (SketchParams::
// relative_standard_error) holds for large sets; below some count the
// estimate is dominated by what an almost empty sketch says (PCSA's empty set
// is estimated as n / 0.77351, 20.7 at 16 vectors). The floor of a sketch is
// measured here by simulation, for its very parameters, so that a report can
// say when most of its queries lie below it; and PCSA gets an estimate
// corrected for small counts.

#include <string>
#include <utility>
#include <vector>

#include "sketch/pcsa.h"
#include "sketch/sketch_params.h"

namespace stsketch {

// How a PCSA signature becomes an estimate.
enum class PcsaEstimator {
  kFixed,      // fm_estimate (query_union.h), the jobs' and evaluate's own
  kCorrected,  // small-count corrected: see corrected_pcsa_estimate
};

// Parses "fixed" or "corrected"; false for any other text.
bool parse_pcsa_estimator(const std::string& text, PcsaEstimator* estimator);

// The corrected estimate itself is PCSA's: corrected_pcsa_estimate (sketch/pcsa.h).

// What a sketch's estimates are worth on small counts, measured.
struct SmallCountFloor {
  double empty_estimate = 0.0;  // the estimate of the empty set
  // The smallest count of the grid from which on the RMS relative error
  // measured stays within twice the theory: below it the sketch is not
  // reliable.
  long long floor = 1;
  int trials = 0;  // sets simulated per count
};

// The largest floor measure_small_count_floor gives: twice its grid's top.
inline constexpr long long kLargestSmallCountFloor = 4000;

// The floor of `params` (with `estimator` for PCSA), simulated on sets of
// distinct random ids drawn from a private generator (the process-wide
// random source does not move), over counts 1, 2, 3, 5, 8, 10, 15, 20, 30,
// 50, 80, 100, 150, 200, 300, 500, 1000, 2000. The same parameters give the
// same figures in every run; taken from the table of
// usual_small_count_parameters() when there, otherwise measured once per
// process and parameters.
SmallCountFloor measure_small_count_floor(const SketchParams& params,
                                          PcsaEstimator estimator = PcsaEstimator::kFixed);

// The register sketches a report advises instead of `params`: HLL of 6-bit
// registers and ULL at the memory of `params`, without the kind of `params`.
std::vector<SketchParams> register_alternatives(const SketchParams& params);

// The sketches whose floors measure_small_count_floor knows without
// simulating: every kind at the budgets an experiment compares by default
// (one and two records of pcsa 16x24), PCSA with both estimators, and their
// register_alternatives.
std::vector<std::pair<SketchParams, PcsaEstimator>> usual_small_count_parameters();

// The floor from the table of usual_small_count_parameters(); false when
// `params` are not in it.
bool precomputed_small_count_floor(const SketchParams& params, PcsaEstimator estimator,
                                   SmallCountFloor* floor);

// The simulation itself, uncached and without the table.
SmallCountFloor simulate_small_count_floor(const SketchParams& params, PcsaEstimator estimator);

// "pcsa 16x24", "hll 64x6", "ull 48": the sketch and its parameters in a few
// characters, for messages.
std::string sketch_label(const SketchParams& params);

}  // namespace stsketch
