#pragma once

// report.html: one plain page with the run, the accuracy summary of each
// sketch as a table, the errors by count range, the stage timings and the
// pictures embedded (the SVG texts inline, so that the page stands alone). No
// script, no outside resource.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "report/accuracy_report.h"

namespace stsketch {

struct HtmlReport {
  std::string title;
  std::string description;  // the run in a line
  std::vector<std::pair<std::string, std::string>> parameters;
  struct Stage {
    std::string name;
    double seconds;
    std::string seed;  // "" for a stage that draws nothing
  };
  std::vector<Stage> stages;
  std::vector<std::pair<std::string, AccuracySummary>> sketches;  // name, summary
  // Sketches compared at equal memory: for each of `sketches`, in order, its
  // bits per record, parameters ("64 x 6 bits"), file size and the seconds
  // to compute the file (empty for a run of one sketch); and the lines under
  // the accuracy table (the measured ratios of their errors).
  struct Compared {
    int bits;
    std::string parameters;
    std::uintmax_t bytes;
    double seconds;
  };
  std::vector<Compared> compared;
  std::vector<std::string> notes;
  std::vector<std::pair<std::string, std::string>> pictures;  // caption, SVG file
};

// The page; a picture whose file cannot be read is named instead.
std::string html_report(const HtmlReport& report);

// Writes the page to `path` whole or not at all; false when it cannot.
bool write_html_report(const std::string& path, const HtmlReport& report);

}  // namespace stsketch
