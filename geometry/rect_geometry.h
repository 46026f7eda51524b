#pragma once

// Stateless geometry on axis-parallel rectangles and points of d dimensions.
//
// A rectangle is 2·d floats, per dimension the lower bound followed by the
// upper bound (x-low, x-high, y-low, y-high for d = 2); a point is d floats.
// Every distance is a squared Euclidean distance.
//
// Arithmetic: inputs and results are single precision, and so are the running
// sums and products, rounded after every step. In `min_dist` each square is
// taken in double precision and added to the single-precision running sum, as
// `sum += std::pow(diff, 2.0)` does with a float `sum` and a float `diff`:
// the sum is formed in double precision and rounded to float on assignment.
// These values are the keys of the tree's searches, so their last bit decides
// ties.

#include <memory>

namespace stsketch {

// The start of every running minimum of the tree and its geometry, and the
// bounds of the empty box (kHuge, -kHuge): above any coordinate, area or
// distance the tree meets, yet finite.
inline constexpr float kHuge = 1.0e20f;

// ---- Rectangle measures ----------------------------------------------------

// The measures the tree insertion uses most are defined here, so that they
// inline into it.

// The volume: the product of the extents, starting from 1 (1 for d = 0).
inline float mbr_area(int d, const float* rect) {
  float area = 1.0f;
  for (int i = 0; i < d; ++i) area *= rect[2 * i + 1] - rect[2 * i];
  return area;
}

// The sum of the extents (not the perimeter: no factor 2).
float mbr_margin(int d, const float* rect);

// value >= lower and value <= upper, both ends inclusive; false for a NaN value.
inline bool value_in_range(float value, float lower, float upper) {
  return value >= lower && value <= upper;
}

// The intersection of a and b, or null when some dimension has
// a.lower > b.upper or a.upper < b.lower. Touching rectangles intersect, with
// an extent of zero in the shared dimension. The result belongs to the caller.
std::unique_ptr<float[]> mbr_intersection(int d, const float* a, const float* b);

// The same test without allocating: writes the intersection into `out`
// (2·d floats) and returns true, or returns false and leaves `out` unchanged.
// `out` may be a or b. Gives the same rectangle as the allocating form.
bool mbr_intersection(int d, const float* a, const float* b, float* out);

// The overlap volume of a and b; 0 for rectangles that only touch or do not
// meet. For well-formed rectangles (lower <= upper) this is the product of
// max(0, smaller upper - larger lower) over the dimensions.
inline float mbr_overlap_area(int d, const float* a, const float* b) {
  float overlap = 1.0f;
  for (int i = 0; i < d; ++i) {
    const float a_lo = a[2 * i];
    const float a_hi = a[2 * i + 1];
    const float b_lo = b[2 * i];
    const float b_hi = b[2 * i + 1];
    const bool hi_in_b = value_in_range(a_hi, b_lo, b_hi);
    const bool lo_in_b = value_in_range(a_lo, b_lo, b_hi);
    if (hi_in_b && lo_in_b) {
      overlap *= a_hi - a_lo;
    } else if (hi_in_b) {
      overlap *= a_hi - b_lo;
    } else if (lo_in_b) {
      overlap *= b_hi - a_lo;
    } else if (value_in_range(b_lo, a_lo, a_hi) && value_in_range(b_hi, a_lo, a_hi)) {
      overlap *= b_hi - b_lo;
    } else {
      overlap = 0.0f;
    }
  }
  return overlap;
}

// Stores in `out` a new rectangle, the bounding box of a and b.
void mbr_union(int d, std::unique_ptr<float[]>& out, const float* a, const float* b);

// The same without allocating: writes the bounding box of a and b into `out`
// (2·d floats), which may be a or b. Gives the same rectangle as the
// allocating form.
inline void mbr_union(int d, float* out, const float* a, const float* b) {
  for (int i = 0; i < d; ++i) {
    const float a_lo = a[2 * i];
    const float a_hi = a[2 * i + 1];
    const float b_lo = b[2 * i];
    const float b_hi = b[2 * i + 1];
    out[2 * i] = a_lo < b_lo ? a_lo : b_lo;
    out[2 * i + 1] = a_hi > b_hi ? a_hi : b_hi;
  }
}

// False as soon as some dimension has a.lower > b.upper or a.upper < b.lower.
// Touching rectangles intersect.
inline bool mbr_intersects(int d, const float* a, const float* b) {
  for (int i = 0; i < d; ++i) {
    if (a[2 * i] > b[2 * i + 1] || a[2 * i + 1] < b[2 * i]) return false;
  }
  return true;
}

// True when radius² - min_dist(point, rect) < 1e-8: the rectangle lies outside
// the circle of `radius` around `point`, on its rim, or inside it by less than
// 1e-8 in squared distance. radius² and the difference are single precision.
bool mbr_outside_circle(int d, const float* rect, const float* point, float radius);

// ---- Sort keys -------------------------------------------------------------------

// The orders and key of the tree's sorts (rtree/keyed_sort.h): -1, 0 or 1 by
// the sign of the single-precision difference (the bounds of a split), or by
// comparing the keys directly (the centre distances of forced reinsertion).
inline int sign_of_difference(float first, float second) {
  const float diff = first - second;
  if (diff < 0.0f) return -1;
  if (diff > 0.0f) return 1;
  return 0;
}
inline int compare_keys(float first, float second) {
  if (first < second) return -1;
  if (first > second) return 1;
  return 0;
}
// Forced reinsertion's key: the squared distance from the centre of `rect` to
// `center` over d dimensions, all in single precision.
inline float center_distance_key(const float* rect, const float* center, int d) {
  float sum = 0.0f;
  for (int i = 0; i < d; ++i) {
    const float centre = (rect[2 * i] + rect[2 * i + 1]) / 2.0f;
    const float diff = centre - center[i];
    sum += diff * diff;
  }
  return sum;
}

// ---- Distances -------------------------------------------------------------------

// The squared MINDIST from `point` to `rect`: 0 for a point inside the
// rectangle or on its boundary. Defined here so that the nearest-object
// search can inline it.
inline float min_dist(const float* point, const float* rect, int d) {
  float sum = 0.0f;
  for (int i = 0; i < d; ++i) {
    const float p = point[i];
    float nearest = p;
    if (p < rect[2 * i]) {
      nearest = rect[2 * i];
    } else if (p > rect[2 * i + 1]) {
      nearest = rect[2 * i + 1];
    }
    const float diff = p - nearest;
    // Exactly std::pow(diff, 2.0): a float's square fits in a double.
    sum += static_cast<double>(diff) * static_cast<double>(diff);
  }
  return sum;
}

}  // namespace stsketch
