#pragma once

#include <vector>

#include "formats/region_file.h"

namespace stsketch {

// The two-dimensional regions of a region file, indexed by id: per region its
// bounds x-low, x-high, y-low, y-high (single precision, file order).
class RegionTable {
 public:
  // Reads every region of `reader` (opened with 2 dimensions and ids in
  // sequence), announcing it through the text sink as the estimation and query
  // jobs do: "reading the spatial file...", the count read, and a warning when
  // fewer than `expected` regions were found. More regions than `expected`,
  // ids out of sequence and malformed lines throw through `error`.
  static RegionTable read(RegionFileReader& reader, int expected);

  // A table of the given bounds (4 floats per region), for callers that hold
  // the regions already.
  explicit RegionTable(std::vector<float> bounds);

  int size() const { return static_cast<int>(bounds_.size() / 4); }
  const float* bounds(int id) const { return bounds_.data() + 4 * static_cast<std::size_t>(id); }

  // One flag per region: 1 where the region's rectangle meets `query`
  // (x-low, x-high, y-low, y-high), boundaries included, decided by
  // mbr_intersection with the query first.
  std::vector<unsigned char> meeting(const float* query) const;

  // Whether `id` names a region of the table whose flag in `flags` is set.
  // Ids outside the table (the stream's -1 among them) match nothing.
  static bool matches(const std::vector<unsigned char>& flags, int id) {
    return id >= 0 && static_cast<std::size_t>(id) < flags.size() && flags[id] != 0;
  }

 private:
  std::vector<float> bounds_;
};

}  // namespace stsketch
