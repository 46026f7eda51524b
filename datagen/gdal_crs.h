#pragma once

// Coordinate reference systems (CRS) through the GDAL reader module
// (datagen/import_regions_module.h): naming one, comparing two and moving
// points from one into the other. A CRS is named as GDAL takes it from a
// user: "EPSG:4326", "EPSG:32617", WKT or a PROJ string; x is the longitude
// (or easting) and y the latitude (or northing) whatever an authority's axis
// order says.

#include <string>

namespace stsketch {

// Whether this build was made with GDAL (its GDAL reader may still fail to
// load: gdal_available() in import_regions.h tells).
bool gdal_built();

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

// Whether `path` names a GIS file rather than a CSV: its name ends in an
// extension of a vector format (.gpx, .gpkg, .geojson, .json, .fgb, .shp,
// .kml, .sqlite, .gml, .parquet, any case).
bool looks_like_gis_file(const std::string& path);

// Writes the points of the vector file `in` (`layer`; empty: the first) as a
// positions CSV `csv` whose header is "<id>,<time>,<x>,<y>" (and
// ",<weight>" when that is not empty): the fields `id`, `time` (a date-time
// as ISO-8601) and `weight`, then each point's coordinates. *crs gets the
// layer's CRS (empty: it names none). False with *message when the file is
// not a vector data set of points, a field is missing, or the build has no
// GDAL.
bool point_layer_to_csv(const std::string& in, const std::string& layer, const std::string& id,
                        const std::string& time, const std::string& x, const std::string& y,
                        const std::string& weight, const std::string& csv, std::string* crs,
                        std::string* message);

}  // namespace stsketch
