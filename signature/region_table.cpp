/*
 * Loads regions into one flat array of bounds and tests them against a query rectangle. read()
 * takes records from the reader until its end and hands the collected bounds to the constructor;
 * meeting() then walks the table by id. Ids are not stored: a region's position is its id, which
 * is why a break in the sequence must stop the read.
 */
#include "signature/region_table.h"

#include <cstdio>
#include <string>

#include "base/report.h"
#include "base/text_sink.h"
#include "geometry/rect_geometry.h"

namespace stsketch {

RegionTable::RegionTable(std::vector<float> bounds) : bounds_(std::move(bounds)) {}

RegionTable RegionTable::read(RegionFileReader& reader, int expected) {
  say("reading the spatial file...\n");
  std::vector<float> bounds;
  int count = 0;
  for (;;) {
    int id;
    float rect[4];
    const RegionFileReader::Status status = reader.next(&id, rect);
    if (status == RegionFileReader::Status::kEnd) break;
    // Tested before the region is stored: with `expected` 3, a fourth record stops the read here.
    if (count == expected) {
      error("\tthe spatial dataset's cardinality is larger than you thought...\n", true);
    }
    if (status == RegionFileReader::Status::kOutOfSequence) {
      error("the spatial file is not sorted according to id\n", true);
    }
    if (status == RegionFileReader::Status::kMalformed) {
      error((reader.message() + "\n").c_str(), true);
    }
    bounds.insert(bounds.end(), rect, rect + 4);
    ++count;
  }
  sayf("\tread %d regions\n", count);
  if (count != expected) {
    say("\twarning: the spatial dataset's cardinality is smaller than you thought...\n");
  }
  return RegionTable(std::move(bounds));
}

std::vector<unsigned char> RegionTable::meeting(const float* query) const {
  std::vector<unsigned char> flags(static_cast<std::size_t>(size()));
  for (int id = 0; id < size(); ++id) {
    flags[id] = mbr_intersection(2, query, bounds(id)) != nullptr;
  }
  return flags;
}

}  // namespace stsketch
