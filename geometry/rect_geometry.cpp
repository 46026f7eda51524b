/*
 * Computes the rectangle measures that are not inlined: margin, intersection, allocating union and
 * circle test. The allocating forms only provide storage and delegate to the buffer forms, so both
 * give the same bounds.
 */
#include "geometry/rect_geometry.h"

namespace stsketch {

float mbr_margin(int d, const float* rect) {
  float margin = 0.0f;
  for (int i = 0; i < d; ++i) margin += rect[2 * i + 1] - rect[2 * i];
  return margin;
}

std::unique_ptr<float[]> mbr_intersection(int d, const float* a, const float* b) {
  auto result = std::make_unique<float[]>(2 * d);
  if (!mbr_intersection(d, a, b, result.get())) result.reset();
  return result;
}

bool mbr_intersection(int d, const float* a, const float* b, float* out) {
  if (!mbr_intersects(d, a, b)) return false;
  for (int i = 0; i < d; ++i) {
    // Each dimension is read in full before it is written, so out may alias a or b.
    const float a_lo = a[2 * i];
    const float a_hi = a[2 * i + 1];
    const float b_lo = b[2 * i];
    const float b_hi = b[2 * i + 1];
    out[2 * i] = a_lo > b_lo ? a_lo : b_lo;
    out[2 * i + 1] = a_hi < b_hi ? a_hi : b_hi;
  }
  return true;
}

void mbr_union(int d, std::unique_ptr<float[]>& out, const float* a, const float* b) {
  // The assignment frees the rectangle out held before, so a and b must not point into it.
  out = std::make_unique<float[]>(2 * d);
  mbr_union(d, out.get(), a, b);
}

bool mbr_outside_circle(int d, const float* rect, const float* point, float radius) {
  const float r2 = radius * radius;
  const float m = min_dist(point, rect, d);
  // The tolerance is a double-precision constant; the difference is not.
  return r2 - m < 1.0e-8;
}

}  // namespace stsketch
