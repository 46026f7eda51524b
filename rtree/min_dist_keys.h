#pragma once

// The nearest searches' keys: min_dist (geometry/rect_geometry.h) of a point
// and packed node entries (rtree/node_block.h), computed straight from the
// entry bytes with the same float and double operations in the same order,
// so that every search that ranks entries by them ranks them alike.

#include "rtree/node_block.h"

namespace stsketch {

// min_dist(point, rect, dims) of the packed rectangle at `entry`, decoded
// straight from the node block: the same operations in the same order, the
// nearest coordinate chosen by selects instead of branches.
inline double packed_square(const float* point, const char* entry, int i) {
  const float p = point[i];
  const float lower = node_block::read_float(entry + 8 * i);
  const float upper = node_block::read_float(entry + 8 * i + 4);
  const float clipped = upper < p ? upper : p;
  const float nearest = p < lower ? lower : clipped;
  const float diff = p - nearest;
  return static_cast<double>(diff) * static_cast<double>(diff);
}

// The sum starts as the first square itself: 0.0f + s rounds to the same
// float for every square s (never -0, and NaN stays NaN).
inline float packed_min_dist(const float* point, const char* entry, int dims) {
  float sum = static_cast<float>(packed_square(point, entry, 0));
  for (int i = 1; i < dims; ++i) sum += packed_square(point, entry, i);
  return sum;
}

// keys[k] = packed_min_dist(point, entry + k * entry_size, dims) for k < n,
// by the widest of the paths below that the build offers.
void packed_keys(const float* point, const char* entry, int n, int dims, float* keys);

// The ways packed_keys computes keys: one entry at a time, or for two
// dimensions on a little-endian machine with SSE2 four entries at a time.
enum class KeyPath { kOneByOne, kSse2 };

// packed_keys by `path` alone; false, with nothing written, when this build
// lacks it. For the tests that compare the paths.
bool packed_keys_by(KeyPath path, const float* point, const char* entry, int n, int dims,
                    float* keys);

}  // namespace stsketch
