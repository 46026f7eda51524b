#pragma once

// A small SVG chart: a canvas with a title, one plot area with a log or linear
// axis on each side, tick labels, axis labels and a legend to the right of the
// plot. Margins are sized from the labels, so that no text reaches past the
// canvas; content drawn in plot coordinates is clipped to the plot area.

#include <string>
#include <vector>

namespace stsketch {

// One axis: a value range mapped onto a pixel range, on a log (base 10) or a
// linear scale, with its ticks.
class PlotAxis {
 public:
  // REQUIRES: low < high; for a log axis 0 < low.
  static PlotAxis log(double low, double high);
  static PlotAxis linear(double low, double high);
  // A linear axis of counts from 0 to a little above `highest`, with whole
  // ticks. REQUIRES: highest >= 1.
  static PlotAxis counts(int highest);

  bool is_log() const { return log_; }
  double low() const { return low_; }
  double high() const { return high_; }
  // The position of `value` in [0, 1] from low to high (outside for values
  // outside the range).
  double fraction(double value) const;

  struct Tick {
    double value;
    std::string label;
  };
  // Round values inside the range: decades (with 2 and 5 between them when the
  // range spans less than two decades) on a log axis, steps of 1, 2 or 5 times
  // a power of ten on a linear axis, about `target` of them.
  std::vector<Tick> ticks(int target = 6) const;

 private:
  PlotAxis(bool log, double low, double high, bool whole = false)
      : log_(log), whole_(whole), low_(low), high_(high) {}
  bool log_;
  bool whole_;  // ticks at whole numbers only
  double low_;
  double high_;
};

// A count or ratio as a tick label: integers without a fraction ("1000000"),
// others with the digits they need ("0.25", "-0.1").
std::string tick_label(double value);

// The width that `text` takes at `font_size` in a sans-serif font, taken
// generously (0.62 em per character), for laying out labels.
double text_width(const std::string& text, double font_size);

class SvgPlot {
 public:
  struct LegendEntry {
    std::string kind;  // "point", "line", "dashed", "band" or "bar"
    std::string color;
    double opacity;
    std::string label;
  };

  SvgPlot(std::string title, PlotAxis x, PlotAxis y, std::string x_label, std::string y_label,
          std::vector<LegendEntry> legend, std::vector<std::string> notes = {});

  // Pixel positions of data values.
  double px(double x) const;
  double py(double y) const;
  // The plot area in pixels.
  double left() const { return left_; }
  double right() const { return left_ + plot_width_; }
  double top() const { return top_; }
  double bottom() const { return top_ + plot_height_; }

  // Content inside the plot area, clipped to it: raw SVG elements.
  void add(const std::string& element) { content_ += element; }

  // The whole picture: canvas, title, content, axes, ticks, labels, legend
  // and notes under the plot.
  std::string svg() const;

  static constexpr double kFontSize = 12.0;
  static constexpr double kTitleSize = 15.0;

 private:
  std::string title_;
  PlotAxis x_;
  PlotAxis y_;
  std::string x_label_;
  std::string y_label_;
  std::vector<LegendEntry> legend_;
  std::vector<std::string> notes_;
  std::string content_;
  double width_ = 0.0;
  double height_ = 0.0;
  double left_ = 0.0;
  double top_ = 0.0;
  double plot_width_ = 0.0;
  double plot_height_ = 0.0;
  double legend_x_ = 0.0;
};

// Several finished pictures (SvgPlot::svg) side by side as one, `columns`
// to a row, under a title and above caption lines: the small multiples of
// one figure, each panel drawn on the axes the caller gave them all.
std::string small_multiples(const std::string& title, const std::vector<std::string>& panels,
                            int columns, const std::vector<std::string>& caption);

// Two decimals, for coordinates.
std::string svg_number(double value);
// `text` with &, < and > escaped.
std::string svg_escape(const std::string& text);

}  // namespace stsketch
