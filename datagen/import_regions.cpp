/*
 * Turns source feature boxes into a region file in universe coordinates, and tells GIS files from
 * others by their extension. The writer first scans the boxes for their extremes, derives one
 * mapping from these, then maps and writes each box in input order. A box's position in that order
 * is its region number in the region file, the id map and the wide-rectangle warning alike.
 * Failures are thrown as Error, while oversized rectangles only cause a warning once the output is
 * in place.
 */
#include "datagen/import_regions.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/atomic_output.h"
#include "base/error.h"
#include "base/report.h"
#include "base/text_sink.h"
#include "datagen/gdal_crs.h"
#include "formats/id_map.h"
#include "formats/region_file.h"
#include "formats/universe_mapping.h"

namespace stsketch {

namespace {

constexpr int kDims = 2;

[[noreturn]] void fail(const std::string& message) {
  throw Error(("import-regions: " + message + "\n"));
}

// Names the rectangles wider or taller than half the universe on standard
// error: a feature of parts far apart (--parts) or one across the whole map.
void warn_wide(const std::vector<SourceBox>& boxes, const std::vector<float>& mapped, double side) {
  constexpr std::size_t kNamed = 10;
  std::vector<std::size_t> wide;
  for (std::size_t n = 0; n < boxes.size(); ++n) {
    // Four floats per box: low x, high x, low y, high y. With side 100, bounds 10, 70, 0, 5 span
    // 60 in x, more than 50, so the box is listed.
    const float* b = &mapped[4 * n];
    if (b[1] - b[0] > side / 2 || b[3] - b[2] > side / 2) wide.push_back(n);
  }
  if (wide.empty()) return;
  std::string named;
  for (std::size_t k = 0; k < wide.size() && k < kNamed; ++k) {
    const SourceBox& box = boxes[wide[k]];
    named += (k == 0 ? "" : ", ") + std::to_string(wide[k]) + " (" + box.source +
             (box.name.empty() ? "" : " " + box.name) + ")";
  }
  if (wide.size() > kNamed) named += ", ...";
  std::fprintf(stderr,
               "import-regions: warning: %zu of %zu rectangles span more than half the universe "
               "(region, feature): %s; --parts gives each part of a feature its own rectangle\n",
               wide.size(), boxes.size(), named.c_str());
}

}  // namespace

bool looks_like_gis_file(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  // A slash after the last dot means the dot belongs to a directory: "maps.v2/points" has no
  // extension.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string extension = path.substr(dot + 1);
  // tolower is undefined for negative values other than EOF, which a plain char above 127 may be,
  // hence the cast to unsigned char.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* gis :
       {"gpx", "gpkg", "geojson", "json", "fgb", "shp", "kml", "sqlite", "gml", "parquet"}) {
    if (extension == gis) return true;
  }
  return false;
}

void write_imported_regions(const std::vector<SourceBox>& boxes, const std::string& out,
                            const ImportedMapping& options) {
  const double side = options.side;
  if (boxes.empty()) fail("no feature with a usable geometry: nothing to write");
  // As normalise_dataset: single-precision bounds, double-precision extremes.
  std::vector<double> minimum(kDims, 1e20);
  std::vector<double> maximum(kDims, -1e20);
  for (const SourceBox& box : boxes) {
    for (int i = 0; i < kDims; ++i) {
      // Narrowed exactly as the values passed to mapping.map below, so the extremes are themselves
      // among the mapped values.
      const float low = static_cast<float>(box.bounds[2 * i]);
      const float high = static_cast<float>(box.bounds[2 * i + 1]);
      if (low < minimum[i]) minimum[i] = low;
      if (high > maximum[i]) maximum[i] = high;
    }
  }
  UniverseMapping mapping = options.stretch ? UniverseMapping::stretch(minimum, maximum, side)
                                            : UniverseMapping::keep_aspect(minimum, maximum, side);
  mapping.crs = options.crs;
  for (int i = 0; i < kDims; ++i) {
    // Also catches an axis where all bounds are NaN: the extremes then keep their starting values,
    // with maximum below minimum. Checked before an output is created.
    if (!(maximum[i] > minimum[i])) {
      fail(std::string("every rectangle has the same ") + (i == 0 ? "x" : "y") +
           " bounds: the universe mapping needs an extent");
    }
  }

  AtomicOutput regions(out);
  if (!regions.is_open()) fail("cannot create " + out);
  RegionFileWriter writer(regions.path(), RegionSpacing::kLeadingBlank);
  if (!writer.is_open()) fail("cannot create " + out);
  IdMap ids;
  std::vector<float> mapped(boxes.size() * 2 * kDims);
  for (std::size_t n = 0; n < boxes.size(); ++n) {
    float* bounds = &mapped[2 * kDims * n];
    for (int i = 0; i < 2 * kDims; ++i) {
      // i / 2 selects the axis: bounds 0 and 1 are x, 2 and 3 are y.
      bounds[i] = mapping.map(i / 2, static_cast<float>(boxes[n].bounds[i]));
    }
    writer.write(static_cast<int>(n), bounds, kDims);
    ids.entries.push_back({boxes[n].source, boxes[n].name});
  }
  if (!writer.close()) fail("cannot write " + out);
  if (!write_id_map(region_ids_path(out), ids)) fail("cannot write " + region_ids_path(out));
  if (!write_universe_mapping(universe_mapping_path(out), mapping)) {
    fail("cannot write " + universe_mapping_path(out));
  }
  // Committed last, so the region file takes its final name only after its id map and universe
  // mapping have been written.
  if (!regions.commit()) fail("cannot write " + out);
  warn_wide(boxes, mapped, side);
  sayf("wrote %zu regions to %s\n", boxes.size(), out.c_str());
}

}  // namespace stsketch
