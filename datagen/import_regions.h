#pragma once

// Regions from a GIS vector file: every feature's bounding rectangle, mapped
// into the universe with one scale for both axes (or stretched per axis as
// normalise_dataset maps a real data set), written as a region file with its
// id map and its universe mapping (which names the coordinate reference
// system) beside it.

#include <string>
#include <vector>

namespace stsketch {

// One rectangle taken from a source feature, in the layer's coordinates.
struct SourceBox {
  double bounds[4];    // x-low, x-high, y-low, y-high
  std::string source;  // the feature's id, or its --id-field value
  std::string name;    // the feature's name field; empty when it has none
};

struct ImportRegionsOptions {
  std::string in;        // any vector file that GDAL reads
  std::string layer;     // empty: the first layer
  std::string id_field;  // empty: the feature id
  std::string out;       // the region file to write
  bool parts = false;    // one rectangle per part of a multi-part feature
  double side = 10000.0;
  std::string source_crs;  // non-empty: the layer's CRS, for a file that names none
  std::string to_crs;      // non-empty: every feature is reprojected into this CRS first
  bool stretch = false;    // each axis onto [0, side] on its own (else one scale for both)
  // A feature that GDAL cannot read or transform is skipped and counted
  // (else the import ends naming it).
  bool skip_faulty = false;
};

// The largest --side: the mapped bounds are floats.
inline constexpr double kMaxImportSide = 3.4e38;

// What write_imported_regions does besides the boxes.
struct ImportedMapping {
  double side = 10000.0;
  bool stretch = false;
  std::string crs;  // recorded in the .norm file; empty: unknown
};

// Writes the region file `out` (compact spacing, ids 0, 1, ... in the order of
// `boxes`), then "<out>.ids.tsv" (formats/id_map.h) and "<out>.norm"
// (formats/universe_mapping.h), each atomically. Coordinates are taken in
// single precision; the minimum lower bound per dimension becomes 0, and the
// larger extent (with `stretch`: each dimension's extent) becomes `side`.
// Rectangles wider or taller than half the universe are counted and named in
// a warning on standard error.
//
// Ends the process with status 1 and a line on standard error when there is
// no box, a dimension has no extent, or a file cannot be written.
void write_imported_regions(const std::vector<SourceBox>& boxes, const std::string& out,
                            const ImportedMapping& mapping);

// Reads the layer through GDAL and writes its boxes with
// write_imported_regions. A feature without geometry (or with an empty one)
// and one with a vertex that is not finite in single precision are skipped
// and counted on standard error. In longitude and latitude, a feature whose
// box spans more than 180 degrees is split at the antimeridian into a
// western and an eastern rectangle under the same id. A feature that GDAL
// reports an error for, or that does not transform into `to_crs`, ends the
// import naming it (with skip_faulty: skipped and counted). Ends the process with status 1 and
// one line on standard error when the file does not open as a vector data
// set, the layer or the id field does not exist (naming the choices), or the
// build has no GDAL or its GDAL reader does not load (saying how to get it).
// The reader is a module (datagen/import_regions_module.h) looked for from
// the executable's folder: beside it, or in ../lib/stsketch when installed.
void import_regions(const ImportRegionsOptions& options);

// Whether this build reads GIS files (it was built with GDAL and its GDAL
// reader loads).
bool gdal_available();

}  // namespace stsketch
