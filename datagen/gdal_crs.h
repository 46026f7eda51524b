#pragma once

// Coordinate reference systems (CRS) through the GDAL reader module
// (datagen/import_regions_module.h): naming one, comparing two and moving
// points from one into the other. A CRS is named as GDAL takes it from a
// user: "EPSG:4326", "EPSG:32617", WKT or a PROJ string; x is the longitude
// (or easting) and y the latitude (or northing) whatever an authority's axis
// order says.

#include <string>

namespace stsketch {

// Checks that `from` and `to` both name a CRS and a transformation between
// them can be made. Empty on success, with *same whether both are the same
// CRS; else why not (an unknown name, no transformation, or a build without
// GDAL).
std::string check_crs_pair(const std::string& from, const std::string& to, bool* same);

// Moves the `count` points (x[k], y[k]) from `from` into `to` in place. False
// with *message when the pair cannot be used (as check_crs_pair) or a point
// does not transform; *failed is then that point's index (else -1).
bool transform_points(const std::string& from, const std::string& to, double* x, double* y,
                      long count, long* failed, std::string* message);

}  // namespace stsketch
