#pragma once

// The universe mapping and its sidecar file "<regions>.norm": how source
// coordinates were mapped into the universe [0, side] (one dimension at a
// time; the same extent in every dimension keeps the aspect ratio), and in
// which coordinate reference system they were given, so that positions in
// the same source coordinates can be mapped the same way later.
//
// A mapped value is (v - minimum) / extent * side, computed in double
// precision from the source value v taken in single precision (as the region
// readers take every coordinate), and stored in single precision.
//
// The sidecar is text, fields separated by one tab, lines by '\n':
//
//   line          | fields                              | form
//   --------------+-------------------------------------+-----------------------
//   1 (header)    | "dim" "minimum" "extent" "side"     | these words
//   2 .. d + 1    | dimension, minimum, extent, side    | decimal integer from 0
//                 |                                     | in order, then three
//                 |                                     | doubles in shortest
//                 |                                     | round-trip form
//   last, optional| "crs" and the coordinate reference  | "AUTHORITY:CODE" (e.g.
//                 | system of the source coordinates    | "EPSG:4326") or WKT on
//                 |                                     | one line, no tab
//
// The doubles read back to the very values written. A reader requires at
// least one dimension, the dimensions in order, finite values, a positive
// extent and side, and nothing else on a line. Without the crs line the
// source coordinates' CRS is unknown (normalise writes none).

#include <string>
#include <vector>

namespace stsketch {

struct UniverseMapping {
  // Per dimension; all three of the same length.
  std::vector<double> minimum;
  std::vector<double> extent;
  std::vector<double> side;
  std::string crs;  // empty: unknown

  int dims() const { return static_cast<int>(minimum.size()); }

  // The mapping of data whose bounds reach from minimum[i] to maximum[i] in
  // dimension i onto [0, side].
  static UniverseMapping stretch(const std::vector<double>& minimum,
                                 const std::vector<double>& maximum, double side);
  // The same with one scale for every dimension: the largest extent becomes
  // `side`, the others proportionally less (the shapes are kept).
  static UniverseMapping keep_aspect(const std::vector<double>& minimum,
                                     const std::vector<double>& maximum, double side);

  // The mapped value of `value` in dimension `dim`.
  float map(int dim, float value) const {
    return static_cast<float>((value - minimum[dim]) / extent[dim] * side[dim]);
  }
};

// The sidecar's name beside a region file.
inline std::string universe_mapping_path(const std::string& regions) { return regions + ".norm"; }

// Writes `mapping` to `path` atomically. False when it cannot be written.
bool write_universe_mapping(const std::string& path, const UniverseMapping& mapping);

// Reads the sidecar at `path` into *mapping. On failure returns false with
// *message set to one line "path:line: reason" (or "path: reason").
bool read_universe_mapping(const std::string& path, UniverseMapping* mapping, std::string* message);

}  // namespace stsketch
