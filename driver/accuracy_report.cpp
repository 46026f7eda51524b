/*
 * Scores estimates against exact counts and writes the result as a text summary, a CSV file and
 * two SVG pictures. The scores rest on the signed relative error, which has no value for an actual
 * count of 0, so such queries are counted apart and kept out of the averages, the count ranges and
 * the histogram. The pictures share one canvas and one set of margins: a header opens the SVG
 * element, the picture adds its marks and axes, and then closes the element. The writers build
 * their whole text in memory before one helper puts it on disk and reports success.
 */
#include "driver/accuracy_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace stsketch {

namespace {

// The plot area of both pictures, in SVG user units.
constexpr double kWidth = 640.0;
constexpr double kHeight = 480.0;
// The margins leave a plot area of 550 by 380 units, with its lower edge at y = 420 because SVG's
// y grows downwards.
constexpr double kLeft = 70.0;
constexpr double kRight = 20.0;
constexpr double kTop = 40.0;
constexpr double kBottom = 60.0;

// Formats with two decimals for coordinates and for the histogram's error labels. A longer result
// is cut to fit the buffer.
std::string number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

bool write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Closing flushes the buffered text, so a failure to write the last bytes shows in the state
  // tested next. A file that did not open also yields false.
  out.close();
  return static_cast<bool>(out);
}

// Leaves the svg element open, so the caller must append its closing tag. The title goes in as it
// stands and must already be valid XML text.
std::string svg_header(const std::string& title) {
  std::ostringstream s;
  s << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
    << "\" viewBox=\"0 0 " << kWidth << " " << kHeight
    << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
    << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
    << "<text x=\"" << kWidth / 2 << "\" y=\"24\" text-anchor=\"middle\" font-size=\"15\">" << title
    << "</text>\n";
  return s.str();
}

// Axis lines and labels of the plot area.
std::string svg_axes(const std::string& x_label, const std::string& y_label) {
  // The origin is the lower left corner of the plot area, (70, 420). The y label is rotated about
  // its own position, (18, 230), so it turns in place.
  const double x0 = kLeft;
  const double y0 = kHeight - kBottom;
  std::ostringstream s;
  s << "<line x1=\"" << x0 << "\" y1=\"" << y0 << "\" x2=\"" << kWidth - kRight << "\" y2=\"" << y0
    << "\" stroke=\"black\"/>\n"
    << "<line x1=\"" << x0 << "\" y1=\"" << y0 << "\" x2=\"" << x0 << "\" y2=\"" << kTop
    << "\" stroke=\"black\"/>\n"
    << "<text x=\"" << (x0 + kWidth - kRight) / 2 << "\" y=\"" << kHeight - 15
    << "\" text-anchor=\"middle\">" << x_label << "</text>\n"
    << "<text x=\"18\" y=\"" << (kTop + y0) / 2
    << "\" text-anchor=\"middle\" transform=\"rotate(-90 18 " << (kTop + y0) / 2 << ")\">"
    << y_label << "</text>\n";
  return s.str();
}

}  // namespace

double relative_error(const QueryOutcome& outcome) {
  return std::fabs(signed_relative_error(outcome));
}

double signed_relative_error(const QueryOutcome& outcome) {
  // The estimate is widened first, because float arithmetic would round counts above 2^24. An
  // estimate of 80 for 100 gives -0.2. An actual count of 0 gives infinity or NaN, so callers test
  // for it beforehand.
  return (static_cast<double>(outcome.estimate) - outcome.actual) / outcome.actual;
}

double theoretical_standard_error(int bit_vectors) {
  // 16 bit vectors give 0.78 / 4 = 0.195. The number must be positive.
  return 0.78 / std::sqrt(static_cast<double>(bit_vectors));
}

