/*
 * Builds plots as SVG text. A PlotAxis maps values to fractions of the plot area and chooses the
 * ticks; the SvgPlot constructor estimates the widths of the labels and fixes the canvas around a
 * plot area of constant size. From then on px and py turn data into canvas units, and svg() sets
 * the collected content between the grid and the frame. small_multiples arranges finished pictures
 * in a grid under one title and depends on the exact form of the root element that svg() writes.
 */
#include "report/svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace stsketch {

namespace {

// The plot area; the canvas grows around it with the labels.
constexpr double kPlotWidth = 480.0;
constexpr double kPlotHeight = 360.0;
constexpr double kPad = 12.0;  // free space along every canvas edge
constexpr double kTickLength = 5.0;
constexpr double kLineHeight = 16.0;  // of a line of 12-unit text
constexpr double kLegendSwatch = 22.0;

// A step of 1, 2 or 5 times a power of ten near span / target.
double nice_step(double span, int target) {
  // The span must be positive for the logarithm. A span of 100 with target 6 gives raw 16.67 and
  // power 10; 1 x 10 is too small, so the step is 20.
  const double raw = span / std::max(1, target);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) return m * power;
  }
  // raw / power lies from 1 up to 10, so this is reached only when rounding pushes raw just past
  // ten times the power.
  return 10.0 * power;
}

// Runs of other characters, bytes of non-ASCII text included, become one dash, with none at either
// end: "RMS error (%)" gives "rms-error".
std::string slug(const std::string& text) {
  std::string out;
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

}  // namespace

std::string svg_number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// Quotes are left as they are, so the result suits the text of an element, not the value of an
// attribute.
std::string svg_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

std::string tick_label(double value) {
  // Catches the tiny remainders that arithmetic leaves in place of zero.
  if (std::fabs(value) < 1e-12) return "0";
  char text[64];
  // Whole values are printed in full, since %.6g would turn 1000000 into 1e+06. The bound keeps
  // the cast within long long.
  if (std::fabs(value) < 1e15 && value == std::round(value)) {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  } else {
    std::snprintf(text, sizeof text, "%.6g", value);
  }
  return text;
}

double text_width(const std::string& text, double font_size) {
  // Count characters, not the bytes of UTF-8 sequences.
  int characters = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 sequence and are not counted, so a two-byte letter
  // counts once.
  for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
  // An estimate from an average character width, as no font is at hand: three characters at size
  // 12 give 22.32 units.
  return 0.62 * font_size * characters;
}

PlotAxis PlotAxis::log(double low, double high) { return PlotAxis(true, low, high); }
PlotAxis PlotAxis::linear(double low, double high) { return PlotAxis(false, low, high); }
// The 6 % above the highest count keeps the tallest value off the frame, and the last argument
// restricts the ticks to whole numbers. highest must be above 0, because fraction() divides by the
// range.
PlotAxis PlotAxis::counts(int highest) { return PlotAxis(false, 0.0, highest * 1.06, true); }

double PlotAxis::fraction(double value) const {
  if (log_) {
    // Zero and negative values have no logarithm; -1 puts them a full plot length before the axis
    // starts, where the clip path hides them.
    if (value <= 0.0) return -1.0;
    // On an axis from 1 to 100, the value 10 gives 0.5. Values beyond the range give results below
    // 0 or above 1 and are not clamped.
    return (std::log10(value) - std::log10(low_)) / (std::log10(high_) - std::log10(low_));
  }
  return (value - low_) / (high_ - low_);
}

