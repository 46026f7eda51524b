#pragma once

// A query in real units, a rectangle in the regions' source coordinates (or
// another coordinate reference system) and an interval in the positions' own
// times, mapped into the universe query that the sketches answer: the
// rectangle as locate maps positions (each bound taken in single precision,
// then the regions' universe mapping), the interval as locate buckets times.

#include <string>
#include <vector>

#include "formats/time_buckets.h"
#include "formats/universe_mapping.h"

namespace stsketch {

struct RealQuery {
  double bounds[4];  // x-low, x-high, y-low, y-high
  std::string crs;   // the rectangle's CRS; empty: the regions' own
  std::string from;  // the first instant (ISO-8601 or epoch seconds), or a timestamp
  std::string to;    // the last one, included
};

struct UniverseQuery {
  float bounds[4];                    // x-low, x-high, y-low, y-high in the universe
  float interval[2];                  // the first and last timestamp
  std::vector<std::string> warnings;  // said, not refused: a rectangle or interval off the data
};

// Maps `query` through `mapping` and, when `buckets` is given, the stream's
// time buckets (else the times are the timestamps themselves, integers).
// A rectangle in another CRS is replaced by the box of its edges transformed
// (21 points an edge) into the mapping's CRS. `extent` is the box of the
// regions in the universe (x-low, x-high, y-low, y-high), for the warning of
// a rectangle that meets none of them; nullptr: not checked. False with
// *message when a bound or time cannot be read, low exceeds high, the CRS
// is unknown or the transformation fails, or the interval ends before the
// first bucket (one that begins before it begins at timestamp 1, warned).
bool map_real_query(const RealQuery& query, const UniverseMapping& mapping,
                    const TimeBuckets* buckets, const float* extent, UniverseQuery* out,
                    std::string* message);

// Parses "X1,Y1,X2,Y2" (two opposite corners, any order of the corners is
// not accepted: X1 <= X2 and Y1 <= Y2) into query->bounds. False unless four
// finite numbers with X1 <= X2, Y1 <= Y2.
bool parse_bbox(const std::string& text, RealQuery* query);

// A user's query list in real units, "the real query file": CSV, fields
// separated by commas (blanks around a field ignored), lines by '\n' (a '\r'
// before it dropped), blank lines skipped:
//
//   line       | fields                     | form
//   -----------+----------------------------+-----------------------------------
//   header     | x1,y1,x2,y2,from,to        | these names in this order
//   each query | two opposite corners, the  | numbers with x1 <= x2, y1 <= y2;
//              | first and last time        | instants or timestamps, as
//              |                            | RealQuery::from and to
//
// Reads it into *queries, each with the CRS `crs`. False with *message
// "path:line: reason" on the first fault.
bool read_real_queries(const std::string& path, const std::string& crs,
                       std::vector<RealQuery>* queries, std::string* message);

// The universe query as the options of estimate: "--x-low A --x-high B
// --y-low C --y-high D --from E --to F", each value in its shortest exact form.
std::string universe_query_options(const UniverseQuery& query);

}  // namespace stsketch
