#pragma once

// The pictures of an accuracy report, one SVG each, for one or more sketches
// over the same query workload (a list of series):
//
//   accuracy   estimate against actual count, log-log over the data's range,
//              with y = x and bands of +-1 and +-2 standard errors
//   errors vs  signed relative error against actual count (log x), with the
//   actual     same bands around 0
//   histogram  |relative error| per bin, a bar per series, counted on a y axis
//              from 0
//
// Queries with a count of 0 cannot sit on a log axis: a note under the plot
// says how many were left out.

#include <string>
#include <vector>

#include "report/accuracy_report.h"

namespace stsketch {

struct EstimateSeries {
  std::string name;                           // the legend's label ("pcsa", "hll")
  const std::vector<QueryOutcome>* outcomes;  // not owned
  double standard_error;                      // the sketch's theoretical relative error
};

// The SVG texts, `caption` (lines under the picture: what was measured, on
// which data, with which parameters and seed). The accuracy and error
// pictures of several series are small multiples: one panel a series, all
// on the same axes.
std::string accuracy_svg(const std::vector<EstimateSeries>& series,
                         const std::vector<std::string>& caption = {});
std::string error_scatter_svg(const std::vector<EstimateSeries>& series,
                              const std::vector<std::string>& caption = {});
std::string error_histogram_svg(const std::vector<EstimateSeries>& series,
                                const std::vector<std::string>& caption = {});

// Each picture written to `path` whole or not at all; false when it cannot be.
bool write_accuracy_svg(const std::string& path, const std::vector<EstimateSeries>& series,
                        const std::vector<std::string>& caption = {});
bool write_error_scatter_svg(const std::string& path, const std::vector<EstimateSeries>& series,
                             const std::vector<std::string>& caption = {});
bool write_error_histogram_svg(const std::string& path, const std::vector<EstimateSeries>& series,
                               const std::vector<std::string>& caption = {});

// The points of a picture as a CSV a user can redraw it from: per series
// and query the actual count, the estimate and the signed relative error
// (the accuracy and error pictures), or per series and bin its edges and
// count (the histogram, `histogram`).
std::string plotted_points_csv(const std::vector<EstimateSeries>& series, bool histogram);

// Error against memory: per sketch kind and budget of bits per record, the
// RMS relative error with its bootstrap 95 % interval and the theory.
struct MemoryPoint {
  std::string kind;        // the panel: "pcsa", "hll"
  std::string label;       // "hll768"
  std::string parameters;  // "128 x 6 bits"
  int bits;
  double rms;
  double low;  // bootstrap 95 % interval
  double high;
  double theory;
};
// RMS relative error against bits per record, log-log, one panel a kind on
// shared axes: the measured points with their intervals and the theory line.
std::string memory_svg(const std::vector<MemoryPoint>& points,
                       const std::vector<std::string>& caption);
// Its points as CSV: kind,label,parameters,bits,rms,rms_low,rms_high,theory.
std::string memory_csv(const std::vector<MemoryPoint>& points);

}  // namespace stsketch