std::vector<PlotAxis::Tick> PlotAxis::ticks(int target) const {
  std::vector<Tick> ticks;
  // Tolerance for values that sit on a range end after rounding.
  const auto inside = [this](double v) {
    return v >= low_ * (1 - 1e-9) - 1e-12 && v <= high_ * (1 + 1e-9) + 1e-12;
  };
  if (log_) {
    const int first = static_cast<int>(std::ceil(std::log10(low_) - 1e-9));
    const int last = static_cast<int>(std::floor(std::log10(high_) + 1e-9));
    // With fewer than three powers of ten in the range, the multiples by 2 and 5 are added to get
    // enough ticks.
    const bool subdivide = last - first < 2;
    // Starts one decade early, because 2 or 5 times the power below the range may lie inside it.
    // For 3 to 40, first and last are both 1, and the ticks are 5, 10 and 20.
    for (int d = first - 1; d <= last; ++d) {
      const double decade = std::pow(10.0, d);
      for (double m : {1.0, 2.0, 5.0}) {
        if (m != 1.0 && !subdivide) continue;
        const double v = m * decade;
        if (inside(v)) ticks.push_back({v, tick_label(v)});
      }
    }
    // Otherwise the linear steps below take over: 6 to 9 holds no round log value, and with target
    // 5 it gets 6, 7, 8 and 9.
    if (ticks.size() >= 2) return ticks;
    ticks.clear();
    // A range too narrow for round values of the log scale: linear steps.
  }
  // Steps of 1 or more from nice_step are whole, so raising smaller ones to 1 is enough. A highest
  // count of 1 with target 5 would give 0.5 and gets the ticks 0 and 1.
  const double step =
      whole_ ? std::max(1.0, nice_step(high_ - low_, target)) : nice_step(high_ - low_, target);
  // Begins at the first multiple of the step inside the range; the small allowances keep a tick
  // that rounding has moved just past either end.
  for (double v = std::ceil(low_ / step - 1e-9) * step; v <= high_ + step * 1e-9; v += step) {
    // Returning to an exact multiple removes the error that repeated addition gathers, which could
    // keep tick_label from seeing a whole number or zero.
    const double rounded = std::round(v / step) * step;
    // The linear fallback may reach zero or below on a log axis, where such a tick has no
    // position.
    if (!log_ || rounded > 0.0) ticks.push_back({rounded, tick_label(rounded)});
  }
  return ticks;
}

SvgPlot::SvgPlot(std::string title, PlotAxis x, PlotAxis y, std::string x_label,
                 std::string y_label, std::vector<LegendEntry> legend,
                 std::vector<std::string> notes)
    : title_(std::move(title)),
      x_(x),
      y_(y),
      x_label_(std::move(x_label)),
      y_label_(std::move(y_label)),
      legend_(std::move(legend)),
      notes_(std::move(notes)),
      plot_width_(kPlotWidth),
      plot_height_(kPlotHeight) {
  double widest_y_tick = 0.0;
  // Uses the same default target as svg(), so the labels measured here are the ones drawn there.
  for (const PlotAxis::Tick& t : y_.ticks()) {
    widest_y_tick = std::max(widest_y_tick, text_width(t.label, kFontSize));
  }
  // The rotated y label, a gap, the tick labels and the ticks.
  left_ = kPad + kLineHeight + 8.0 + widest_y_tick + kTickLength + 4.0;
  top_ = kPad + kLineHeight * kTitleSize / kFontSize + 14.0;
  double last_x_tick = 0.0;
  const std::vector<PlotAxis::Tick> x_ticks = x_.ticks();
  // The last label is centred on its tick, which may sit on the right edge, so half of its width
  // can stand out beyond the plot.
  if (!x_ticks.empty()) last_x_tick = text_width(x_ticks.back().label, kFontSize);
  double widest_legend = 0.0;
  for (const LegendEntry& e : legend_) {
    widest_legend = std::max(widest_legend, text_width(e.label, kFontSize));
  }
  // The gap of 20 is counted again in the right margin below; both must change together.
  legend_x_ = left_ + plot_width_ + 20.0;
  double right_margin = last_x_tick / 2 + kPad;
  if (!legend_.empty()) {
    right_margin = std::max(right_margin, 20.0 + kLegendSwatch + 8.0 + widest_legend + kPad);
  }
  width_ = left_ + plot_width_ + right_margin;
  // Lines under the plot: tick labels, the axis label, the notes.
  height_ = top_ + plot_height_ + kTickLength + kLineHeight * (2 + notes_.size()) + 10.0 + kPad;
  double widest_line = text_width(x_label_, kFontSize);
  for (const std::string& note : notes_) {
    widest_line = std::max(widest_line, text_width(note, kFontSize));
  }
  // The canvas can only grow here. Notes start at left_, so that offset counts towards their
  // width, while the centred title needs padding on both sides. The plot area keeps its size and
  // the extra room falls to its right.
  width_ =
      std::max({width_, left_ + widest_line + kPad, text_width(title_, kTitleSize) + 2 * kPad});
  // The rotated y label must fit the canvas height too.
  height_ = std::max(height_, text_width(y_label_, kFontSize) + 2 * kPad);
}

