/*
 * Three-way comparators that take the axis or dimension count from their first record, so records
 * sorted together must carry the same value for the order to be consistent. The bound comparators
 * take the sign of a float difference; the distance one compares two sums directly.
 */
#include "testing/reference_sort.h"

namespace stsketch {

namespace {

// A NaN difference fails both tests and gives 0, for instance between two equal infinities.
int sign(float first, float second) {
  const float diff = first - second;
  if (diff < 0.0f) return -1;
  if (diff > 0.0f) return 1;
  return 0;
}

float center_distance(const SortRecord& r, int d) {
  float sum = 0.0f;
  for (int i = 0; i < d; ++i) {
    // Bounds {0, 10, 0, 10} against the point (8, 5) give 9 + 0 = 9.
    const float centre = (r.bounds[2 * i] + r.bounds[2 * i + 1]) / 2.0f;
    const float diff = centre - r.center[i];
    sum += diff * diff;
  }
  return sum;
}

}  // namespace

int compare_lower_bound(const void* a, const void* b) {
  const auto& first = *static_cast<const SortRecord*>(a);
  const auto& second = *static_cast<const SortRecord*>(b);
  const int k = first.axis;
  return sign(first.bounds[2 * k], second.bounds[2 * k]);
}

int compare_upper_bound(const void* a, const void* b) {
  const auto& first = *static_cast<const SortRecord*>(a);
  const auto& second = *static_cast<const SortRecord*>(b);
  const int k = first.axis;
  return sign(first.bounds[2 * k + 1], second.bounds[2 * k + 1]);
}

int compare_center_distance(const void* a, const void* b) {
  const auto& first = *static_cast<const SortRecord*>(a);
  const auto& second = *static_cast<const SortRecord*>(b);
  const int d = first.axis;
  const float x = center_distance(first, d);
  const float y = center_distance(second, d);
  if (x < y) return -1;
  if (x > y) return 1;
  return 0;
}

}  // namespace stsketch
