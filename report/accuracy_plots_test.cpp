/*
 * Checks the pictures through their SVG text: substring counts and regular expressions find marks,
 * labels and colours, and a small layout model computes where each text lies. The tests therefore
 * depend on class names and on the order of attributes in the markup, and a change to either in
 * the drawing code has to be made here too. The last test looks at the tick labels of PlotAxis
 * directly, without a picture.
 */
#include "report/accuracy_plots.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "report/svg_plot.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

// Only the count and the estimate differ between the queries of these tests; the values before
// them are fixed.
QueryOutcome outcome(int actual, float estimate) {
  return QueryOutcome{{1.0f, 2.0f, 3.0f, 4.0f}, 10.0f, 19.0f, actual, estimate};
}

// The search resumes one character after each hit, so overlapping matches would count separately.
int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// The space before the name makes it match a whole attribute: asking for x does not find cx. The
// first match counts, and `otherwise` stands in for an absent attribute.
double attribute(const std::string& element, const std::string& name, double otherwise) {
  const std::regex pattern(" " + name + "=\"([-0-9.]+)\"");
  std::smatch match;
  if (!std::regex_search(element, match, pattern)) return otherwise;
  return std::atof(match[1].str().c_str());
}

// Every text element's box, from its position, anchor, size and rotation, with
// the width the layout assumes, must lie inside the canvas. Returns the
// offending elements.
std::vector<std::string> texts_outside_canvas(const std::string& svg) {
  std::smatch canvas;
  // A failed match does not stop the function. Width and height then read as 0, so the texts are
  // reported as well.
  EXPECT_TRUE(std::regex_search(svg, canvas,
                                std::regex("<svg [^>]*width=\"([0-9.]+)\" height=\"([0-9.]+)\"")));
  const double width = std::atof(canvas[1].str().c_str());
  const double height = std::atof(canvas[2].str().c_str());
  std::vector<std::string> outside;
  const std::regex text("<text([^>]*)>([^<]*)</text>");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text); it != std::sregex_iterator();
       ++it) {
    const std::string attributes = (*it)[1];
    std::string content = (*it)[2];
    // Entities count as one character.
    content = std::regex_replace(content, std::regex("&[a-z]+;"), "&");
    const double size = attribute(attributes, "font-size", SvgPlot::kFontSize);
    const double x = attribute(attributes, "x", 0.0);
    const double y = attribute(attributes, "y", 0.0);
    const double length = text_width(content, size);
    double start = x;
    // Without an anchor the text starts at x. A length of 60 at x = 100 starts at 70 when centred
    // and at 40 when anchored at its end.
    if (attributes.find("text-anchor=\"middle\"") != std::string::npos) start = x - length / 2;
    if (attributes.find("text-anchor=\"end\"") != std::string::npos) start = x - length;
    // The box of the unrotated text: baseline at y, ascent 0.8 em, descent 0.25 em.
    double x0 = start, x1 = start + length, y0 = y - 0.8 * size, y1 = y + 0.25 * size;
    if (attributes.find("rotate(-90") != std::string::npos) {
      // Turned about (x, y): along the text is now upwards.
      const double along0 = start - x, along1 = start + length - x;
      // A quarter turn to the left takes an offset (dx, dy) to (dy, -dx), so the old height
      // becomes the x extent. At size 10 and x = 20 the box runs from 12 to 22.5.
      const double across0 = -0.8 * size, across1 = 0.25 * size;
      x0 = x + across0;
      x1 = x + across1;
      y0 = y - along1;
      y1 = y - along0;
    }
    if (x0 < 0.0 || y0 < 0.0 || x1 > width || y1 > height) outside.push_back((*it)[0]);
  }
  return outside;
}

// Returns the labels of both axes in document order, and of all panels if there are several.
std::vector<std::string> tick_labels(const std::string& svg) {
  std::vector<std::string> labels;
  const std::regex tick("<text class=\"tick\"[^>]*>([^<]*)</text>");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), tick); it != std::sregex_iterator();
       ++it) {
    labels.push_back((*it)[1]);
  }
  return labels;
}

// Compares whole labels, so looking for "100" is not satisfied by "10000".
bool has(const std::vector<std::string>& labels, const std::string& label) {
  for (const std::string& l : labels) {
    if (l == label) return true;
  }
  return false;
}