double SvgPlot::px(double x) const { return left_ + x_.fraction(x) * plot_width_; }
// SVG's y grows downwards, so the fraction is subtracted from the bottom: 0.25 of a height of 360
// lies 90 units above it.
double SvgPlot::py(double y) const { return bottom() - y_.fraction(y) * plot_height_; }

// Later elements cover earlier ones, so the order matters: background, grid, content, then the
// frame over the content's edges.
std::string SvgPlot::svg() const {
  // The id comes from the title, so pictures placed in one document keep separate clip paths as
  // long as the slugs of their titles differ.
  const std::string clip = "clip-" + slug(title_);
  std::string s;
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // small_multiples searches for the start of this element character for character and reads its
  // width and height, so the order of the attributes and the spacing must be kept.
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + svg_number(width_) + "\" height=\"" +
       svg_number(height_) + "\" viewBox=\"0 0 " + svg_number(width_) + " " + svg_number(height_) +
       "\" font-family=\"sans-serif\" font-size=\"" + tick_label(kFontSize) + "\">\n";
  s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  s += "<defs><clipPath id=\"" + clip + "\"><rect x=\"" + svg_number(left_) + "\" y=\"" +
       svg_number(top_) + "\" width=\"" + svg_number(plot_width_) + "\" height=\"" +
       svg_number(plot_height_) + "\"/></clipPath></defs>\n";
  s += "<text class=\"title\" x=\"" + svg_number(width_ / 2) + "\" y=\"" +
       svg_number(kPad + kTitleSize) + "\" text-anchor=\"middle\" font-size=\"" +
       tick_label(kTitleSize) + "\">" + svg_escape(title_) + "</text>\n";

  // Grid lines and tick labels.
  for (const PlotAxis::Tick& t : x_.ticks()) {
    const std::string x = svg_number(px(t.value));
    s += "<line class=\"grid\" x1=\"" + x + "\" y1=\"" + svg_number(top_) + "\" x2=\"" + x +
         "\" y2=\"" + svg_number(bottom() + kTickLength) + "\" stroke=\"#e4e4e4\"/>\n";
    // The label goes in unescaped, since tick_label produces only the characters of a number.
    s += "<text class=\"tick\" x=\"" + x + "\" y=\"" +
         svg_number(bottom() + kTickLength + kFontSize + 2) + "\" text-anchor=\"middle\">" +
         t.label + "</text>\n";
  }
  for (const PlotAxis::Tick& t : y_.ticks()) {
    const std::string y = svg_number(py(t.value));
    s += "<line class=\"grid\" x1=\"" + svg_number(left_ - kTickLength) + "\" y1=\"" + y +
         "\" x2=\"" + svg_number(right()) + "\" y2=\"" + y + "\" stroke=\"#e4e4e4\"/>\n";
    // The 4 units lower the baseline so that the text looks centred on its grid line.
    s += "<text class=\"tick\" x=\"" + svg_number(left_ - kTickLength - 3) + "\" y=\"" +
         svg_number(py(t.value) + 4) + "\" text-anchor=\"end\">" + t.label + "</text>\n";
  }

  // content_ is inserted as it stands, so it must already be valid SVG with its text escaped. Only
  // this group is clipped; the labels outside the plot area must stay visible.
  s += "<g clip-path=\"url(#" + clip + ")\">\n" + content_ + "</g>\n";

  // The frame of the plot area, and the axis labels.
  s += "<rect x=\"" + svg_number(left_) + "\" y=\"" + svg_number(top_) + "\" width=\"" +
       svg_number(plot_width_) + "\" height=\"" + svg_number(plot_height_) +
       "\" fill=\"none\" stroke=\"black\"/>\n";
  // One line below the tick labels; the notes follow from here at one kLineHeight each, in the
  // room the constructor reserved for them.
  const double x_label_y = bottom() + kTickLength + kFontSize + 2 + kLineHeight + 2;
  s += "<text class=\"axis-label\" x=\"" + svg_number(left_ + plot_width_ / 2) + "\" y=\"" +
       svg_number(x_label_y) + "\" text-anchor=\"middle\">" + svg_escape(x_label_) + "</text>\n";
  const double y_label_x = kPad + kFontSize;
  const double y_label_y = top_ + plot_height_ / 2;
  // The rotation turns about the text's own anchor, so its middle stays level with the centre of
  // the plot.
  s += "<text class=\"axis-label\" x=\"" + svg_number(y_label_x) + "\" y=\"" +
       svg_number(y_label_y) + "\" text-anchor=\"middle\" transform=\"rotate(-90 " +
       svg_number(y_label_x) + " " + svg_number(y_label_y) + ")\">" + svg_escape(y_label_) +
       "</text>\n";
  for (std::size_t i = 0; i < notes_.size(); ++i) {
    s += "<text class=\"note\" x=\"" + svg_number(left_) + "\" y=\"" +
         svg_number(x_label_y + kLineHeight * (i + 1)) + "\">" + svg_escape(notes_[i]) +
         "</text>\n";
  }

  // The legend, one entry a line, right of the plot.
  s += "<g class=\"legend\">\n";
  for (std::size_t i = 0; i < legend_.size(); ++i) {
    const LegendEntry& e = legend_[i];
    // y is the baseline of the entry's text; the symbols are raised from it to sit beside the
    // letters.
    const double y = top_ + 12.0 + 20.0 * i;
    const double x = legend_x_;
    const std::string opacity = svg_number(e.opacity);
    // Any kind other than point, line and dashed is drawn as a filled box. Opacity applies to
    // points and boxes, not to lines.
    if (e.kind == "point") {
      s += "<circle cx=\"" + svg_number(x + kLegendSwatch / 2) + "\" cy=\"" + svg_number(y - 4) +
           "\" r=\"3.5\" fill=\"" + e.color + "\" fill-opacity=\"" + opacity + "\"/>\n";
    } else if (e.kind == "line" || e.kind == "dashed") {
      s += "<line x1=\"" + svg_number(x) + "\" y1=\"" + svg_number(y - 4) + "\" x2=\"" +
           svg_number(x + kLegendSwatch) + "\" y2=\"" + svg_number(y - 4) + "\" stroke=\"" +
           e.color + "\" stroke-width=\"1.5\"" +
           (e.kind == "dashed" ? " stroke-dasharray=\"4 3\"" : "") + "/>\n";
    } else {
      s += "<rect x=\"" + svg_number(x) + "\" y=\"" + svg_number(y - 10) + "\" width=\"" +
           svg_number(kLegendSwatch) + "\" height=\"12\" fill=\"" + e.color + "\" fill-opacity=\"" +
           opacity + "\"/>\n";
    }
    s += "<text class=\"legend-label\" x=\"" + svg_number(x + kLegendSwatch + 8) + "\" y=\"" +
         svg_number(y) + "\">" + svg_escape(e.label) + "</text>\n";
  }
  s += "</g>\n</svg>\n";
  return s;
}

