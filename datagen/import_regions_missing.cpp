// import_regions in a build without GDAL: it says how to get one that has it;
// no CRS is known and no point is transformed.

#include <cstdlib>

#include "base/error.h"
#include "base/report.h"
#include "datagen/gdal_crs.h"
#include "datagen/import_regions.h"

namespace stsketch {

namespace {

// Shared by the three functions below that report through a string. It has no trailing newline, so
// point_layer_to_csv can set it inside parentheses.
const char* const kWithoutGdal =
    "this stsketch was built without GDAL, which coordinate reference systems need: install "
    "GDAL's development files (Debian: apt-get install libgdal-dev), then configure and build "
    "again (cmake finds GDAL by itself)";

}  // namespace

bool gdal_available() { return false; }

bool gdal_built() { return false; }

// Throws unconditionally, so options.out is never touched and a caller gets no partial result.
void import_regions(const ImportRegionsOptions& options) {
  throw Error(("import-regions: this stsketch was built without GDAL and cannot read " +
               options.in +
               ": install GDAL's development files (Debian: apt-get install libgdal-dev), then "
               "configure and build again (cmake finds GDAL by itself)\n"));
}

// Names are compared as plain text: "EPSG:4326" twice gives an empty message, while "epsg:4326"
// against "EPSG:4326" counts as different and is refused.
std::string check_crs_pair(const std::string& from, const std::string& to, bool* same) {
  *same = from == to;
  return *same ? "" : kWithoutGdal;
}

bool transform_points(const std::string& from, const std::string& to, double*, double*, long,
                      long* failed, std::string* message) {
  *failed = -1;
  // Equal names need no transformation, so the coordinates stay as they are and *message is left
  // unset.
  if (from == to) return true;
  *message = kWithoutGdal;
  // *failed is still -1 here: the pair of names was refused, not one particular point.
  return false;
}

bool point_layer_to_csv(const std::string& in, const std::string&, const std::string&,
                        const std::string&, const std::string&, const std::string&,
                        const std::string&, const std::string&, std::string*,
                        std::string* message) {
  *message = in + ": expected a CSV file with a header line (" + kWithoutGdal + ")";
  return false;
}

}  // namespace stsketch
