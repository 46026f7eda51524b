#pragma once

// The accuracy report of a query workload: each query's exact answer beside
// its estimate from signatures, as a CSV file, a summary, and two SVG
// pictures.

#include <string>
#include <vector>

namespace stsketch {

struct QueryOutcome {
  float bounds[4];  // x-low, x-high, y-low, y-high
  float first;      // first timestamp of the interval (included)
  float last;       // last timestamp (included)
  int actual;       // the exact count of distinct airplanes
  float estimate;   // the estimate from signatures
};

// |estimate - actual| / actual; undefined (the caller skips it) when actual is 0.
double relative_error(const QueryOutcome& outcome);

struct AccuracySummary {
  int queries = 0;
  int scored = 0;  // queries with a non-zero answer, which have a relative error
  double mean_error = 0.0;
  double median_error = 0.0;
  double p90_error = 0.0;
  double standard_error = 0.0;  // the estimator's theoretical relative standard error
};

// The estimator's relative standard error with n bit vectors: about 0.78 / sqrt(n).
double theoretical_standard_error(int bit_vectors);

AccuracySummary summarise(const std::vector<QueryOutcome>& outcomes, double standard_error);

// The summary as a few lines of text.
std::string format_summary(const AccuracySummary& summary);

// One row per query: bounds, interval, actual, estimate, relative error (left
// empty when actual is 0). Returns false when the file cannot be written.
bool write_outcomes_csv(const std::string& path, const std::vector<QueryOutcome>& outcomes);

// Estimate against actual count on log scales of 1 + count, with the line
// y = x and a band of +- one standard error around it; one circle per query.
bool write_accuracy_svg(const std::string& path, const std::vector<QueryOutcome>& outcomes,
                        double standard_error);

// A histogram of the relative errors of the queries with a non-zero answer.
bool write_error_histogram_svg(const std::string& path, const std::vector<QueryOutcome>& outcomes);

}  // namespace stsketch
