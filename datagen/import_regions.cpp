#include "datagen/import_regions.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/atomic_output.h"
#include "base/error.h"
#include "base/report.h"
#include "base/text_sink.h"
#include "formats/id_map.h"
#include "formats/region_file.h"
#include "formats/universe_mapping.h"

namespace stsketch {

namespace {

constexpr int kDims = 2;

[[noreturn]] void fail(const std::string& message) {
  throw Error(("import-regions: " + message + "\n"));
}

}  // namespace

void write_imported_regions(const std::vector<SourceBox>& boxes, const std::string& out,
                            double side) {
  if (boxes.empty()) fail("no feature with a usable geometry: nothing to write");
  // As normalise_dataset: single-precision bounds, double-precision extremes.
  std::vector<double> minimum(kDims, 1e20);
  std::vector<double> maximum(kDims, -1e20);
  for (const SourceBox& box : boxes) {
    for (int i = 0; i < kDims; ++i) {
      const float low = static_cast<float>(box.bounds[2 * i]);
      const float high = static_cast<float>(box.bounds[2 * i + 1]);
      if (low < minimum[i]) minimum[i] = low;
      if (high > maximum[i]) maximum[i] = high;
    }
  }
  const UniverseMapping mapping = UniverseMapping::stretch(minimum, maximum, side);
  for (int i = 0; i < kDims; ++i) {
    if (!(mapping.extent[i] > 0.0)) {
      fail(std::string("every rectangle has the same ") + (i == 0 ? "x" : "y") +
           " bounds: the universe mapping needs an extent");
    }
  }

  AtomicOutput regions(out);
  if (!regions.is_open()) fail("cannot create " + out);
  RegionFileWriter writer(regions.path(), RegionSpacing::kLeadingBlank);
  if (!writer.is_open()) fail("cannot create " + out);
  IdMap ids;
  for (std::size_t n = 0; n < boxes.size(); ++n) {
    float bounds[2 * kDims];
    for (int i = 0; i < 2 * kDims; ++i) {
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
  if (!regions.commit()) fail("cannot write " + out);
  sayf("wrote %zu regions to %s\n", boxes.size(), out.c_str());
}

}  // namespace stsketch
