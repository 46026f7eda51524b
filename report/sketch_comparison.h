#pragma once

// Sketches compared at equal memory in one experiment: each kind computed
// from the same stream at the same number of bits per record and evaluated on
// the same workload.

#include <cstdint>
#include <string>
#include <vector>

#include "report/accuracy_report.h"
#include "sketch/sketch_params.h"

namespace stsketch {

struct ComparedSketch {
  // The CSV column group: the kind's name at the first budget ("pcsa",
  // "hll", "ull"), the name and the budget at the others ("hll768").
  std::string label;
  SketchParams params;
  std::string file;          // the signature file
  double seconds = 0.0;      // time to compute the file
  std::uintmax_t bytes = 0;  // size of the file
  std::vector<QueryOutcome> outcomes;
};

// Each kind at each budget B of bits per record, sized by its row of the
// sketch table (SketchFamily::fit_budget): pcsa with n = B / bitlen bit
// vectors of base.bitlen bits, hll with B / 6 registers of 6 bits, ull with
// B / 8 registers of 8 bits, ell with B / (6 + t + d) registers; the other
// parameters (PCSA mode, hash seed, t, d) from `base`. Empty, with the
// reason in *problem, when a budget gives no such sketch (not divisible, an
// HLL register count that is not a power of two, bounds).
std::vector<ComparedSketch> plan_comparison(const std::vector<SketchKind>& kinds,
                                            const std::vector<int>& budgets,
                                            const SketchParams& base, std::string* problem);

// The budgets of a comparison: `given`, or when it is empty n * bitlen bits
// and twice that (384 and 768 for 16 x 24 PCSA bits).
std::vector<int> comparison_budgets(const std::vector<int>& given, int n, int bitlen);

// Parses "pcsa,hll,ull" or "384,768" (comma-separated, no blanks, no
// repeats); false for anything else.
bool parse_sketch_list(const std::string& text, std::vector<SketchKind>* kinds);
bool parse_budget_list(const std::string& text, std::vector<int>* budgets);

// One row per query (the outcomes of all sketches are for the same queries in
// the same order): query, x_low, x_high, y_low, y_high, first, last, actual,
// then per sketch the group <label>_estimate, <label>_relative_error, <label>_lower_1se,
// <label>_upper_1se, <label>_lower_2se, <label>_upper_2se, <label>_lower_3se,
// <label>_upper_3se (as write_outcomes_csv's columns). Written whole or not
// at all; false when the file cannot be written.
bool write_comparison_csv(const std::string& path, const std::vector<ComparedSketch>& sketches);

// The side-by-side table of the sketches: bits, parameters, mean, median,
// p90 and RMS relative error, the theoretical standard error, the coverage of
// the three bands, file size and time; then the lines of format_ratios().
// `seed`: the bootstrap intervals' (accuracy_report.h), the run's seed.
std::string format_comparison(const std::vector<ComparedSketch>& sketches, std::uint64_t seed = 0);

// The measured ratio at equal memory: at each budget, the RMS relative error
// of every other sketch over that of the budget's first sketch (PCSA when
// --sketches names it first), beside the ratio of their theoretical standard
// errors. A sketch is left out when the first one's RMS error is 0.
struct ErrorRatio {
  int bits;
  std::string label;  // "hll", "ull768"
  std::string base;   // "pcsa", "pcsa768"
  double measured;
  double theory;
  double interval[2];  // bootstrap 95 % interval of `measured` over the queries
};
std::vector<ErrorRatio> comparison_ratios(const std::vector<ComparedSketch>& sketches,
                                          std::uint64_t seed = 0);

// One line per budget: "384 bits: hll / pcsa 0.68 (theory 0.67), ull / pcsa
// 0.56 (theory 0.56)".
std::vector<std::string> format_ratios(const std::vector<ErrorRatio>& ratios);

// "16 x 24 bits", "64 x 6 bits".
std::string describe_sketch(const SketchParams& params);

}  // namespace stsketch
