#pragma once

#include <string>

namespace stsketch {

// The point data set's parameters, taken whole by generate_uniform_dataset.
struct UniformDatasetParams {
  std::string out;       // the region file to write
  int dims = 0;          // dimensions of every point
  float side = 0.0f;     // the universe [0, side] of every generated or normalised data set
  int count = 0;         // points to write
  int distribution = 0;  // 1 uniform, 2 skewed
};

// Writes `p.count` regions to `p.out` (a region file, generator spacing),
// each a point: per dimension (`p.dims`) one drawn value v, written as both
// bounds.
// distribution 1: v = digit_uniform_random(0, side);
// distribution 2: v = zipf_random(0, side, 0.8), drawn again while outside [0, side].
// Gives up through bail_out when the file cannot be created or the
// distribution is neither 1 nor 2 (then no file is created).
void generate_uniform_dataset(const UniformDatasetParams& p);

}  // namespace stsketch
