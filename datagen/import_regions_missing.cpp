// import_regions in a build without GDAL: it says how to get one that has it.

#include <cstdlib>

#include "base/error.h"
#include "base/report.h"
#include "datagen/import_regions.h"

namespace stsketch {

bool gdal_available() { return false; }

void import_regions(const ImportRegionsOptions& options) {
  throw Error(("import-regions: this stsketch was built without GDAL and cannot read " +
               options.in +
               ": install GDAL's development files (Debian: apt-get install libgdal-dev), then "
               "configure and build again (cmake finds GDAL by itself)\n"));
}

}  // namespace stsketch