TEST(AccuracyPlots, PicturesHoldOnePointPerQuery) {
  const ScratchDir dir("accuracy_plots");
  std::vector<QueryOutcome> outcomes;
  // The first query has a count and an estimate of 0 and the other 36 are positive, which is where
  // the expected 36 points, and 1 of 37 in the note, come from.
  for (int i = 0; i < 37; ++i) outcomes.push_back(outcome(i * 40, i * 41.0f));
  const std::vector<EstimateSeries> series = {{"pcsa", &outcomes, 0.195}};
  ASSERT_TRUE(write_accuracy_svg(dir.path("a.svg"), series));
  ASSERT_TRUE(write_error_scatter_svg(dir.path("s.svg"), series));
  ASSERT_TRUE(write_error_histogram_svg(dir.path("e.svg"), series));
  // The query with a count of 0 has no place on the log axes: a note says so.
  const std::string accuracy = read_file(dir.path("a.svg"));
  EXPECT_EQ(count_of(accuracy, "<circle class=\"query\""), 36);
  EXPECT_EQ(count_of(accuracy, "<polygon class=\"band\""), 1);
  EXPECT_EQ(count_of(accuracy, "<polygon class=\"band2\""), 1);
  EXPECT_EQ(count_of(accuracy, "<line class=\"identity\""), 1);
  EXPECT_NE(accuracy.find("1 of 37 points with a count of 0 are not shown"), std::string::npos);
  const std::string scatter = read_file(dir.path("s.svg"));
  EXPECT_EQ(count_of(scatter, "<circle class=\"query\""), 36);
  EXPECT_EQ(count_of(scatter, "<rect class=\"band\""), 1);
  // The bins' counts add up to the queries with an answer.
  const std::string errors = read_file(dir.path("e.svg"));
  int total = 0;
  const std::regex bin("<title>([0-9]+)</title>");
  for (auto it = std::sregex_iterator(errors.begin(), errors.end(), bin);
       it != std::sregex_iterator(); ++it) {
    // Each bar's title holds its count, so the sum shows that no query was lost or counted twice.
    total += std::stoi((*it)[1]);
  }
  EXPECT_EQ(total, 36);
  // The legend names what the marks are.
  for (const char* label : {"pcsa estimate", "y = x (exact)", "\u00b11 standard error (0.195)",
                            "\u00b12 standard errors (0.390)"}) {
    EXPECT_NE(accuracy.find(label), std::string::npos) << label;
  }
}

TEST(AccuracyPlots, EveryTextLiesInsideTheCanvas) {
  // Workloads of small, large (to a million) and mixed counts, and of two
  // sketches, with errors of both signs.
  std::vector<std::vector<QueryOutcome>> workloads(5);
  for (int i = 1; i <= 30; ++i) workloads[0].push_back(outcome(i, i * 1.3f));
  for (int i = 1; i <= 30; ++i) workloads[1].push_back(outcome(33000 * i, 33000.0f * i * 0.8f));
  for (int i = 0; i <= 30; ++i) workloads[2].push_back(outcome(i * i * i * 37, i * i * i * 41.0f));
  // A lone point with an error of 3.0, used with a standard error of 0.78, where the lower edge of
  // the wider band falls below 0.
  workloads[3] = {outcome(1000, 4000.0f)};
  // Counts from 900001 to 900030 make a very narrow log axis with long labels.
  for (int i = 1; i <= 30; ++i) workloads[4].push_back(outcome(900000 + i, 1000000.0f + i));
  const std::vector<std::vector<EstimateSeries>> cases = {
      {{"pcsa", &workloads[0], 0.195}},
      {{"pcsa", &workloads[1], 0.195}},
      {{"pcsa", &workloads[2], 0.0975}},
      {{"fm", &workloads[3], 0.78}},
      {{"pcsa", &workloads[4], 0.195}},
      {{"pcsa", &workloads[1], 0.195}, {"hll", &workloads[4], 0.26}},
      {{"pcsa", &workloads[1], 0.195},
       {"hll", &workloads[4], 0.13},
       {"ull", &workloads[2], 0.11},
       {"pcsa768", &workloads[1], 0.138},
       {"hll768", &workloads[4], 0.092},
       {"ull768", &workloads[2], 0.078}},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    for (const std::string& svg :
         {accuracy_svg(cases[c]), error_scatter_svg(cases[c]), error_histogram_svg(cases[c])}) {
      for (const std::string& text : texts_outside_canvas(svg)) {
        // Reports each offending text and goes on, so one run shows them all.
        ADD_FAILURE() << "case " << c << ": " << text;
      }
    }
  }
}

