/*
 * Builds the pictures and CSV tables of an accuracy report as text in memory. Each plot is made in
 * a fixed order: a pass over the data finds the ranges, then the axes, legend and notes go into an
 * SvgPlot, then the marks are added and paint over one another in that order. For several series,
 * panels() runs the same panel function once per series with the whole list each time, which keeps
 * the axes equal. The histogram picture and its CSV share one binning function.
 */
#include "report/accuracy_plots.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/atomic_output.h"
#include "report/accuracy_report.h"
#include "report/svg_plot.h"

namespace stsketch {

namespace {

// Series colours: points, and their bands at low opacity.
// Eight, so that every sketch of a comparison of three kinds at two budgets
// has its own.
const char* const kColors[] = {"#c0392b", "#2166ac", "#1b7837", "#762a83",
                               "#e08214", "#35978f", "#8c510a", "#de77ae"};
// Indexed directly by m, which is 1 or 2, so entry 0 only fills its place. Where the two bands of
// a series overlap, the opacity adds up to 1 - 0.90 * 0.78, about 0.30.
constexpr double kBandOpacity[] = {0.0, 0.22, 0.10};  // by the number of standard errors

// Callers pass the position in the whole list, not among the drawn entries, so a sketch keeps its
// colour in any panel. The index wraps: a ninth series gets the first colour again.
const char* color(std::size_t series) { return kColors[series % std::size(kColors)]; }

std::string fixed(double value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

// The band label: "+-1 standard error (0.195)", with the series' name when
// there are several.
std::string band_label(const std::vector<EstimateSeries>& series, std::size_t k, int m) {
  // A standard error of 0.195 with m = 2 prints as (0.390). Among several series, one named hll
  // with 0.26 and m = 1 prints as (hll: 0.260).
  std::string label =
      "\u00b1" + std::to_string(m) + (m == 1 ? " standard error" : " standard errors");
  label += " (";
  if (series.size() > 1) label += series[k].name + ": ";
  return label + fixed(m * series[k].standard_error, 3) + ")";
}

// A log range over the positive values, padded a little on both ends.
PlotAxis padded_log_axis(double low, double high) {
  // A low of 0 is how callers say that no positive value was found; the axis is then 1 to 10. The
  // negated comparisons send NaN here as well.
  if (!(low > 0.0) || !(high >= low)) return PlotAxis::log(1.0, 10.0);
  // A single value has a ratio of 1, which cannot be padded, so it gets a factor of 2 each way:
  // 1000 gives 500 to 2000.
  if (high == low) return PlotAxis::log(low / 2.0, high * 2.0);
  // Padding is a factor because the scale is logarithmic: 4 % of the unpadded length at each end.
  // For 100 to 10000 the pad is 100^0.04, about 1.2, so the axis runs from about 83 to 12023.
  const double pad = std::pow(high / low, 0.04);
  return PlotAxis::log(low / pad, high * pad);
}

// The note about queries a log axis cannot show.
std::vector<std::string> left_out_note(int left_out, int total, const char* what) {
  if (left_out == 0) return {};
  return {std::to_string(left_out) + " of " + std::to_string(total) + " points with " + what +
          " of 0 are not shown (log scale)"};
}

std::string circle(double x, double y, std::size_t series) {
  return "<circle class=\"query\" cx=\"" + svg_number(x) + "\" cy=\"" + svg_number(y) +
         "\" r=\"3\" fill=\"" + color(series) + "\" fill-opacity=\"0.75\"/>\n";
}

}  // namespace

namespace {

// The series `drawn` of `series` on the axes that fit them all.
std::string accuracy_panel(const std::vector<EstimateSeries>& series,
                           const std::vector<std::size_t>& drawn, const std::string& title,
                           std::vector<std::string> notes) {
  double low = 0.0;
  double high = 0.0;
  int points = 0;
  int left_out = 0;
  // Covers every series, not just the drawn ones, so that all panels of a figure arrive at the
  // same axis. A low of 0 means no value yet, which is unambiguous because only positive values
  // reach it.
  for (const EstimateSeries& s : series) {
    for (const QueryOutcome& o : *s.outcomes) {
      ++points;
      // Both numbers need a logarithm here, so a query with either at 0 is left out. The negated
      // test on the estimate drops NaN too.
      if (o.actual <= 0 || !(o.estimate > 0.0f)) {
        ++left_out;
        continue;
      }
      for (const double v : {static_cast<double>(o.actual), static_cast<double>(o.estimate)}) {
        low = low == 0.0 ? v : std::min(low, v);
        high = std::max(high, v);
      }
    }
  }
  const PlotAxis axis = padded_log_axis(low, high);
  std::vector<SvgPlot::LegendEntry> legend;
  for (std::size_t k : drawn) {
    legend.push_back({"point", color(k), 0.75, series[k].name + " estimate"});
  }
  legend.push_back({"line", "#333333", 1.0, "y = x (exact)"});
  for (std::size_t k : drawn) {
    for (int m = 1; m <= 2; ++m)
      legend.push_back({"band", color(k), kBandOpacity[m], band_label(series, k, m)});
  }
  for (const std::string& note : left_out_note(left_out, points, "a count"))
    notes.insert(notes.begin(), note);
  SvgPlot plot(title, axis, axis, "actual count (log scale)", "estimate (log scale)", legend,
               notes);

  // The bands y = x (1 +- m e), wider than the plot and clipped to it; on log
  // axes their edges are straight lines.
  const double from = axis.low() / 2.0;
  const double to = axis.high() * 2.0;
  for (std::size_t k : drawn) {
    // The wider band goes first, so that the narrower one lies on top of it.
    for (int m = 2; m >= 1; --m) {
      // Multiplying by a constant is a plain shift on a log axis, so two end points describe each
      // edge. With a standard error of 0.195 and m = 2 the factors are 1.39 and 0.61.
      const double up = 1.0 + m * series[k].standard_error;
      const double down = 1.0 - m * series[k].standard_error;
      // From a standard error of 0.5 on, the lower factor for m = 2 is 0 or less and has no
      // logarithm: 0.78 gives 1 - 1.56 = -0.56. The edge is then laid 10 pixels below the plot
      // area, so the band fills down to the bottom.
      const auto lower_y = [&](double x) {
        return down > 0.0 ? plot.py(x * down) : plot.bottom() + 10.0;
      };
      plot.add("<polygon class=\"" + std::string(m == 1 ? "band" : "band2") + "\" fill=\"" +
               color(k) + "\" fill-opacity=\"" + svg_number(kBandOpacity[m]) +
               "\" stroke=\"none\" points=\"" + svg_number(plot.px(from)) + "," +
               svg_number(plot.py(from * up)) + " " + svg_number(plot.px(to)) + "," +
               svg_number(plot.py(to * up)) + " " + svg_number(plot.px(to)) + "," +
               svg_number(lower_y(to)) + " " + svg_number(plot.px(from)) + "," +
               svg_number(lower_y(from)) + "\"/>\n");
    }
  }
  plot.add("<line class=\"identity\" x1=\"" + svg_number(plot.px(from)) + "\" y1=\"" +
           svg_number(plot.py(from)) + "\" x2=\"" + svg_number(plot.px(to)) + "\" y2=\"" +
           svg_number(plot.py(to)) + "\" stroke=\"#333333\" stroke-width=\"1.2\"/>\n");
  for (std::size_t k : drawn) {
    for (const QueryOutcome& o : *series[k].outcomes) {
      // Must stay the same test as in the range pass: otherwise a value of 0 could reach a log
      // axis, and the note would give a wrong number.
      if (o.actual <= 0 || !(o.estimate > 0.0f)) continue;
      plot.add(circle(plot.px(o.actual), plot.py(o.estimate), k));
    }
  }
  return plot.svg();
}

}  // namespace

namespace {

// Works like accuracy_panel, but the y axis is linear and symmetric. Only the actual count meets a
// log axis, so a query with an estimate of 0 stays in this picture.
std::string error_panel(const std::vector<EstimateSeries>& series,
                        const std::vector<std::size_t>& drawn, const std::string& title,
                        std::vector<std::string> notes) {
  double low = 0.0;
  double high = 0.0;
  double extent = 0.0;
  int points = 0;
  int left_out = 0;
  for (const EstimateSeries& s : series) {
    extent = std::max(extent, 2.0 * s.standard_error);
    for (const QueryOutcome& o : *s.outcomes) {
      ++points;
      if (o.actual <= 0) {
        ++left_out;
        continue;
      }
      low = low == 0.0 ? o.actual : std::min<double>(low, o.actual);
      high = std::max<double>(high, o.actual);
      extent = std::max(extent, std::fabs(signed_relative_error(o)));
    }
  }
  // The same extent on both sides puts 0 in the middle, with a margin of 8 %: two standard errors
  // of 0.195 give 0.39, then 0.4212. If all errors and standard errors are 0, 1.0 keeps the axis
  // from having no length.
  extent = extent > 0.0 ? extent * 1.08 : 1.0;
  const PlotAxis x_axis = padded_log_axis(low, high);
  const PlotAxis y_axis = PlotAxis::linear(-extent, extent);
  std::vector<SvgPlot::LegendEntry> legend;
  for (std::size_t k : drawn) {
    legend.push_back({"point", color(k), 0.75, series[k].name});
  }
  legend.push_back({"line", "#333333", 1.0, "0 (exact)"});
  for (std::size_t k : drawn) {
    for (int m = 1; m <= 2; ++m)
      legend.push_back({"band", color(k), kBandOpacity[m], band_label(series, k, m)});
  }
  for (const std::string& note : left_out_note(left_out, points, "an actual count")) {
    notes.insert(notes.begin(), note);
  }
  SvgPlot plot(title, x_axis, y_axis, "actual count (log scale)", "(estimate - actual) / actual",
               legend, notes);
  for (std::size_t k : drawn) {
    for (int m = 2; m >= 1; --m) {
      const double e = m * series[k].standard_error;
      // Pixel y grows downwards, so the top edge belongs to +e, and py(-e) - py(e) is a positive
      // height. The band does not depend on the count, hence a plain rectangle.
      plot.add("<rect class=\"" + std::string(m == 1 ? "band" : "band2") + "\" x=\"" +
               svg_number(plot.left()) + "\" y=\"" + svg_number(plot.py(e)) + "\" width=\"" +
               svg_number(plot.right() - plot.left()) + "\" height=\"" +
               svg_number(plot.py(-e) - plot.py(e)) + "\" fill=\"" + color(k) +
               "\" fill-opacity=\"" + svg_number(kBandOpacity[m]) + "\"/>\n");
    }
  }
  plot.add("<line class=\"zero\" x1=\"" + svg_number(plot.left()) + "\" y1=\"" +
           svg_number(plot.py(0.0)) + "\" x2=\"" + svg_number(plot.right()) + "\" y2=\"" +
           svg_number(plot.py(0.0)) + "\" stroke=\"#333333\" stroke-width=\"1.2\"/>\n");
  for (std::size_t k : drawn) {
    for (const QueryOutcome& o : *series[k].outcomes) {
      if (o.actual <= 0) continue;
      plot.add(circle(plot.px(o.actual), plot.py(signed_relative_error(o)), k));
    }
  }
  return plot.svg();
}

// One picture of every series, or small multiples of one panel a series on
// shared axes.
std::string panels(const std::vector<EstimateSeries>& series, const std::string& title,
                   const std::vector<std::string>& caption,
                   std::string (*panel)(const std::vector<EstimateSeries>&,
                                        const std::vector<std::size_t>&, const std::string&,
                                        std::vector<std::string>)) {
  if (series.size() <= 1) return panel(series, {0}, title, caption);
  // Each call sees the whole list but draws only entry k, so the axes match. The panels get no
  // caption of their own, because small_multiples takes it once for the whole figure.
  std::vector<std::string> drawn;
  for (std::size_t k = 0; k < series.size(); ++k)
    drawn.push_back(panel(series, {k}, series[k].name, {}));
  return small_multiples(title + " (one panel a sketch, shared axes)", drawn,
                         series.size() <= 4 ? 2 : 3, caption);
}

}  // namespace

std::string accuracy_svg(const std::vector<EstimateSeries>& series,
                         const std::vector<std::string>& caption) {
  return panels(series, "Estimate against actual count", caption, accuracy_panel);
}

std::string error_scatter_svg(const std::vector<EstimateSeries>& series,
                              const std::vector<std::string>& caption) {
  return panels(series, "Signed relative error against actual count", caption, error_panel);
}

namespace {

// The histogram's bins of |relative error|: kBins from 0 to `top`, a
// multiple of 0.05 (so that bin edges are readable) at or above every error
// and standard error.
struct Histogram {
  static constexpr int kBins = 20;
  // Starts at one step of 0.05, so dividing by it works even without any errors.
  double top = 0.05;
  std::vector<std::vector<int>> bins;
  // The largest count in one bin of one series. It starts at 1 so that the count axis has a length
  // when every bin is empty.
  int highest = 1;
};

// Needs two passes, because the bin width depends on the largest error of all series: the first
// finds top, the second counts. Queries with an actual count of 0 fall into no bin.
Histogram histogram_of(const std::vector<EstimateSeries>& series) {
  Histogram h;
  for (const EstimateSeries& s : series) {
    h.top = std::max(h.top, s.standard_error);
    for (const QueryOutcome& o : *s.outcomes) {
      if (o.actual != 0) h.top = std::max(h.top, relative_error(o));
    }
  }
  // Rounds up to a multiple of 0.05: 0.195 gives ceil(3.9) * 0.05 = 0.2. Subtracting 1e-9 keeps a
  // value already on a multiple from gaining a step when the division comes out slightly high.
  h.top = std::ceil(h.top / 0.05 - 1e-9) * 0.05;
  h.bins.assign(series.size(), std::vector<int>(Histogram::kBins, 0));
  for (std::size_t k = 0; k < series.size(); ++k) {
    for (const QueryOutcome& o : *series[k].outcomes) {
      if (o.actual == 0) continue;
      // With top = 0.2 a bin is 0.01 wide, and an error of 0.053 goes to bin 5. An error equal to
      // top works out as 20, one past the end, so min moves it into the last bin.
      const int b = std::min(Histogram::kBins - 1,
                             static_cast<int>(relative_error(o) / h.top * Histogram::kBins));
      h.highest = std::max(h.highest, ++h.bins[k][b]);
    }
  }
  return h;
}

}  // namespace

std::string error_histogram_svg(const std::vector<EstimateSeries>& series,
                                const std::vector<std::string>& caption) {
  const Histogram histogram = histogram_of(series);
  constexpr int kBins = Histogram::kBins;
  const double top = histogram.top;
  const std::vector<std::vector<int>>& bins = histogram.bins;
  const int highest = histogram.highest;
  std::vector<SvgPlot::LegendEntry> legend;
  for (std::size_t k = 0; k < series.size(); ++k) {
    legend.push_back({"bar", color(k), 0.85, series[k].name});
  }
  for (std::size_t k = 0; k < series.size(); ++k) {
    legend.push_back({"dashed", color(k), 1.0,
                      "standard error (" + (series.size() > 1 ? series[k].name + ": " : "") +
                          fixed(series[k].standard_error, 3) + ")"});
  }
  SvgPlot plot("Relative error of the estimates", PlotAxis::linear(0.0, top),
               PlotAxis::counts(highest), "relative error |estimate - actual| / actual", "queries",
               legend, caption);
  const double bin_width = (plot.px(top) - plot.px(0.0)) / kBins;
  // The bars of a bin stand side by side, with 1 pixel left free before the next bin: 25 pixels
  // and two series give bars of 12. The max avoids dividing by 0 for an empty list.
  const double bar_width = (bin_width - 1.0) / std::max<std::size_t>(1, series.size());
  for (std::size_t k = 0; k < series.size(); ++k) {
    for (int b = 0; b < kBins; ++b) {
      const double y = plot.py(bins[k][b]);
      plot.add(
          "<rect class=\"bin\" x=\"" + svg_number(plot.px(0.0) + bin_width * b + bar_width * k) +
          "\" y=\"" + svg_number(y) + "\" width=\"" + svg_number(bar_width) + "\" height=\"" +
          svg_number(plot.bottom() - y) + "\" fill=\"" + color(k) +
          "\" fill-opacity=\"0.85\"><title>" + std::to_string(bins[k][b]) + "</title></rect>\n");
    }
    // Always within the axis, because histogram_of raises top to the largest standard error.
    const std::string x = svg_number(plot.px(series[k].standard_error));
    plot.add("<line class=\"standard-error\" x1=\"" + x + "\" y1=\"" + svg_number(plot.top()) +
             "\" x2=\"" + x + "\" y2=\"" + svg_number(plot.bottom()) + "\" stroke=\"" + color(k) +
             "\" stroke-width=\"1.5\" stroke-dasharray=\"4 3\"/>\n");
  }
  return plot.svg();
}

std::string plotted_points_csv(const std::vector<EstimateSeries>& series, bool histogram) {
  char line[256];
  if (histogram) {
    // Uses the same bins as the picture, so the rows carry the plotted counts. With top = 0.2, bin
    // 5 is written as 0.050000 to 0.060000.
    const Histogram h = histogram_of(series);
    std::string text = "series,bin_low,bin_high,queries\n";
    for (std::size_t k = 0; k < series.size(); ++k) {
      for (int b = 0; b < Histogram::kBins; ++b) {
        std::snprintf(line, sizeof line, "%s,%.6f,%.6f,%d\n", series[k].name.c_str(),
                      h.top * b / Histogram::kBins, h.top * (b + 1) / Histogram::kBins,
                      h.bins[k][b]);
        text += line;
      }
    }
    return text;
  }
  std::string text = "series,query,actual,estimate,relative_error\n";
  for (const EstimateSeries& s : series) {
    for (const QueryOutcome& o : *s.outcomes) {
      std::snprintf(line, sizeof line, "%s,%d,%d,%f,", s.name.c_str(), o.query, o.actual,
                    static_cast<double>(o.estimate));
      text += line;
      // Without an actual count there is no relative error, so the last field stays empty. Its
      // comma is already written, which keeps five fields in the row, and the query is still
      // listed.
      if (o.actual != 0) {
        std::snprintf(line, sizeof line, "%.6f", signed_relative_error(o));
        text += line;
      }
      text += "\n";
    }
  }
  return text;
}

std::string memory_svg(const std::vector<MemoryPoint>& points,
                       const std::vector<std::string>& caption) {
  std::vector<std::string> kinds;
  double bits_low = 0.0, bits_high = 0.0, low = 0.0, high = 0.0;
  for (const MemoryPoint& p : points) {
    // Kinds keep the order of their first appearance, which sets both the panel order and the
    // colours.
    if (std::find(kinds.begin(), kinds.end(), p.kind) == kinds.end()) kinds.push_back(p.kind);
    bits_low = bits_low == 0.0 ? p.bits : std::min<double>(bits_low, p.bits);
    bits_high = std::max<double>(bits_high, p.bits);
    for (double v : {p.low, p.high, p.theory, p.rms}) {
      if (!(v > 0.0)) continue;
      low = low == 0.0 ? v : std::min(low, v);
      high = std::max(high, v);
    }
  }
  // The factor of 1.2 keeps the points off the edges and gives a single budget a real range: 768
  // bits alone give 640 to 921.6 before the padding.
  const PlotAxis x_axis = padded_log_axis(bits_low / 1.2, bits_high * 1.2);
  const PlotAxis y_axis = padded_log_axis(low, high);
  std::vector<std::string> drawn;
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    std::vector<SvgPlot::LegendEntry> legend = {
        {"point", color(k), 0.9, "measured RMS (bootstrap 95 % interval)"},
        {"dashed", "#333333", 1.0, "theory"}};
    SvgPlot plot(kinds[k], x_axis, y_axis, "bits per record (log scale)",
                 "RMS relative error (log scale)", legend);
    std::string theory;
    // The line joins the points in the order of the list, so the points of one kind must come
    // sorted by bits for it to run from left to right.
    for (const MemoryPoint& p : points) {
      if (p.kind != kinds[k]) continue;
      theory += (theory.empty() ? "" : " ") + svg_number(plot.px(p.bits)) + "," +
                svg_number(plot.py(p.theory));
    }
    plot.add(
        "<polyline class=\"theory\" fill=\"none\" stroke=\"#333333\" stroke-width=\"1.2\" "
        "stroke-dasharray=\"5 3\" points=\"" +
        theory + "\"/>\n");
    for (const MemoryPoint& p : points) {
      if (p.kind != kinds[k]) continue;
      const std::string x = svg_number(plot.px(p.bits));
      plot.add("<line class=\"interval\" x1=\"" + x + "\" y1=\"" + svg_number(plot.py(p.low)) +
               "\" x2=\"" + x + "\" y2=\"" + svg_number(plot.py(p.high)) + "\" stroke=\"" +
               color(k) + "\" stroke-width=\"2\"/>\n");
      plot.add("<circle class=\"measured\" cx=\"" + x + "\" cy=\"" + svg_number(plot.py(p.rms)) +
               "\" r=\"4\" fill=\"" + color(k) + "\"><title>" + p.label + " " + p.parameters +
               "</title></circle>\n");
    }
    drawn.push_back(plot.svg());
  }
  return small_multiples("RMS relative error against memory (one panel a sketch, shared axes)",
                         drawn, kinds.size() <= 4 ? 2 : 3, caption);
}

std::string memory_csv(const std::vector<MemoryPoint>& points) {
  std::string text = "kind,label,parameters,bits,rms,rms_low,rms_high,theory\n";
  char line[256];
  for (const MemoryPoint& p : points) {
    std::snprintf(line, sizeof line, "%s,%s,%s,%d,%.6f,%.6f,%.6f,%.6f\n", p.kind.c_str(),
                  p.label.c_str(), p.parameters.c_str(), p.bits, p.rms, p.low, p.high, p.theory);
    text += line;
  }
  return text;
}

// The SVG text is complete before any writing starts, and the result of write_whole_file is passed
// on unchanged. The two writers below do the same.
bool write_accuracy_svg(const std::string& path, const std::vector<EstimateSeries>& series,
                        const std::vector<std::string>& caption) {
  return write_whole_file(path, accuracy_svg(series, caption));
}

bool write_error_scatter_svg(const std::string& path, const std::vector<EstimateSeries>& series,
                             const std::vector<std::string>& caption) {
  return write_whole_file(path, error_scatter_svg(series, caption));
}

bool write_error_histogram_svg(const std::string& path, const std::vector<EstimateSeries>& series,
                               const std::vector<std::string>& caption) {
  return write_whole_file(path, error_histogram_svg(series, caption));
}

}  // namespace stsketch
