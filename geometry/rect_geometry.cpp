/*
 * Implements the measures, sort callbacks, branch pruning and distances that are not inlined from
 * the header. The allocating forms of intersection and union obtain an array and hand it to the
 * forms that write into a given one, so both give identical rectangles. The comparators cast their
 * untyped arguments and leave the ordering to the header's key helpers. Nothing here keeps state
 * between calls.
 */
#include "geometry/rect_geometry.h"

#include "base/report.h"

namespace stsketch {

namespace {

// The square of a single-precision difference, taken in double precision;
// equal to std::pow(diff, 2.0), since the square of a float fits in a double.
double square(float diff) { return static_cast<double>(diff) * static_cast<double>(diff); }

}  // namespace

float mbr_margin(int d, const float* rect) {
  float margin = 0.0f;
  for (int i = 0; i < d; ++i) margin += rect[2 * i + 1] - rect[2 * i];
  return margin;
}

bool point_in_mbr(const float* point, const float* rect, int d) {
  for (int i = 0; i < d; ++i) {
    if (!value_in_range(point[i], rect[2 * i], rect[2 * i + 1])) return false;
  }
  return true;
}

std::unique_ptr<float[]> mbr_intersection(int d, const float* a, const float* b) {
  auto result = std::make_unique<float[]>(2 * d);
  // When the rectangles do not meet, the fresh array is dropped, so the caller sees null.
  if (!mbr_intersection(d, a, b, result.get())) result.reset();
  return result;
}

bool mbr_intersection(int d, const float* a, const float* b, float* out) {
  if (!mbr_intersects(d, a, b)) return false;
  for (int i = 0; i < d; ++i) {
    // All four bounds are read before either output is written, which is what lets `out` be a or
    // b. [0, 4] and [1, 6] give [1, 4].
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
  // The assignment frees the array `out` held before a and b are read, so neither may point into
  // that old array.
  out = std::make_unique<float[]>(2 * d);
  mbr_union(d, out.get(), a, b);
}

bool mbr_outside_circle(int d, const float* rect, const float* point, float radius) {
  const float r2 = radius * radius;
  const float m = min_dist(point, rect, d);
  // The tolerance is a double-precision constant; the difference is not.
  return r2 - m < 1.0e-8;
}

int compare_lower_bound(const void* a, const void* b) {
  const auto& first = *static_cast<const SortRecord*>(a);
  const auto& second = *static_cast<const SortRecord*>(b);
  // Records sorted together need the same axis; otherwise the order would depend on which one is
  // passed first.
  const int k = first.axis;
  return sign_of_difference(first.bounds[2 * k], second.bounds[2 * k]);
}

int compare_upper_bound(const void* a, const void* b) {
  const auto& first = *static_cast<const SortRecord*>(a);
  const auto& second = *static_cast<const SortRecord*>(b);
  const int k = first.axis;
  return sign_of_difference(first.bounds[2 * k + 1], second.bounds[2 * k + 1]);
}

int compare_center_distance(const void* a, const void* b) {
  const auto& first = *static_cast<const SortRecord*>(a);
  const auto& second = *static_cast<const SortRecord*>(b);
  const int d = first.axis;
  return compare_keys(center_distance_key(first.bounds, first.center, d),
                      center_distance_key(second.bounds, second.center, d));
}

int compare_mindist(const void* a, const void* b) {
  return compare_keys(static_cast<const BranchEntry*>(a)->mindist,
                      static_cast<const BranchEntry*>(b)->mindist);
}

// Example: `mindist` 1, 4, 9 with `minmaxdist` 5, 8, 12 and `nearest` 100. Entry 0 guarantees 5,
// so the entry at 9 is cut; `nearest` drops to 5 and the result is 2. With `nearest` 3 on entry it
// would be 1. An empty list returns 0 and leaves `nearest` alone.
int pruneBrunchList(float& nearest, const BranchEntry* list, int n) {
  int count = n;
  for (int i = 0; i < count; ++i) {
    // In a sorted list the last live entry has the largest `mindist`, so this one comparison tells
    // whether anything can be cut.
    if (list[i].minmaxdist < list[count - 1].mindist) {
      // An entry whose MINDIST exceeds this MINMAXDIST holds nothing nearer:
      // cut the prefix at the first of them.
      for (int j = 0; j < count; ++j) {
        if (j != i && list[j].mindist > list[i].minmaxdist) {
          count = j;
          if (j < i) error("Error in pruneBrunchList\n", true);
          break;
        }
      }
    }
  }
  for (int i = 0; i < count; ++i) {
    if (nearest > list[i].minmaxdist) nearest = list[i].minmaxdist;
  }
  for (int i = 0; i < count; ++i) {
    // Strict, so an entry exactly as far as `nearest` is kept.
    if (nearest < list[i].mindist) return i;
  }
  return count;
}

float point_dist2(const float* a, const float* b, int d) {
  float sum = 0.0f;
  for (int i = 0; i < d; ++i) sum += square(a[i] - b[i]);
  return sum;
}

// For each dimension, takes the nearer face there and the farther one in the other dimension, then
// keeps the smaller sum. Point (-1, 1) and rectangle 0, 4, 0, 2 give `far_sum` = 25 + 1 = 26; the
// candidates are 1 + 26 - 25 = 2 and 1 + 26 - 1 = 26, so the result is 2.
float min_max_dist(const float* point, const float* rect) {
  float nearer[2];
  float farther[2];
  for (int k = 0; k < 2; ++k) {
    const float lower = rect[2 * k];
    const float upper = rect[2 * k + 1];
    const float mid = (lower + upper) / 2.0f;
    farther[k] = point[k] >= mid ? lower : upper;
    nearer[k] = point[k] <= mid ? lower : upper;
  }
  float far_sum = 0.0f;
  for (int k = 0; k < 2; ++k) far_sum += square(point[k] - farther[k]);
  float result = kHuge;
  for (int k = 0; k < 2; ++k) {
    // Double precision until the assignment, as the squares are.
    const float candidate = square(point[k] - nearer[k]) + far_sum - square(point[k] - farther[k]);
    // A candidate above kHuge is not taken, which caps the result at kHuge.
    if (candidate <= result) result = candidate;
  }
  return result;
}

}  // namespace stsketch
