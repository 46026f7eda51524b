#pragma once

#include <array>
#include <string>
#include <vector>

namespace stsketch {

// Map-like synthetic regions: clustered, overlapping rectangles of varied
// size inside the universe [0, side] x [0, side], drawn from the process-wide
// random source (seed it first).
//
// count / 30 cluster centres (at least 1, at most 300) lie uniformly in the
// universe, each with its own spread (side / 200 to side / 40). A region picks
// a cluster, lies normally distributed around its centre, and has a size
// spread log-uniformly over a factor of 30 (side / 1000 to side / 33) with an
// aspect ratio between 1:2 and 2:1, clipped into the universe.
//
// Each rectangle is {x-low, x-high, y-low, y-high}; region i has id i.
std::vector<std::array<float, 4>> synthetic_regions(int count, float side);

// The map-like data set's parameters, taken whole by
// generate_synthetic_dataset.
struct SyntheticDatasetParams {
  std::string out;    // the region file to write
  int count = 0;      // regions to write
  float side = 0.0f;  // the universe [0, side] x [0, side]
};

// Writes synthetic_regions(p.count, p.side) to `p.out` as a region file
// (compact spacing, ids 0 ... count - 1). Gives up through bail_out when the
// file cannot be written.
void generate_synthetic_dataset(const SyntheticDatasetParams& p);

}  // namespace stsketch
