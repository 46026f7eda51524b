/*
 * Scores a query workload's estimates against the exact counts and reports the result as text and
 * CSV. The public overloads differ in where their error bands come from: each wraps a fixed
 * standard error or a SketchParams in a BandOf, and shared routines do the rest. summarise fills
 * an AccuracySummary, which format_summary, covers_almost_everything and ratio_interval then read.
 * The bootstrap draws from its own seeded generator, and the faster path for RMS and bias has to
 * use the same draws as bootstrap_interval. The CSV is built whole in memory before
 * write_whole_file hands it on.
 */
#include "report/accuracy_report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif
#include <sstream>

#include "base/atomic_output.h"
#include "base/report.h"
#include "sketch/sketch_params.h"

namespace stsketch {

// The reason for a failure goes to standard error here, so callers get just the bool and need not
// print anything themselves.
bool write_whole_file(const std::string& path, const std::string& text,
                      const std::vector<std::string>& inputs) {
  std::string error;
  if (write_file_atomically(path, text, &error, inputs)) return true;
  std::fprintf(stderr, "%s%s\n", program_prefix().c_str(), error.c_str());
  return false;
}

double relative_error(const QueryOutcome& outcome) {
  return std::fabs(signed_relative_error(outcome));
}

// The estimate is widened to double first, so the subtraction and the division both run in double.
// An actual count of 0 would give infinity or NaN, so callers test for it before calling. An
// estimate of 80 for an actual 100 gives -0.2.
double signed_relative_error(const QueryOutcome& outcome) {
  return (static_cast<double>(outcome.estimate) - outcome.actual) / outcome.actual;
}

// The error falls with the square root of the count: 64 bit vectors give 0.78 / 8 = 0.0975, and
// four times as many halve it. The argument must be positive.
double theoretical_standard_error(int bit_vectors) {
  return 0.78 / std::sqrt(static_cast<double>(bit_vectors));
}

namespace {

// Mean |error|, RMS and bias of signed errors.
void add_moments(const std::vector<double>& signed_errors, double* mean, double* rms,
                 double* bias) {
  double sum_abs = 0.0;
  double sum_square = 0.0;
  double sum = 0.0;
  for (double e : signed_errors) {
    sum_abs += std::fabs(e);
    sum_square += e * e;
    sum += e;
  }
  const double n = static_cast<double>(signed_errors.size());
  *mean = sum_abs / n;
  *rms = std::sqrt(sum_square / n);
  *bias = sum / n;
}

}  // namespace

namespace {

// The band of k standard errors around an estimate.
using BandOf = std::function<ErrorBand(double estimate, int k)>;

// The standard error is captured by value, so the returned function stays valid after this call
// ends.
BandOf symmetric_bands(double standard_error) {
  return
      [standard_error](double estimate, int k) { return error_band(estimate, standard_error, k); };
}

// Captures a copy of the parameters, not a reference, so the bands do not depend on how long the
// caller's object lives.
BandOf sketch_bands(const SketchParams& params) {
  return [params](double estimate, int k) { return sketch_bounds(params, estimate, k); };
}

// Both ends of the band count as inside. Coverage in the summary and the public inside_band both
// go through this test, so they agree on the edges.
bool inside(const BandOf& band_of, double estimate, int actual, int k) {
  const ErrorBand band = band_of(estimate, k);
  return band.lower <= actual && actual <= band.upper;
}

// Declared ahead because the summarise overloads call it before its definition; the unnamed
// namespaces of one source file are the same namespace, so the two match.
AccuracySummary summarise_with(const std::vector<QueryOutcome>& outcomes, double standard_error,
                               const BandOf& band_of, long long total_objects,
                               std::uint64_t bootstrap_seed);

// Advances the state by a fixed step, then scrambles a copy of it. The scrambling never feeds back
// into the state, which is what lets the resampling code jump straight to any position in the
// stream.
std::uint64_t splitmix(std::uint64_t* state) {
  std::uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// An index that was drawn twice counts twice, as drawing with replacement requires. `pick` must
// hold at least one index, all of them below errors.size().
double rms_of(const std::vector<double>& errors, const std::vector<std::size_t>& pick) {
  double sum = 0.0;
  for (std::size_t i : pick) sum += errors[i] * errors[i];
  return std::sqrt(sum / static_cast<double>(pick.size()));
}

// Must stay equal to the literal inside splitmix. If the two differed, the computed starting
// states would no longer fall on the sequential stream and the intervals would stop matching
// bootstrap_interval.
constexpr std::uint64_t kSplitmixStep = 0x9E3779B97F4A7C15ull;  // splitmix's increment

// Each resample's sum of squares and sum of `errors` drawn with `seed`
// (SplitMix64's k-th draw depends on k alone: its state grows by a constant a
// draw, so several resamples are drawn side by side, each from its own start,
// and their sums grow independently, each in its draws' order).
void resample_sums_portable(const std::vector<double>& errors, std::uint64_t seed, double* squares,
                            double* sums) {
  const std::size_t n = errors.size();
  const auto count = static_cast<double>(n);
  constexpr int kSideBySide = 4;
  // The outer loop moves four resamples at a time and writes four results, so a count that is not
  // a multiple of four would run past the ends of `squares` and `sums`.
  static_assert(kBootstrapResamples % kSideBySide == 0);
  for (int first = 0; first < kBootstrapResamples; first += kSideBySide) {
    std::uint64_t state[kSideBySide];
    double square[kSideBySide] = {};
    double sum[kSideBySide] = {};
    for (int j = 0; j < kSideBySide; ++j) {
      // Resample b starts where b * n sequential draws would have left the state. With n = 3,
      // resample 2 starts at seed + 6 steps, so its first draw is the seventh of the stream.
      // Unsigned arithmetic wraps modulo 2^64 just as repeated adding does, so a large product
      // does no harm.
      state[j] = seed + static_cast<std::uint64_t>(first + j) * static_cast<std::uint64_t>(n) *
                            kSplitmixStep;
    }
    for (std::size_t k = 0; k < n; ++k) {
      for (int j = 0; j < kSideBySide; ++j) {
        // The top 53 bits fill a double exactly, giving u in [0, 1). With n = 10, u = 0.37 picks
        // index 3; the min holds the index to n - 1 whatever the product rounds to.
        const double u = static_cast<double>(splitmix(&state[j]) >> 11) * 0x1.0p-53;
        const double e = errors[std::min(n - 1, static_cast<std::size_t>(u * count))];
        square[j] += e * e;
        sum[j] += e;
      }
    }
    for (int j = 0; j < kSideBySide; ++j) {
      squares[first + j] = square[j];
      sums[first + j] = sum[j];
    }
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Defined only where the vector routine is compiled, so that rms_and_bias_intervals refers to it
// only there.
#define STSKETCH_WIDE_RESAMPLES 1

// Must be true before resample_sums_avx512 runs, since a processor without these instructions
// would stop the program. Both features are needed: the 64-bit multiply and the conversions
// between 64-bit integers and doubles belong to avx512dq. The answer is found once and kept.
bool has_avx512() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  return has;
}

// GCC 12's AVX-512 headers start some results from an undefined vector and
// warn of it.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// resample_sums_portable with a resample in each of a vector's eight lanes:
// the same draws (64-bit multiplies, the exact conversion of 53 bits, the
// product with n rounded and truncated as the scalar code does), the same
// additions in the same order, without contraction into fused operations.
__attribute__((target("avx512f,avx512dq"))) void resample_sums_avx512(
    const std::vector<double>& errors, std::uint64_t seed, double* squares, double* sums) {
  const std::size_t n = errors.size();
  constexpr int kVectors = 5;  // 40 resamples side by side hide the additions' latency
  constexpr int kLanes = 8;
  static_assert(kBootstrapResamples % (kVectors * kLanes) == 0);
  const __m512i step = _mm512_set1_epi64(static_cast<long long>(kSplitmixStep));
  const __m512i mix1 = _mm512_set1_epi64(static_cast<long long>(0xBF58476D1CE4E5B9ull));
  const __m512i mix2 = _mm512_set1_epi64(static_cast<long long>(0x94D049BB133111EBull));
  const __m512d scale = _mm512_set1_pd(0x1.0p-53);
  const __m512d count = _mm512_set1_pd(static_cast<double>(n));
  // With n = 0 this would wrap to the largest 64-bit value; the caller returns early on an empty
  // list.
  const __m512i last = _mm512_set1_epi64(static_cast<long long>(n - 1));
  const double* values = errors.data();
  for (int first = 0; first < kBootstrapResamples; first += kVectors * kLanes) {
    __m512i state[kVectors];
    __m512d square[kVectors];
    __m512d sum[kVectors];
    for (int v = 0; v < kVectors; ++v) {
      // The aligned load below needs a 64-byte boundary. The results go out through unaligned
      // stores instead, because a std::vector's buffer has no such guarantee.
      alignas(64) std::uint64_t start[kLanes];
      for (int j = 0; j < kLanes; ++j) {
        // The same starting point as in the portable code, with first + 8 * v + j as the resample
        // number: vector 2, lane 3 of the first pass is resample 19.
        start[j] = seed + static_cast<std::uint64_t>(first + kLanes * v + j) *
                              static_cast<std::uint64_t>(n) * kSplitmixStep;
      }
      state[v] = _mm512_load_si512(start);
      square[v] = _mm512_setzero_pd();
      sum[v] = _mm512_setzero_pd();
    }
    for (std::size_t k = 0; k < n; ++k) {
      for (int v = 0; v < kVectors; ++v) {
        // From here to the gather, this is splitmix and the index choice of the portable loop,
        // lane by lane. Any change to one has to be made in the other, or the intervals would
        // depend on the processor.
        state[v] = _mm512_add_epi64(state[v], step);
        __m512i z = state[v];
        z = _mm512_mullo_epi64(_mm512_xor_si512(z, _mm512_srli_epi64(z, 30)), mix1);
        z = _mm512_mullo_epi64(_mm512_xor_si512(z, _mm512_srli_epi64(z, 27)), mix2);
        z = _mm512_xor_si512(z, _mm512_srli_epi64(z, 31));
        const __m512d u = _mm512_mul_pd(_mm512_cvtepu64_pd(_mm512_srli_epi64(z, 11)), scale);
        // The conversion truncates towards zero like the scalar cast, and the unsigned minimum
        // plays the part of std::min.
        const __m512i pick = _mm512_min_epu64(_mm512_cvttpd_epu64(_mm512_mul_pd(u, count)), last);
        // The scale of 8 is the size of a double in bytes, which turns each index into an offset.
        const __m512d e = _mm512_i64gather_pd(pick, values, 8);
        square[v] = _mm512_add_pd(square[v], _mm512_mul_pd(e, e));
        sum[v] = _mm512_add_pd(sum[v], e);
      }
    }
    for (int v = 0; v < kVectors; ++v) {
      _mm512_storeu_pd(squares + first + kLanes * v, square[v]);
      _mm512_storeu_pd(sums + first + kLanes * v, sum[v]);
    }
  }
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

}  // namespace

// Gets one pair of sums per resample from the vector or the portable routine, turns them into RMS
// and mean in place, then sorts and reads off two positions. The outputs are zeroed first, so an
// empty list yields [0, 0] for both.
void rms_and_bias_intervals(const std::vector<double>& errors, std::uint64_t seed,
                            double rms_out[2], double bias_out[2], bool use_cpu_instructions) {
  rms_out[0] = rms_out[1] = bias_out[0] = bias_out[1] = 0.0;
  const std::size_t n = errors.size();
  if (n == 0) return;
  // Holds sums of squares at first and RMS values after the loop below; `bias` likewise goes from
  // sums to means.
  std::vector<double> rms(kBootstrapResamples);
  std::vector<double> bias(kBootstrapResamples);
#ifdef STSKETCH_WIDE_RESAMPLES
  if (use_cpu_instructions && has_avx512()) {
    resample_sums_avx512(errors, seed, rms.data(), bias.data());
  } else {
    resample_sums_portable(errors, seed, rms.data(), bias.data());
  }
#else
  (void)use_cpu_instructions;
  resample_sums_portable(errors, seed, rms.data(), bias.data());
#endif
  const auto count = static_cast<double>(n);
  for (int b = 0; b < kBootstrapResamples; ++b) {
    rms[static_cast<std::size_t>(b)] = std::sqrt(rms[static_cast<std::size_t>(b)] / count);
    bias[static_cast<std::size_t>(b)] /= count;
  }
  // The list holds pointers so that the vectors themselves are sorted, not copies. Each is sorted
  // on its own, so the RMS and bias limits may come from different resamples.
  for (std::vector<double>* values : {&rms, &bias}) std::sort(values->begin(), values->end());
  // With 1000 resamples the positions are 25 and 974, which leaves 25 values outside the interval
  // at each end.
  const auto low = static_cast<std::size_t>(0.025 * kBootstrapResamples);
  const auto high = static_cast<std::size_t>(std::ceil(0.975 * kBootstrapResamples)) - 1;
  rms_out[0] = rms[low];
  rms_out[1] = rms[high];
  bias_out[0] = bias[low];
  bias_out[1] = bias[high];
}

void bootstrap_interval(std::size_t n, std::uint64_t seed,
                        const std::function<double(const std::vector<std::size_t>&)>& statistic,
                        double out[2]) {
  out[0] = out[1] = 0.0;
  if (n == 0) return;
  // The state runs on from one resample to the next, so resample b uses the n draws that follow
  // the first b * n. The side-by-side routines rely on this order.
  std::uint64_t state = seed;
  std::vector<double> values;
  values.reserve(kBootstrapResamples);
  // One buffer serves all resamples and is overwritten in full each time, so `statistic` must not
  // keep a reference to it.
  std::vector<std::size_t> pick(n);
  for (int b = 0; b < kBootstrapResamples; ++b) {
    for (std::size_t& i : pick) {
      // 53 random bits as a double in [0, 1), scaled to [0, n).
      const double u = static_cast<double>(splitmix(&state) >> 11) * 0x1.0p-53;
      i = std::min(n - 1, static_cast<std::size_t>(u * static_cast<double>(n)));
    }
    values.push_back(statistic(pick));
  }
  std::sort(values.begin(), values.end());
  out[0] = values[static_cast<std::size_t>(0.025 * kBootstrapResamples)];
  out[1] = values[static_cast<std::size_t>(std::ceil(0.975 * kBootstrapResamples)) - 1];
}

// Each resample picks the same queries for both summaries, so a query that is hard for both
// affects numerator and denominator together. Only the lengths are compared: the caller must see
// to it that the errors come from the same queries in the same order. The seed is taken from `a`.
void ratio_interval(const AccuracySummary& a, const AccuracySummary& b, double out[2]) {
  out[0] = out[1] = 0.0;
  if (a.signed_errors.size() != b.signed_errors.size() || a.signed_errors.empty()) return;
  bootstrap_interval(
      a.signed_errors.size(), a.bootstrap_seed,
      [&](const std::vector<std::size_t>& pick) {
        const double base = rms_of(b.signed_errors, pick);
        // A resample in which every error of b is 0 counts as ratio 0. Dividing would give
        // infinity or NaN, and a NaN would break the ordering that the sort in bootstrap_interval
        // needs.
        return base > 0.0 ? rms_of(a.signed_errors, pick) / base : 0.0;
      },
      out);
}

// This overload takes no seed and draws its bootstrap intervals with seed 0.
AccuracySummary summarise(const std::vector<QueryOutcome>& outcomes, double standard_error,
                          long long total_objects) {
  return summarise_with(outcomes, standard_error, symmetric_bands(standard_error), total_objects,
                        0);
}

AccuracySummary summarise(const std::vector<QueryOutcome>& outcomes, const SketchParams& params,
                          long long total_objects, std::uint64_t bootstrap_seed) {
  return summarise_with(outcomes, params.relative_standard_error(), sketch_bands(params),
                        total_objects, bootstrap_seed);
}

namespace {

// Works in two stages. Counts and coverage take in every query; the error statistics, intervals
// and ranges take in only queries with a non-zero actual count, since a relative error needs one.
AccuracySummary summarise_with(const std::vector<QueryOutcome>& outcomes, double standard_error,
                               const BandOf& band_of, long long total_objects,
                               std::uint64_t bootstrap_seed) {
  AccuracySummary summary;
  summary.bootstrap_seed = bootstrap_seed;
  summary.queries = static_cast<int>(outcomes.size());
  summary.standard_error = standard_error;
  summary.total_objects = total_objects;
  std::vector<double> signed_errors;
  for (const QueryOutcome& outcome : outcomes) {
    if (outcome.actual == 0) {
      ++summary.zero_actual;
    } else {
      signed_errors.push_back(signed_relative_error(outcome));
    }
    // The comparison is strict: of 100 objects, a count of 90 does not qualify and 91 does. A
    // total of 0 means unknown and switches the check off.
    if (total_objects > 0 && outcome.actual > 0.9 * static_cast<double>(total_objects)) {
      ++summary.near_total;
    }
  }
  summary.scored = static_cast<int>(signed_errors.size());
  // The test for empty outcomes sits in the loop condition to avoid dividing by 0; coverage then
  // keeps its zeros.
  for (int k = 1; k <= 3 && !outcomes.empty(); ++k) {
    int held = 0;
    for (const QueryOutcome& o : outcomes) held += inside(band_of, o.estimate, o.actual, k);
    summary.coverage[k - 1] = static_cast<double>(held) / outcomes.size();
  }
  // Past this point there is at least one error, which add_moments, the median and the percentile
  // all depend on. On this return the error fields stay 0 and `ranges` stays empty, while the
  // counts and coverage are already set.
  if (signed_errors.empty()) return summary;
  add_moments(signed_errors, &summary.mean_error, &summary.rms_error, &summary.bias);
  summary.signed_errors = signed_errors;
  rms_and_bias_intervals(signed_errors, bootstrap_seed, summary.rms_interval,
                         summary.bias_interval);
  // A separate sorted copy of the magnitudes, so that summary.signed_errors keeps query order,
  // which ratio_interval needs for pairing.
  std::vector<double> errors;
  for (double e : signed_errors) errors.push_back(std::fabs(e));
  std::sort(errors.begin(), errors.end());
  const std::size_t n = errors.size();
  // An even count averages the two middle values: with four errors, those at positions 1 and 2.
  summary.median_error = n % 2 == 1 ? errors[n / 2] : (errors[n / 2 - 1] + errors[n / 2]) / 2.0;
  // The nearest-rank 90th percentile.
  const std::size_t rank = static_cast<std::size_t>(std::ceil(0.9 * n));
  // Ranks start at 1 and positions at 0, hence the - 1. For 15 errors, 0.9 * 15 = 13.5 rounds up
  // to rank 14, position 13.
  summary.p90_error = errors[std::max<std::size_t>(rank, 1) - 1];

  // Powers of ten of the actual count: 1-9, 10-99, ...
  for (long long low = 1; low <= 1000000000LL; low *= 10) {
    std::vector<double> in_range;
    for (const QueryOutcome& outcome : outcomes) {
      // The last range ends at 9999999999, beyond the largest 32-bit int, and low starts at 1, so
      // zero counts never reach the division. A count of 100 falls in 100-999, not in 10-99.
      if (outcome.actual >= low && outcome.actual <= low * 10 - 1) {
        in_range.push_back(signed_relative_error(outcome));
      }
    }
    if (in_range.empty()) continue;
    CountRange range;
    range.low = low;
    range.high = low * 10 - 1;
    range.queries = static_cast<int>(in_range.size());
    add_moments(in_range, &range.mean_error, &range.rms_error, &range.bias);
    summary.ranges.push_back(range);
  }
  return summary;
}

}  // namespace

// Doubling the count tests for more than half without a division: 5 of 10 queries is not enough, 6
// is.
bool covers_almost_everything(const AccuracySummary& summary) {
  return summary.total_objects > 0 && summary.queries > 0 &&
         2 * summary.near_total > summary.queries;
}

// Each part is formatted into one fixed buffer and copied to `out` before the buffer is used
// again. snprintf cuts off text that does not fit rather than overrunning it.
std::string format_summary(const AccuracySummary& s) {
  char text[1024];
  std::snprintf(text, sizeof text,
                "queries: %d (%d with a non-zero answer, %d with an actual count of 0: %.1f %%)\n"
                "relative error: mean %.4f, median %.4f, 90th percentile %.4f\n"
                "mean signed relative error (bias): %+.4f\n"
                "RMS relative error: %.4f against the theoretical standard error: %.4f\n"
                "bootstrap 95 %% intervals over the queries: RMS %.4f to %.4f, bias %+.4f to "
                "%+.4f\n"
                "actual count inside the bands of 1, 2, 3 standard errors: %.1f %%, %.1f %%, "
                "%.1f %%\n",
                s.queries, s.scored, s.zero_actual,
                s.queries > 0 ? 100.0 * s.zero_actual / s.queries : 0.0, s.mean_error,
                s.median_error, s.p90_error, s.bias, s.rms_error, s.standard_error,
                s.rms_interval[0], s.rms_interval[1], s.bias_interval[0], s.bias_interval[1],
                100.0 * s.coverage[0], 100.0 * s.coverage[1], 100.0 * s.coverage[2]);
  std::string out = text;
  if (s.scored == 0) {
    // Errors of 0 over no query would read as a perfect estimator.
    std::snprintf(text, sizeof text,
                  "queries: %d (%d with an actual count of 0)\n"
                  "relative error: none: no query with a non-zero answer\n",
                  s.queries, s.zero_actual);
    out = text;
  }
  if (!s.ranges.empty()) {
    out += "by actual count:     queries  mean |err|   RMS err      bias\n";
    for (const CountRange& r : s.ranges) {
      char range[64];
      std::snprintf(range, sizeof range, "%lld-%lld", r.low, r.high);
      std::snprintf(text, sizeof text, "  %-18s %7d %11.4f %9.4f %+9.4f\n", range, r.queries,
                    r.mean_error, r.rms_error, r.bias);
      out += text;
    }
  }
  if (covers_almost_everything(s)) {
    std::snprintf(text, sizeof text,
                  "warning: %d of %d queries see more than 90 %% of all %lld objects; the "
                  "workload says little about small counts (try a smaller query side)\n",
                  s.near_total, s.queries, s.total_objects);
    out += text;
  }
  return out;
}

// Builds the same band function that summarise uses, so a single query is judged by the same rule
// as the coverage figures.
bool inside_band(double estimate, int actual, double standard_error, int k) {
  return inside(symmetric_bands(standard_error), estimate, actual, k);
}

bool inside_band(double estimate, int actual, const SketchParams& params, int k) {
  return inside(sketch_bands(params), estimate, actual, k);
}

namespace {

// Appends `value` as printf's "%f" (format 'f') or "%g" ('g') would, with six
// digits: to_chars gives the same characters for finite numbers, many times
// faster; the rest go through printf itself.
void append_number(std::string* text, double value, char format) {
  char field[400];  // %f of the largest double takes 316 characters
  if (std::isfinite(value)) {
    const std::to_chars_result end =
        std::to_chars(field, field + sizeof field, value,
                      format == 'f' ? std::chars_format::fixed : std::chars_format::general, 6);
    text->append(field, end.ptr);
  } else {
    std::snprintf(field, sizeof field, format == 'f' ? "%f" : "%g", value);
    *text += field;
  }
}

void append_integer(std::string* text, int value) {
  // The longest 32-bit value, -2147483648, takes 11 characters.
  char field[16];
  text->append(field, std::to_chars(field, field + sizeof field, value).ptr);
}

// Every field brings its own leading comma, so whatever stands before it must not end with a
// separator of its own.
void append_bands(std::string* text, double estimate, const BandOf& band_of) {
  for (int k = 1; k <= 3; ++k) {
    const ErrorBand band = band_of(estimate, k);
    *text += ',';
    append_number(text, band.lower, 'f');
    *text += ',';
    append_number(text, band.upper, 'f');
  }
}

}  // namespace

// The text begins with a comma, ready to be added to an existing row, and shares its formatting
// with the outcomes CSV.
std::string band_fields(double estimate, double standard_error) {
  std::string text;
  append_bands(&text, estimate, symmetric_bands(standard_error));
  return text;
}

std::string band_fields(double estimate, const SketchParams& params) {
  std::string text;
  append_bands(&text, estimate, sketch_bands(params));
  return text;
}

namespace {

bool write_csv(const std::string& path, const std::vector<QueryOutcome>& outcomes,
               const BandOf& band_of, const std::vector<std::string>& inputs) {
  // The column names must stay in step with the order of the appends below: ten fields, then three
  // pairs of bands, 16 in all.
  std::string text =
      "query,x_low,x_high,y_low,y_high,first,last,actual,estimate,relative_error,"
      "lower_1se,upper_1se,lower_2se,upper_2se,lower_3se,upper_3se\n";
  // An allowance of 160 characters a row saves repeated reallocation; longer rows still fit
  // because the string grows.
  text.reserve(text.size() + outcomes.size() * 160);
  for (const QueryOutcome& o : outcomes) {
    // "%d,%f,%f,%f,%f,%g,%g,%d,%f," then the relative error ("%.6f") when the
    // count is not 0, then the bands.
    append_integer(&text, o.query);
    for (const float bound : o.bounds) {
      text += ',';
      append_number(&text, bound, 'f');
    }
    text += ',';
    append_number(&text, o.first, 'g');
    text += ',';
    append_number(&text, o.last, 'g');
    text += ',';
    append_integer(&text, o.actual);
    text += ',';
    append_number(&text, o.estimate, 'f');
    text += ',';
    // The comma is already written, so a skipped error leaves an empty field and the bands stay in
    // their columns.
    if (o.actual != 0) append_number(&text, relative_error(o), 'f');
    append_bands(&text, o.estimate, band_of);
    text += '\n';
  }
  return write_whole_file(path, text, inputs);
}

}  // namespace

bool write_outcomes_csv(const std::string& path, const std::vector<QueryOutcome>& outcomes,
                        double standard_error, const std::vector<std::string>& inputs) {
  return write_csv(path, outcomes, symmetric_bands(standard_error), inputs);
}

bool write_outcomes_csv(const std::string& path, const std::vector<QueryOutcome>& outcomes,
                        const SketchParams& params, const std::vector<std::string>& inputs) {
  return write_csv(path, outcomes, sketch_bands(params), inputs);
}

}  // namespace stsketch
