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

// The SVG texts.
std::string accuracy_svg(const std::vector<EstimateSeries>& series);
std::string error_scatter_svg(const std::vector<EstimateSeries>& series);
std::string error_histogram_svg(const std::vector<EstimateSeries>& series);

// Each picture written to `path` whole or not at all; false when it cannot be.
bool write_accuracy_svg(const std::string& path, const std::vector<EstimateSeries>& series);
bool write_error_scatter_svg(const std::string& path, const std::vector<EstimateSeries>& series);
bool write_error_histogram_svg(const std::string& path, const std::vector<EstimateSeries>& series);

}  // namespace stsketch
