#pragma once

// The contract between import_regions and the GDAL reader, a module that the
// process loads (dlopen) only when it imports regions, so that no other
// command pays for loading GDAL and the libraries it needs. The module and
// the program come from one build: they share these types as they are.

#include <string>
#include <vector>

#include "datagen/import_regions.h"

namespace stsketch {

// What the reader took from the layer.
struct SourceRead {
  std::string error;            // non-empty: why the file was not read
  std::string where;            // "<in> layer '<name>'"
  long features = 0;            // features read, with or without geometry
  long without_geometry = 0;    // features skipped: no geometry or an empty one
  long not_finite = 0;          // boxes skipped: a bound not finite as a float
  std::vector<SourceBox> boxes;
};

}  // namespace stsketch

// The module's one entry point, looked up by this name. Fills *read from the
// file and layer that `options` name; never throws.
extern "C" void stsketch_read_source_boxes(const stsketch::ImportRegionsOptions* options,
                                           stsketch::SourceRead* read);
#define STSKETCH_READ_SOURCE_BOXES "stsketch_read_source_boxes"
