/*
 * Plans, tabulates and exports a comparison of several sketches on one workload. The parsers and
 * comparison_budgets settle the kinds and budgets, and plan_comparison turns them into sized,
 * labelled entries, whose outcomes, file size and time must be filled in before the CSV or the
 * table is made. The entries of one budget stand next to each other in the order the kinds were
 * given, and comparison_ratios relies on this to find each budget's base. format_comparison joins
 * the table, the ratios and the small-count warnings into one text.
 */
#include "report/sketch_comparison.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "report/small_count_report.h"
#include "sketch/sketch_family.h"

namespace stsketch {

namespace {

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream s(text);
  std::string part;
  while (std::getline(s, part, ',')) parts.push_back(part);
  // getline yields no empty part after a final comma. Adding it here makes "384," split into "384"
  // and "", which parse_budget_list refuses; an empty text still gives no parts at all.
  if (!text.empty() && text.back() == ',') parts.push_back("");
  return parts;
}

}  // namespace

std::string describe_sketch(const SketchParams& p) { return sketch_family(p.kind).describe(p); }

std::vector<int> comparison_budgets(const std::vector<int>& given, int n, int bitlen) {
  if (!given.empty()) return given;
  return {n * bitlen, 2 * n * bitlen};
}

// *kinds is assigned only after the whole list has passed, so a caller's value survives a failed
// parse.
bool parse_sketch_list(const std::string& text, std::vector<SketchKind>* kinds) {
  std::vector<SketchKind> parsed;
  for (const std::string& part : split(text)) {
    SketchKind kind;
    if (!parse_sketch_kind(part, &kind)) return false;
    // A repeated kind would give two entries with the same label, and so two CSV column groups
    // with the same names.
    if (std::find(parsed.begin(), parsed.end(), kind) != parsed.end()) return false;
    parsed.push_back(kind);
  }
  if (parsed.empty()) return false;
  *kinds = parsed;
  return true;
}

