/*
 * Turns the results of a run into one HTML page held in a string, appending in order the head, the
 * accuracy table, notes and warnings, errors by count range, pictures, stage timings and
 * parameters. Text that arrives as data is escaped on its way in, by row() for a table line or by
 * a direct call to escape(), while SVG files go in as markup. The picture files are read while the
 * page is being built, so they have to be in place before that. Only the finished text is handed
 * to the file writer.
 */
#include "report/html_report.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/atomic_output.h"
#include "report/accuracy_report.h"

namespace stsketch {

namespace {

// Works in a single pass over the input, so the ampersand of an entity it adds is not escaped
// again. Apostrophes pass through, which suits element text and attributes in double quotes.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string fixed(double value, const char* format = "%.4f") {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The SVG text without its XML declaration, for use inside HTML.
std::string inline_svg(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::stringstream text;
  text << in.rdbuf();
  std::string svg = text.str();
  const std::size_t start = svg.find("<svg");
  // A file without an "<svg" gives the same empty string as one that cannot be opened, and
  // html_report treats both as an unreadable picture.
  return start == std::string::npos ? "" : svg.substr(start);
}

// Escapes the name and the cells itself, so callers pass plain text; a cell escaped beforehand
// would show its entities to the reader.
std::string row(const std::string& name, const std::vector<std::string>& cells) {
  std::string out = "<tr><th>" + escape(name) + "</th>";
  for (const std::string& c : cells) out += "<td>" + escape(c) + "</td>";
  return out + "</tr>\n";
}

}  // namespace

std::string html_report(const HtmlReport& r) {
  // The page has to declare UTF-8 because the tables below contain en dashes as plain characters.
  std::string h =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
      escape(r.title) +
      "</title>\n<style>\n"
      "body { font-family: sans-serif; margin: 2em auto; max-width: 1000px; color: #222; }\n"
      "table { border-collapse: collapse; margin: 0.5em 0 1.5em; }\n"
      "th, td { border: 1px solid #ccc; padding: 0.25em 0.6em; text-align: right; }\n"
      "th:first-child { text-align: left; }\n"
      "thead th { background: #f0f0f0; }\n"
      ".warning { background: #fff3cd; border: 1px solid #e0c060; padding: 0.5em 1em; }\n"
      "figure { margin: 1em 0 2em; }\n"
      "figure svg { max-width: 100%; height: auto; }\n"
      "</style>\n</head>\n<body>\n<h1>" +
      escape(r.title) + "</h1>\n<p>" + escape(r.description) + "</p>\n";

  // The accuracy, a column per sketch.
  h += "<h2>Accuracy</h2>\n<table class=\"summary\">\n<thead><tr><th></th>";
  // The empty heading before these sits over the row names, so each sketch's heading lines up with
  // its cells.
  for (const auto& [name, s] : r.sketches) h += "<th>" + escape(name) + "</th>";
  h += "</tr></thead>\n<tbody>\n";
  // Calls `cell` on every summary in the order of r.sketches, the order of the column headings; a
  // row built in another order would put values under the wrong sketch.
  const auto each = [&r](auto cell) {
    std::vector<std::string> cells;
    for (const auto& [name, s] : r.sketches) cells.push_back(cell(s));
    return cells;
  };
  // These rows need one entry per column. A run of one sketch leaves `compared` empty, and 0
  // against 1 drops the rows.
  if (r.compared.size() == r.sketches.size()) {
    const auto compared = [&r](auto cell) {
      std::vector<std::string> cells;
      for (const HtmlReport::Compared& c : r.compared) cells.push_back(cell(c));
      return cells;
    };
    h += row("bits per record",
             compared([](const HtmlReport::Compared& c) { return std::to_string(c.bits); }));
    h += row("parameters", compared([](const HtmlReport::Compared& c) { return c.parameters; }));
    h += row("file bytes",
             compared([](const HtmlReport::Compared& c) { return std::to_string(c.bytes); }));
    h += row("seconds to compute the file",
             compared([](const HtmlReport::Compared& c) { return fixed(c.seconds, "%.2f"); }));
  }
  h += row("queries", each([](const AccuracySummary& s) { return std::to_string(s.queries); }));
  // With no queries the share is given as 0.0 rather than dividing by zero; 1 of 5 gives "1 (20.0
  // %)".
  h += row("with an actual count of 0", each([](const AccuracySummary& s) {
             return std::to_string(s.zero_actual) + " (" +
                    fixed(s.queries > 0 ? 100.0 * s.zero_actual / s.queries : 0.0, "%.1f") + " %)";
           }));
  h += row("mean |relative error|",
           each([](const AccuracySummary& s) { return fixed(s.mean_error); }));
  h += row("median |relative error|",
           each([](const AccuracySummary& s) { return fixed(s.median_error); }));
  h += row("90th percentile", each([](const AccuracySummary& s) { return fixed(s.p90_error); }));
  h += row("RMS relative error (bootstrap 95 % interval)", each([](const AccuracySummary& s) {
             return fixed(s.rms_error) + " (" + fixed(s.rms_interval[0]) + "–" +
                    fixed(s.rms_interval[1]) + ")";
           }));
  h += row("theoretical standard error",
           each([](const AccuracySummary& s) { return fixed(s.standard_error); }));
  // The plus flag prints the sign of positive values too, so a bias of 0.15 reads "+0.1500" and
  // the direction of the error stays visible.
  h += row("mean signed error (bias)", each([](const AccuracySummary& s) {
             return fixed(s.bias, "%+.4f") + " (" + fixed(s.bias_interval[0], "%+.4f") + " to " +
                    fixed(s.bias_interval[1], "%+.4f") + ")";
           }));
  // coverage[k] is a fraction for the band of k + 1 standard errors: 0.4 at k = 0 becomes "40.0 %"
  // in the row for 1 standard error.
  for (int k = 0; k < 3; ++k) {
    h += row("actual count inside the band of " + std::to_string(k + 1) + " standard error" +
                 (k == 0 ? "" : "s"),
             each([k](const AccuracySummary& s) {
               return fixed(100.0 * s.coverage[k], "%.1f") + " %";
             }));
  }
  h += "</tbody>\n</table>\n";
  for (const std::string& note : r.notes) h += "<p>" + escape(note) + "</p>\n";
  // Comes after the table is closed, since a paragraph cannot stand between its rows. With
  // near_total 4, queries 5 and total_objects 7 the text says that 4 of 5 queries see more than 90
  // % of all 7 objects.
  for (const auto& [name, s] : r.sketches) {
    if (covers_almost_everything(s)) {
      h += "<p class=\"warning\">" + escape(name) + ": " + std::to_string(s.near_total) + " of " +
           std::to_string(s.queries) + " queries see more than 90 % of all " +
           std::to_string(s.total_objects) +
           " objects; the workload says little about small counts (try a smaller query "
           "side).</p>\n";
    }
  }

  h += "<h2>Errors by actual count</h2>\n";
  // One table per sketch, because each summary carries its own list of ranges and the rows need
  // not match between sketches.
  for (const auto& [name, s] : r.sketches) {
    h += "<table class=\"ranges\">\n<thead><tr><th>" + escape(name) +
         ": actual count</th><th>queries</th><th>mean |error|</th><th>RMS error</th>"
         "<th>bias</th></tr></thead>\n<tbody>\n";
    for (const CountRange& range : s.ranges) {
      h += row(std::to_string(range.low) + "\u2013" + std::to_string(range.high),
               {std::to_string(range.queries), fixed(range.mean_error), fixed(range.rms_error),
                fixed(range.bias, "%+.4f")});
    }
    h += "</tbody>\n</table>\n";
  }

  h += "<h2>Pictures</h2>\n";
  for (const auto& [caption, path] : r.pictures) {
    // An empty result puts the path in the figure instead, so one unreadable picture does not stop
    // the page.
    const std::string svg = inline_svg(path);
    h += "<figure>\n" + (svg.empty() ? "<p>(" + escape(path) + " could not be read)</p>\n" : svg) +
         "<figcaption>" + escape(caption) + "</figcaption>\n</figure>\n";
  }

  h += "<h2>Stages</h2>\n<table class=\"stages\">\n<thead><tr><th>stage</th><th>seconds</th>"
       "<th>seed</th></tr></thead>\n<tbody>\n";
  for (const HtmlReport::Stage& stage : r.stages) {
    // An empty seed still takes up its cell, which keeps the row at three columns.
    h += row(stage.name, {fixed(stage.seconds, "%.2f"), stage.seed});
  }
  h += "</tbody>\n</table>\n";
  h += "<h2>Parameters</h2>\n<table class=\"parameters\">\n<tbody>\n";
  for (const auto& [name, value] : r.parameters) h += row("--" + name, {value});
  h += "</tbody>\n</table>\n</body>\n</html>\n";
  return h;
}

// The page is complete in memory before the output is touched. An unreadable picture does not make
// this return false; the result is that of the write alone.
bool write_html_report(const std::string& path, const HtmlReport& report) {
  return write_whole_file(path, html_report(report));
}

}  // namespace stsketch
