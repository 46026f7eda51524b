#pragma once

#include <string>

namespace stsketch {

// Writes `count` regions to `path` (a region file, generator spacing), each a
// point: per dimension one drawn value v, written as both bounds.
// distribution 1: v = digit_uniform_random(0, side);
// distribution 2: v = zipf_random(0, side, 0.8), drawn again while outside [0, side].
// Gives up through bail_out when the file cannot be created or the
// distribution is neither 1 nor 2 (then no file is created).
void generate_uniform_dataset(const std::string& path, int dimensions, float side, int count,
                              int distribution);

}  // namespace stsketch
