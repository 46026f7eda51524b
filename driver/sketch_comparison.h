#pragma once

// Sketches compared at equal memory in one experiment: each kind computed
// from the same stream at the same number of bits per record and evaluated on
// the same workload.

#include <cstdint>
#include <string>
#include <vector>

#include "driver/accuracy_report.h"
#include "signature/sketch_params.h"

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

// Each kind at each budget B of bits per record: pcsa with n = B / bitlen
// bit vectors of `bitlen` bits, hll with B / 6 registers of 6 bits, ull with
// B / 8 registers of 8 bits; hll and ull with `hash_seed`. Empty, with the
// reason in *problem, when a budget gives no such sketch (not divisible, an
// HLL register count that is not a power of two, bounds).
std::vector<ComparedSketch> plan_comparison(const std::vector<SketchKind>& kinds,
                                            const std::vector<int>& budgets, int bitlen,
                                            bool pcsa, std::uint64_t hash_seed,
                                            std::string* problem);

// Parses "pcsa,hll,ull" or "384,768" (comma-separated, no blanks, no
// repeats); false for anything else.
bool parse_sketch_list(const std::string& text, std::vector<SketchKind>* kinds);
bool parse_budget_list(const std::string& text, std::vector<int>* budgets);

// One row per query (the outcomes of all sketches are for the same queries in
// the same order): x_low, x_high, y_low, y_high, first, last, actual, then per
// sketch the group <label>_estimate, <label>_relative_error, <label>_lower_1se,
// <label>_upper_1se, <label>_lower_2se, <label>_upper_2se, <label>_lower_3se,
// <label>_upper_3se (as write_outcomes_csv's columns). False when the file
// cannot be written.
bool write_comparison_csv(const std::string& path, const std::vector<ComparedSketch>& sketches);

// The root mean square of the relative errors of the queries with a non-zero
// answer (0 when there are none).
double rms_relative_error(const std::vector<QueryOutcome>& outcomes);

// The side-by-side table of the sketches: bits, parameters, mean, median,
// p90 and RMS relative error, the theoretical standard error, the coverage of
// the three bands, file size and time.
std::string format_comparison(const std::vector<ComparedSketch>& sketches);

}  // namespace stsketch