namespace {

// Mean |error|, RMS and bias of signed errors.
void add_moments(const std::vector<double>& signed_errors, double* mean, double* rms,
                 double* bias) {
  // Errors of 0.3 and -0.1 give a mean of 0.2, an RMS of sqrt(0.05) = 0.2236 and a bias of 0.1:
  // opposite signs cancel in the bias alone.
  double sum_abs = 0.0;
  double sum_square = 0.0;
  double sum = 0.0;
  for (double e : signed_errors) {
    sum_abs += std::fabs(e);
    sum_square += e * e;
    sum += e;
  }
  // The list must not be empty, or the divisions below give NaN; both callers check this first.
  const double n = static_cast<double>(signed_errors.size());
  *mean = sum_abs / n;
  *rms = std::sqrt(sum_square / n);
  *bias = sum / n;
}

}  // namespace

// Makes one pass to sort queries into scored, zero and near-total ones, then derives the overall
// figures and the figures per decade of the actual count.
AccuracySummary summarise(const std::vector<QueryOutcome>& outcomes, double standard_error,
                          long long total_objects) {
  AccuracySummary summary;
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
    // This test is independent of the one above and strict: of 1000 objects, 901 is near the total
    // and 900 is not. A total of 0 turns it off.
    if (total_objects > 0 && outcome.actual > 0.9 * static_cast<double>(total_objects)) {
      ++summary.near_total;
    }
  }
  summary.scored = static_cast<int>(signed_errors.size());
  // With nothing scored the error figures keep their defaults and no range is added. The code
  // below divides by the number of errors and indexes the sorted list, so it needs at least one.
  if (signed_errors.empty()) return summary;
  add_moments(signed_errors, &summary.mean_error, &summary.rms_error, &summary.bias);
  std::vector<double> errors;
  for (double e : signed_errors) errors.push_back(std::fabs(e));
  std::sort(errors.begin(), errors.end());
  const std::size_t n = errors.size();
  // Five errors take the one at index 2, four the mean of those at 1 and 2.
  summary.median_error = n % 2 == 1 ? errors[n / 2] : (errors[n / 2 - 1] + errors[n / 2]) / 2.0;
  // The nearest-rank 90th percentile.
  const std::size_t rank = static_cast<std::size_t>(std::ceil(0.9 * n));
  // For ten errors the rank is 9, which is index 8. The lower bound of 1 keeps the subtraction
  // from wrapping around.
  summary.p90_error = errors[std::max<std::size_t>(rank, 1) - 1];

  // Powers of ten of the actual count: 1-9, 10-99, ...
  for (long long low = 1; low <= 1000000000LL; low *= 10) {
    // The bounds are long long because the last range ends at 9,999,999,999, beyond a 32-bit int.
    // A count of 0 falls in no range, so the signed error below is defined.
    std::vector<double> in_range;
    for (const QueryOutcome& outcome : outcomes) {
      if (outcome.actual >= low && outcome.actual <= low * 10 - 1) {
        in_range.push_back(signed_relative_error(outcome));
      }
    }
    // Skipping an empty decade also keeps add_moments from dividing by zero.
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

// True when strictly more than half of the queries are near the total: 26 of 50, but not 25.
bool covers_almost_everything(const AccuracySummary& summary) {
  return summary.total_objects > 0 && summary.queries > 0 &&
         2 * summary.near_total > summary.queries;
}

std::string format_summary(const AccuracySummary& s) {
  char text[1024];
  std::snprintf(text, sizeof text,
                "queries: %d (%d with a non-zero answer, %d with an actual count of 0: %.1f %%)\n"
                "relative error: mean %.4f, median %.4f, 90th percentile %.4f\n"
                "mean signed relative error (bias): %+.4f\n"
                "RMS relative error: %.4f against the theoretical standard error: %.4f\n",
                s.queries, s.scored, s.zero_actual,
                s.queries > 0 ? 100.0 * s.zero_actual / s.queries : 0.0, s.mean_error,
                s.median_error, s.p90_error, s.bias, s.rms_error, s.standard_error);
  // Copied out here because the same buffer is reused for the rows and the warning below.
  std::string out = text;
  if (!s.ranges.empty()) {
    out += "by actual count:     queries  mean |err|   RMS err      bias\n";
    for (const CountRange& r : s.ranges) {
      char range[64];
      // The two bounds become one string first, so that the row can pad them as a single column.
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

bool write_outcomes_csv(const std::string& path, const std::vector<QueryOutcome>& outcomes) {
  std::string text = "query,x_low,x_high,y_low,y_high,first,last,actual,estimate,relative_error\n";
  for (const QueryOutcome& o : outcomes) {
    char row[256];
    // The row ends with a comma, so a query with an actual count of 0 keeps its last field, left
    // empty.
    std::snprintf(row, sizeof row, "%d,%f,%f,%f,%f,%g,%g,%d,%f,", o.query, o.bounds[0],
                  o.bounds[1], o.bounds[2], o.bounds[3], o.first, o.last, o.actual, o.estimate);
    text += row;
    if (o.actual != 0) {
      std::snprintf(row, sizeof row, "%.6f", relative_error(o));
      text += row;
    }
    text += "\n";
  }
  return write_text(path, text);
}

bool write_accuracy_svg(const std::string& path, const std::vector<QueryOutcome>& outcomes,
                        double standard_error) {
  // The axis length in decades of 1 + count. Starting at 1 keeps the divisions by top defined when
  // there are no outcomes or only zeros.
  double top = 1.0;
  for (const QueryOutcome& o : outcomes) {
    top = std::max({top, std::log10(1.0 + o.actual), std::log10(1.0 + o.estimate)});
  }
  // Rounds up to a whole decade: a largest value of 700 gives log10(701) = 2.85, so the axis spans
  // 3.
  top = std::ceil(top);
  const double plot_w = kWidth - kLeft - kRight;
  const double plot_h = kHeight - kTop - kBottom;
  // Adding 1 puts a count of 0 at the origin. With top = 3, a count of 99 lies two thirds along,
  // at x = 70 + 366.67 = 436.67, and at y = 420 - 253.33 = 166.67.
  const auto px = [&](double count) { return kLeft + std::log10(1.0 + count) / top * plot_w; };
  const auto py = [&](double count) {
    return kHeight - kBottom - std::log10(1.0 + count) / top * plot_h;
  };
  std::ostringstream s;
  s << svg_header("Estimate against actual count");
  // The band of +- one standard error around y = x: the upper edge left to
  // right, then the lower edge back, over points spread evenly on the log scale.
  const double top_count = std::pow(10.0, top) - 1.0;
  std::vector<std::string> upper;
  std::vector<std::string> lower;
  for (int i = 0; i <= 64; ++i) {
    // Inverts the axis scale: with top = 2, step 32 gives 10^1 - 1 = 9, which px places in the
    // middle of the axis.
    const double c = std::pow(10.0, top * i / 64.0) - 1.0;
    // The upper edge is clipped at the axis end, or the band would leave the plot area on the
    // right.
    upper.push_back(number(px(c)) + "," +
                    number(py(std::min(c * (1.0 + standard_error), top_count))));
    // This edge lies at or below c and needs no clipping. A standard error of at most 1 keeps its
    // count from going below 0.
    lower.push_back(number(px(c)) + "," + number(py(c * (1.0 - standard_error))));
  }
  s << "<polygon class=\"band\" fill=\"#cce0ff\" stroke=\"none\" points=\"";
  for (const std::string& p : upper) s << p << " ";
  // Walking the lower edge backwards closes the outline without crossing itself.
  for (auto p = lower.rbegin(); p != lower.rend(); ++p) s << *p << " ";
  s << "\"/>\n";
  // Both axes use the same scale, so y = x is a straight line and its two ends suffice.
  s << "<line class=\"identity\" x1=\"" << number(px(0)) << "\" y1=\"" << number(py(0))
    << "\" x2=\"" << number(px(top_count)) << "\" y2=\"" << number(py(top_count))
    << "\" stroke=\"#3366cc\"/>\n";
  // Decade ticks on both axes.
  for (int d = 0; d <= static_cast<int>(top); ++d) {
    const double c = d == 0 ? 0.0 : std::pow(10.0, d);
    // With top = 3 the tick 1000 maps to 3.0004, within the tolerance, and is kept. With top = 2
    // the tick 100 maps to 2.0043 and is dropped.
    if (std::log10(1.0 + c) > top + 1e-3) break;  // the top decade sits at the axis end
    s << "<text x=\"" << number(px(c)) << "\" y=\"" << kHeight - kBottom + 16
      << "\" text-anchor=\"middle\">" << static_cast<long long>(c) << "</text>\n";
    s << "<text x=\"" << kLeft - 6 << "\" y=\"" << number(py(c) + 4) << "\" text-anchor=\"end\">"
      << static_cast<long long>(c) << "</text>\n";
  }
  s << svg_axes("actual count (log scale of 1 + count)", "estimate (log scale of 1 + estimate)");
  // The circles come last because later SVG elements cover earlier ones. Being translucent, they
  // look darker where queries pile up.
  for (const QueryOutcome& o : outcomes) {
    s << "<circle class=\"query\" cx=\"" << number(px(o.actual)) << "\" cy=\""
      << number(py(o.estimate)) << "\" r=\"3\" fill=\"#cc3333\" fill-opacity=\"0.7\"/>\n";
  }
  s << "</svg>\n";
  return write_text(path, s.str());
}

bool write_error_histogram_svg(const std::string& path, const std::vector<QueryOutcome>& outcomes) {
  std::vector<double> errors;
  for (const QueryOutcome& o : outcomes) {
    if (o.actual != 0) errors.push_back(relative_error(o));
  }
  constexpr int kBins = 20;
  // The least range, which also keeps the division by top defined when there are no errors or all
  // are 0.
  double top = 0.05;
  for (double e : errors) top = std::max(top, e);
  // Round the range up to a multiple of 0.05 so that bin edges are readable.
  top = std::ceil(top / 0.05) * 0.05;
  std::vector<int> bins(kBins, 0);
  // With top = 0.25 an error of 0.12 gives 9.6 and falls in bin 9. An error equal to top would
  // give 20, so it is held to the last bin.
  for (double e : errors) ++bins[std::min(kBins - 1, static_cast<int>(e / top * kBins))];
  // At least 1, so that empty bins do not lead to a division by zero when the heights are scaled.
  const int highest = std::max(1, *std::max_element(bins.begin(), bins.end()));
  const double plot_w = kWidth - kLeft - kRight;
  const double plot_h = kHeight - kTop - kBottom;
  std::ostringstream s;
  s << svg_header("Relative error of the estimates");
  for (int b = 0; b < kBins; ++b) {
    const double h = plot_h * bins[b] / highest;
    // A bar is 26.5 wide in a slot of 27.5, which leaves a gap of one unit. The title carries the
    // exact count.
    s << "<rect class=\"bin\" x=\"" << number(kLeft + plot_w * b / kBins) << "\" y=\""
      << number(kHeight - kBottom - h) << "\" width=\"" << number(plot_w / kBins - 1)
      << "\" height=\"" << number(h) << "\" fill=\"#3366cc\"><title>" << bins[b]
      << "</title></rect>\n";
  }
  for (int t = 0; t <= 4; ++t) {
    s << "<text x=\"" << number(kLeft + plot_w * t / 4) << "\" y=\"" << kHeight - kBottom + 16
      << "\" text-anchor=\"middle\">" << number(top * t / 4) << "</text>\n";
  }
  // The tallest bar fills the plot height, so its count labels the top of the y axis.
  s << "<text x=\"" << kLeft - 6 << "\" y=\"" << kTop + 4 << "\" text-anchor=\"end\">" << highest
    << "</text>\n";
  s << svg_axes("relative error |estimate - actual| / actual", "queries");
  s << "</svg>\n";
  return write_text(path, s.str());
}

}  // namespace stsketch