bool parse_budget_list(const std::string& text, std::vector<int>* budgets) {
  std::vector<int> parsed;
  for (const std::string& part : split(text)) {
    // At most seven digits keep std::stoi within int (9999999 at most), and the digit test refuses
    // signs and blanks before the conversion sees them.
    if (part.empty() || part.size() > 7 ||
        part.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    const int bits = std::stoi(part);
    // Repeats are compared as numbers, so "384,0384" is refused too; a plain "0" passes the digit
    // test and fails here.
    if (bits < 1 || std::find(parsed.begin(), parsed.end(), bits) != parsed.end()) return false;
    parsed.push_back(bits);
  }
  if (parsed.empty()) return false;
  *budgets = parsed;
  return true;
}

std::vector<ComparedSketch> plan_comparison(const std::vector<SketchKind>& kinds,
                                            const std::vector<int>& budgets,
                                            const SketchParams& base, std::string* problem) {
  std::vector<ComparedSketch> plan;
  // Budgets form the outer loop so that all kinds of one budget are adjacent; comparison_ratios
  // starts a new base whenever the bits change.
  for (std::size_t b = 0; b < budgets.size(); ++b) {
    const int bits = budgets[b];
    for (SketchKind kind : kinds) {
      ComparedSketch sketch;
      sketch.label = sketch_name(kind) + (b == 0 ? std::string() : std::to_string(bits));
      SketchParams& p = sketch.params;
      // The base is copied first and its kind replaced before fit_budget sizes it, so the settings
      // that fit_budget leaves alone carry over to each kind.
      p = base;
      p.kind = kind;
      std::string reason;
      if (!sketch_family(kind).fit_budget(p, bits, &reason)) {
        *problem = "--budgets: " + reason;
        // One kind that does not fit one budget discards the whole plan, including the entries
        // already made.
        return {};
      }
      // Fitting the budget does not settle that the parameters are valid, so they are checked once
      // more as a set.
      reason = sketch_parameter_problem(p);
      if (!reason.empty()) {
        *problem = "--budgets: " + std::to_string(bits) + " bits give " + sketch_name(kind) +
                   " no valid parameters (" + reason + ")";
        return {};
      }
      plan.push_back(sketch);
    }
  }
  return plan;
}

bool write_comparison_csv(const std::string& path, const std::vector<ComparedSketch>& sketches) {
  std::string text = "query,x_low,x_high,y_low,y_high,first,last,actual";
  for (const ComparedSketch& s : sketches) {
    const std::string& l = s.label;
    text += "," + l + "_estimate," + l + "_relative_error," + l + "_lower_1se," + l +
            "_upper_1se," + l + "_lower_2se," + l + "_upper_2se," + l + "_lower_3se," + l +
            "_upper_3se";
  }
  text += "\n";
  // The first sketch supplies the row count and the query columns; the others are indexed by the
  // same q, so each must hold at least as many outcomes, in the same order.
  const std::size_t rows = sketches.empty() ? 0 : sketches.front().outcomes.size();
  for (std::size_t q = 0; q < rows; ++q) {
    const QueryOutcome& o = sketches.front().outcomes[q];
    char row[256];
    std::snprintf(row, sizeof row, "%d,%f,%f,%f,%f,%g,%g,%d", o.query, o.bounds[0], o.bounds[1],
                  o.bounds[2], o.bounds[3], o.first, o.last, o.actual);
    text += row;
    for (const ComparedSketch& s : sketches) {
      const QueryOutcome& mine = s.outcomes[q];
      std::snprintf(row, sizeof row, ",%f,", mine.estimate);
      text += row;
      // A relative error has no meaning for an actual count of 0. Its field stays empty, but the
      // comma already written keeps the later columns in place.
      if (mine.actual != 0) {
        std::snprintf(row, sizeof row, "%.6f", relative_error(mine));
        text += row;
      }
      text += band_fields(mine.estimate, s.params);
    }
    text += "\n";
  }
  return write_whole_file(path, text);
}

std::string format_comparison(const std::vector<ComparedSketch>& sketches, std::uint64_t seed) {
  std::string text =
      "sketches at equal memory (same stream, same queries):\n"
      "  sketch    bits  parameters      mean   median      p90      rms   theory"
      "  in 1se  in 2se  in 3se   file bytes  seconds\n";
  for (const ComparedSketch& s : sketches) {
    const double se = s.params.relative_standard_error();
    const AccuracySummary a = summarise(s.outcomes, s.params, 0, seed);
    char row[320];
    // The widths here must stay in step with the heading above. Coverages are fractions, scaled to
    // percent, and %ju matches the std::uintmax_t of the file size.
    std::snprintf(row, sizeof row,
                  "  %-8s %5d  %-13s %7.4f  %7.4f  %7.4f  %7.4f  %7.4f  %5.1f %%  %5.1f %%  "
                  "%5.1f %%  %11ju  %7.2f\n",
                  s.label.c_str(), s.params.payload_bits(), describe_sketch(s.params).c_str(),
                  a.mean_error, a.median_error, a.p90_error, a.rms_error, se, 100.0 * a.coverage[0],
                  100.0 * a.coverage[1], 100.0 * a.coverage[2], s.bytes, s.seconds);
    text += row;
  }
  std::string warnings;
  for (const ComparedSketch& s : sketches) {
    // small_count_warnings reads only the scored count and the RMS error of this summary, so the
    // bootstrap seed is not passed.
    warnings += small_count_warnings(s.outcomes, summarise(s.outcomes, s.params), s.params);
  }
  const std::vector<std::string> ratios = format_ratios(comparison_ratios(sketches, seed));
  if (!ratios.empty()) {
    text +=
        "ratio of the RMS relative errors at equal memory, measured (bootstrap 95 % interval "
        "over the queries; theory)";
    text += warnings.empty() ? ":\n" : ", where the warnings below allow it:\n";
    for (const std::string& line : ratios) text += "  " + line + "\n";
  }
  return text + warnings;
}

std::vector<ErrorRatio> comparison_ratios(const std::vector<ComparedSketch>& sketches,
                                          std::uint64_t seed) {
  std::vector<ErrorRatio> ratios;
  const ComparedSketch* base = nullptr;
  AccuracySummary base_summary;
  for (const ComparedSketch& s : sketches) {
    const int bits = s.params.payload_bits();
    const AccuracySummary mine = summarise(s.outcomes, s.params, 0, seed);
    // A change of payload bits opens a new group, whose first sketch becomes the base and gets no
    // ratio itself. With pcsa, hll, pcsa768, hll768 at 384 and 768 bits, the results are hll /
    // pcsa and hll768 / pcsa768.
    if (base == nullptr || base->params.payload_bits() != bits) {
      base = &s;
      base_summary = mine;
      continue;
    }
    // Avoids a division by zero. The base stays in place, so every other sketch of this budget is
    // left out as well.
    if (base_summary.rms_error == 0.0) continue;
    // The values are matched to ErrorRatio's fields by position; the two labels and the two ratios
    // have equal types, so a swapped pair would still compile.
    ErrorRatio r{bits,
                 s.label,
                 base->label,
                 mine.rms_error / base_summary.rms_error,
                 s.params.relative_standard_error() / base->params.relative_standard_error(),
                 {0.0, 0.0}};
    ratio_interval(mine, base_summary, r.interval);
    ratios.push_back(r);
  }
  return ratios;
}

std::vector<std::string> format_ratios(const std::vector<ErrorRatio>& ratios) {
  std::vector<std::string> lines;
  int bits = -1;
  for (const ErrorRatio& r : ratios) {
    char part[160];
    std::snprintf(part, sizeof part, "%s / %s %.2f (%.2f to %.2f; theory %.2f)", r.label.c_str(),
                  r.base.c_str(), r.measured, r.interval[0], r.interval[1], r.theory);
    // bits starts at -1, which no payload size equals, so the first ratio opens a line and
    // lines.back() below has an element to extend.
    if (r.bits != bits) {
      lines.push_back(std::to_string(r.bits) + " bits: " + part);
      bits = r.bits;
    } else {
      lines.back() += std::string(", ") + part;
    }
  }
  return lines;
}

}  // namespace stsketch
