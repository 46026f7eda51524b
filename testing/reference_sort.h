#pragma once

// The R*-tree's sorts in their straightforward form, for tests that compare
// the tree's own keyed sorts (rtree/keyed_sort.h, geometry/rect_geometry.h's
// sign_of_difference, compare_keys and center_distance_key) against them:
// comparators in the shape of the C library's sort callback over records
// that point at their rectangles.

#include <cstdint>

namespace stsketch {

// The element sorted with compare_lower_bound, compare_upper_bound and
// compare_center_distance.
struct SortRecord {
  // The sort axis (0-based) for the bound comparators; the number of
  // dimensions d for compare_center_distance.
  std::int32_t axis;
  // The element's rectangle (2·d floats, lower then upper bound per
  // dimension); not owned.
  const float* bounds;
  // The reference point (d floats), read only by compare_center_distance;
  // not owned.
  const float* center;
  // The element's position before the sort, carried for the caller; no
  // comparator reads it.
  std::int32_t index;
};

// Each argument addresses a SortRecord. Result -1 when the first key is
// smaller, 0 when the keys are equal, 1 when it is larger, so the sort is
// ascending.

// Key: bounds[2k], the lower bound along k = the FIRST record's axis (the
// second record's axis is not read). Compares the single-precision
// difference of the keys with 0.
int compare_lower_bound(const void* a, const void* b);

// As compare_lower_bound with the key bounds[2k + 1], the upper bound.
int compare_upper_bound(const void* a, const void* b);

// Key: the squared distance from the rectangle's centre to the record's own
// reference point, over d = the FIRST record's axis dimensions. Centres,
// differences, squares and sum are all single precision.
int compare_center_distance(const void* a, const void* b);

}  // namespace stsketch
