#pragma once

// The contract between the program and the GDAL reader, a module that the
// process loads (dlopen) only when it reads a GIS file or works with a
// coordinate reference system, so that no other command pays for loading
// GDAL and the libraries it needs. The module and the program come from one
// build: they share these types as they are.

#include <string>
#include <vector>

#include "datagen/import_regions.h"

namespace stsketch {

// What the reader took from the layer.
struct SourceRead {
  std::string error;          // non-empty: why the file was not read
  std::string where;          // "<in> layer '<name>'"
  std::string crs;            // the boxes' CRS: "AUTHORITY:CODE", WKT, or empty (unknown)
  bool geographic = false;    // the boxes' CRS is one of longitude and latitude
  long features = 0;          // features read, with or without geometry
  long without_geometry = 0;  // features skipped: no geometry or an empty one
  long not_finite = 0;        // features skipped: a vertex not finite as a float
  long faulty = 0;            // features skipped (ImportRegionsOptions::skip_faulty)
  std::string first_faulty;   // the first of them, "feature N (id X): reason"
  long split = 0;             // features split at the antimeridian
  std::vector<SourceBox> boxes;
};

// One call of the point transformation: `count` points (x[k], y[k]) from the
// CRS `from` into the CRS `to`, in place. `failed` gets the index of the first
// point that does not transform (-1: all did); `error` a CRS that is not
// known or a transformation that cannot be made.
struct PointTransform {
  std::string from;
  std::string to;
  long count = 0;
  double* x = nullptr;
  double* y = nullptr;
  long failed = -1;
  std::string error;
  // Set by a CRS check (count 0): whether `from` and `to` name the same CRS,
  // and `to` in the form the .norm file keeps ("AUTHORITY:CODE" or WKT).
  bool same = false;
  std::string to_recorded;
};

// One call of the point layer reader: the points of `layer` (empty: the
// first) of the vector file `in` written to the CSV file `csv` with the
// header "<id>,<time>,<x>,<y>" (and ",<weight>" when `weight` is not empty):
// the fields `id`, `time` (a date-time as ISO-8601, else the field's text)
// and `weight`, and the point's coordinates, shortest round-trip form.
struct PointLayerRead {
  std::string in;
  std::string layer;
  std::string id;
  std::string time;
  std::string x;  // only the CSV header's names
  std::string y;
  std::string weight;
  std::string csv;
  std::string error;  // non-empty: why it was not read
  std::string crs;    // the layer's CRS, as the .norm file keeps it; empty: unknown
  long points = 0;
};

}  // namespace stsketch

// The module's entry points, looked up by these names; they never throw.
// Fills *read from the file and layer that `options` name.
extern "C" void stsketch_read_source_boxes(const stsketch::ImportRegionsOptions* options,
                                           stsketch::SourceRead* read);
#define STSKETCH_READ_SOURCE_BOXES "stsketch_read_source_boxes"
// Checks both CRS names (count 0) or transforms the points (see PointTransform).
extern "C" void stsketch_transform_points(stsketch::PointTransform* transform);
#define STSKETCH_TRANSFORM_POINTS "stsketch_transform_points"
// Writes the points of a layer as a positions CSV (see PointLayerRead).
extern "C" void stsketch_read_point_layer(stsketch::PointLayerRead* read);
#define STSKETCH_READ_POINT_LAYER "stsketch_read_point_layer"