namespace {

// The number in attribute `name` of a picture's root element.
double root_attribute(const std::string& svg, const std::string& name) {
  // The leading space keeps "width" from matching inside "stroke-width", and the root comes first
  // in the text, so the first match is its own.
  const std::size_t at = svg.find(" " + name + "=\"");
  if (at == std::string::npos) return 0.0;
  // Skips the space, the name, the equals sign and the quote; atof then stops at the closing
  // quote.
  return std::atof(svg.c_str() + at + name.size() + 3);
}

}  // namespace

std::string small_multiples(const std::string& title, const std::vector<std::string>& panels,
                            int columns, const std::vector<std::string>& caption) {
  constexpr double kPad = 10.0;
  constexpr double kLine = 16.0;
  // columns divides below, so it must not be 0.
  columns = std::max(1, columns);
  double cell_width = 0.0;
  double cell_height = 0.0;
  // Every cell takes the size of the widest and the tallest panel, so rows and columns line up
  // even when the panels differ.
  for (const std::string& panel : panels) {
    cell_width = std::max(cell_width, root_attribute(panel, "width"));
    cell_height = std::max(cell_height, root_attribute(panel, "height"));
  }
  const int count = static_cast<int>(panels.size());
  // Fewer panels than columns take only the width they need, while an empty list still counts one
  // column.
  const int used = std::min(columns, std::max(1, count));
  // Rounds up: 7 panels in 3 columns need (7 + 2) / 3 = 3 rows.
  const int rows = (count + columns - 1) / columns;
  const double head = kPad + SvgPlot::kTitleSize + kPad;
  double width = used * cell_width;
  for (const std::string& line : caption) {
    width = std::max(width, text_width(line, SvgPlot::kFontSize) + 2 * kPad);
  }
  width = std::max(width, text_width(title, SvgPlot::kTitleSize) + 2 * kPad);
  const double height = head + rows * cell_height + kLine * (caption.size() + 1) + kPad;
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + svg_number(width) + "\" height=\"" +
       svg_number(height) + "\" viewBox=\"0 0 " + svg_number(width) + " " + svg_number(height) +
       "\" font-family=\"sans-serif\" font-size=\"" + tick_label(SvgPlot::kFontSize) + "\">\n";
  s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  s += "<text class=\"title\" x=\"" + svg_number(width / 2) + "\" y=\"" +
       svg_number(kPad + SvgPlot::kTitleSize) + "\" text-anchor=\"middle\" font-size=\"" +
       tick_label(SvgPlot::kTitleSize) + "\">" + svg_escape(title) + "</text>\n";
  const std::string root = "<svg xmlns=\"http://www.w3.org/2000/svg\" ";
  for (int k = 0; k < count; ++k) {
    std::string panel = panels[k];
    const std::size_t start = panel.find(root);
    // A panel without the expected root is left out, but its cell stays empty and the others keep
    // their places.
    if (start == std::string::npos) continue;
    // Drops the XML declaration, which may stand only at the start of a document.
    panel = panel.substr(start);
    const double x = (k % columns) * cell_width;
    const double y = head + (k / columns) * cell_height;
    // A nested svg element is placed by its x and y. With 3 columns, panel 4 goes to column 1 of
    // row 1, both counted from 0.
    panel.replace(0, root.size(),
                  root + "x=\"" + svg_number(x) + "\" y=\"" + svg_number(y) + "\" ");
    s += panel;
  }
  // The height above reserves one line more than the caption has, which leaves a gap before the
  // bottom edge.
  for (std::size_t i = 0; i < caption.size(); ++i) {
    s += "<text class=\"caption\" x=\"" + svg_number(kPad) + "\" y=\"" +
         svg_number(head + rows * cell_height + kLine * (i + 1)) + "\">" + svg_escape(caption[i]) +
         "</text>\n";
  }
  s += "</svg>\n";
  return s;
}

}  // namespace stsketch
