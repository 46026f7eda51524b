#pragma once

// The accuracy report of a query workload: each query's exact answer beside
// its estimate from signatures, as a CSV file and a summary (the pictures are
// in accuracy_plots.h).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sketch/sketch_params.h"

namespace stsketch {

struct QueryOutcome {
  float bounds[4];  // x-low, x-high, y-low, y-high
  float first;      // first timestamp of the interval (included)
  float last;       // last timestamp (included)
  int actual;       // the exact count of distinct airplanes
  float estimate;   // the estimate from signatures
  int query = 0;    // the query's id: its position in the query file, from 0
};

// |estimate - actual| / actual; undefined (the caller skips it) when actual is 0.
double relative_error(const QueryOutcome& outcome);

// (estimate - actual) / actual: positive when the estimate is too high.
double signed_relative_error(const QueryOutcome& outcome);

// The errors of the queries whose actual count lies in [low, high].
struct CountRange {
  long long low = 0;
  long long high = 0;
  int queries = 0;
  double mean_error = 0.0;  // of |relative error|
  double rms_error = 0.0;
  double bias = 0.0;  // mean signed relative error
};

struct AccuracySummary {
  int queries = 0;
  int scored = 0;                  // queries with a non-zero answer, which have a relative error
  int zero_actual = 0;             // queries whose actual count is 0
  double mean_error = 0.0;         // mean |relative error|
  double rms_error = 0.0;          // root of the mean squared relative error
  double bias = 0.0;               // mean signed relative error
  double median_error = 0.0;       // of |relative error|
  double p90_error = 0.0;          // nearest-rank 90th percentile of |relative error|
  double standard_error = 0.0;     // the estimator's theoretical relative standard error
  std::vector<CountRange> ranges;  // powers of ten of the actual count, non-empty ones only
  // The coverage check: with total_objects > 0, the queries whose actual count
  // exceeds 90 % of all objects.
  long long total_objects = 0;
  int near_total = 0;
  // The share of all queries whose actual count lies inside the band of 1, 2
  // and 3 standard errors around the estimate (error_band).
  double coverage[3] = {0.0, 0.0, 0.0};
  // Bootstrap 95 % intervals over the scored queries (bootstrap_interval):
  // of the RMS relative error and of the bias.
  double rms_interval[2] = {0.0, 0.0};
  double bias_interval[2] = {0.0, 0.0};
  std::uint64_t bootstrap_seed = 0;
  // The signed relative errors of the scored queries, in query order.
  std::vector<double> signed_errors;
};

// Resamples drawn by the bootstrap intervals.
inline constexpr int kBootstrapResamples = 1000;

// The bootstrap 95 % interval of statistic(resample) over kBootstrapResamples
// resamples of n items drawn with replacement: the 2.5th and 97.5th
// percentiles (nearest rank). The draws come from a SplitMix64 generator
// started at `seed` (not the process-wide source), so the interval repeats.
// `statistic` gets the indices of one resample.
void bootstrap_interval(std::size_t n, std::uint64_t seed,
                        const std::function<double(const std::vector<std::size_t>&)>& statistic,
                        double out[2]);

// The bootstrap intervals of the RMS and of the mean of `errors`, as
// bootstrap_interval gives each with `seed` (the same resamples, to the bit),
// in one pass over the draws. `use_cpu_instructions`: draw eight resamples
// to a vector where the processor has AVX-512 (false: always the portable
// code, for tests); the intervals are the same either way.
void rms_and_bias_intervals(const std::vector<double>& errors, std::uint64_t seed,
                            double rms_out[2], double bias_out[2],
                            bool use_cpu_instructions = true);

// The interval of RMS(a) / RMS(b) over the same queries resampled together
// (a and b hold the same scored queries); [0, 0] when they do not.
void ratio_interval(const AccuracySummary& a, const AccuracySummary& b, double out[2]);

// The estimator's relative standard error with n bit vectors: about 0.78 / sqrt(n).
double theoretical_standard_error(int bit_vectors);

// `total_objects`: the number of distinct objects in the whole data set (the
// airplanes), 0 when unknown (no coverage check).
AccuracySummary summarise(const std::vector<QueryOutcome>& outcomes, double standard_error,
                          long long total_objects = 0);
// The same with the bands of the sketch `params` (its row of the sketch
// table: sketch_bounds) and its theoretical standard error.
AccuracySummary summarise(const std::vector<QueryOutcome>& outcomes, const SketchParams& params,
                          long long total_objects = 0, std::uint64_t bootstrap_seed = 0);

// Whether most queries see more than 90 % of all objects, so that the
// workload says little about the estimator on small counts.
bool covers_almost_everything(const AccuracySummary& summary);

// The summary as a few lines of text, with the table of count ranges and the
// coverage warning when it applies.
std::string format_summary(const AccuracySummary& summary);

// One row per query: its id, bounds, interval, actual, estimate, relative
// error (left empty when actual is 0), then the bands of 1, 2 and 3 standard
// errors (sketch_bounds of sketch/sketch_params.h) as lower_1se, upper_1se,
// ..., upper_3se ("inf" for an unbounded upper end). A plain CSV with one
// header line; the run's parameters are in the record beside it
// (run_record.h). Written whole or not at all (write_file_atomically), a
// target that is one of `inputs` refused; false, with a line on standard
// error naming the file and the reason, when it cannot be written.
bool write_outcomes_csv(const std::string& path, const std::vector<QueryOutcome>& outcomes,
                        double standard_error, const std::vector<std::string>& inputs = {});
// The same with the bands of the sketch `params` (sketch_bounds).
bool write_outcomes_csv(const std::string& path, const std::vector<QueryOutcome>& outcomes,
                        const SketchParams& params, const std::vector<std::string>& inputs = {});

// Writes `text` as the whole file `path` through write_file_atomically
// (base/atomic_output.h), refusing a target that is one of `inputs`. False,
// with a line "<program>: FILE: reason" on standard error, when it cannot.
bool write_whole_file(const std::string& path, const std::string& text,
                      const std::vector<std::string>& inputs = {});

// Whether `actual` lies in the band of k standard errors around `estimate`.
bool inside_band(double estimate, int actual, double standard_error, int k);
bool inside_band(double estimate, int actual, const SketchParams& params, int k);

// The CSV fields ",lower_1se,upper_1se,...,upper_3se" of one estimate.
std::string band_fields(double estimate, double standard_error);
std::string band_fields(double estimate, const SketchParams& params);

}  // namespace stsketch