TEST(AccuracyPlots, AxesFollowTheData) {
  // Counts from 5,000 to 90,000: the axes span those decades, not 0 or 1.
  std::vector<QueryOutcome> outcomes;
  // Counts reach 5000 + 4500 * 19 = 90500. The padding factor is 18.1^0.04, about 1.12, so the
  // axis runs from about 4450 to 101600: 10000 lies inside, 1 and 100 outside.
  for (int i = 0; i < 20; ++i) outcomes.push_back(outcome(5000 + 4500 * i, 5200.0f + 4400 * i));
  const std::vector<EstimateSeries> series = {{"pcsa", &outcomes, 0.195}};
  const std::vector<std::string> accuracy = tick_labels(accuracy_svg(series));
  EXPECT_TRUE(has(accuracy, "10000")) << accuracy.size();
  EXPECT_FALSE(has(accuracy, "1"));
  EXPECT_FALSE(has(accuracy, "100"));
  // The histogram counts from 0, with more than one tick.
  const std::vector<std::string> histogram = tick_labels(error_histogram_svg(series));
  EXPECT_TRUE(has(histogram, "0"));
  EXPECT_GE(histogram.size(), 6u);
}

TEST(AccuracyPlots, SketchesShareOneFigureEachInItsColour) {
  std::vector<QueryOutcome> pcsa = {outcome(100, 110.0f), outcome(1000, 950.0f)};
  std::vector<QueryOutcome> hll = {outcome(100, 96.0f), outcome(1000, 1080.0f)};
  const std::vector<EstimateSeries> series = {{"pcsa", &pcsa, 0.195}, {"hll", &hll, 0.26}};
  for (const std::string& svg : {accuracy_svg(series), error_scatter_svg(series)}) {
    // Two panels with two points each; it would be 8 if a panel drew the other series too.
    EXPECT_EQ(count_of(svg, "<circle class=\"query\""), 4);
    EXPECT_EQ(count_of(svg, "fill=\"#c0392b\" fill-opacity=\"0.75\""), 3);  // 2 points, legend
    EXPECT_EQ(count_of(svg, "fill=\"#2166ac\" fill-opacity=\"0.75\""), 3);
    EXPECT_NE(svg.find("(hll: 0.260)"), std::string::npos);
  }
  // Two series of 20 bins, empty bins included.
  EXPECT_EQ(count_of(error_histogram_svg(series), "<rect class=\"bin\""), 40);

  // Three kinds at two budgets: six series, each point in its own colour.
  std::vector<EstimateSeries> six;
  for (const char* name : {"pcsa", "hll", "ull", "pcsa768", "hll768", "ull768"}) {
    // All six share the same outcomes, so only the position in the list can tell their colours
    // apart.
    six.push_back({name, &pcsa, 0.1});
  }
  for (const std::string& svg : {accuracy_svg(six), error_scatter_svg(six)}) {
    std::set<std::string> colours;
    const std::regex point("<circle class=\"query\"[^>]* fill=\"(#[0-9a-f]{6})\"");
    for (std::sregex_iterator m(svg.begin(), svg.end(), point), end; m != end; ++m) {
      colours.insert((*m)[1].str());
    }
    EXPECT_EQ(colours.size(), 6u);
  }
}

// The cases cover both log styles: 3 to 700 gets steps of 1, 2 and 5 within a decade, while 900 to
// 2.1e6 gets powers of ten only. Ticks stay inside the range, so 3 to 700 ends at 500, and a count
// axis has whole numbers.
TEST(PlotAxis, TicksAtRoundValues) {
  struct Case {
    PlotAxis axis;
    std::vector<std::string> labels;
  } cases[] = {
      {PlotAxis::log(3, 700), {"5", "10", "20", "50", "100", "200", "500"}},
      {PlotAxis::log(900, 2.1e6), {"1000", "10000", "100000", "1000000"}},
      {PlotAxis::linear(-0.5, 0.5), {"-0.4", "-0.2", "0", "0.2", "0.4"}},
      {PlotAxis::counts(3), {"0", "1", "2", "3"}},
      {PlotAxis::linear(0, 0.35), {"0", "0.1", "0.2", "0.3"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> labels;
    for (const PlotAxis::Tick& t : c.axis.ticks()) labels.push_back(t.label);
    EXPECT_EQ(labels, c.labels) << c.axis.low() << " " << c.axis.high();
  }
}

}  // namespace

}  // namespace stsketch
