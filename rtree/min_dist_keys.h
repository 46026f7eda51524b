#pragma once

// The nearest searches' keys: min_dist (geometry/rect_geometry.h) of a point
// and packed node entries (rtree/node_block.h), computed straight from the
// entry bytes with the same float and double operations in the same order,
// so that every search that ranks entries by them ranks them alike.

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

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

// keys[k] = packed_min_dist(point, entry + k * entry_size, dims) for k < n.
// For two dimensions on a little-endian machine with SSE2, four entries at a
// time: the same float and double operations on each lane (the lower of
// upper and p is MINPS's choice, (upper < p) ? upper : p, NaN included).
inline void packed_keys(const float* point, const char* entry, int n, int dims, float* keys) {
  const int entry_size = node_block::entry_size(dims);
  int k = 0;
#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (dims == 2) {
    const __m128 px = _mm_set1_ps(point[0]);
    const __m128 py = _mm_set1_ps(point[1]);
    const auto diff = [](__m128 p, __m128 lower, __m128 upper) {
      const __m128 clipped = _mm_min_ps(upper, p);
      const __m128 below = _mm_cmplt_ps(p, lower);
      return _mm_sub_ps(p, _mm_or_ps(_mm_and_ps(below, lower), _mm_andnot_ps(below, clipped)));
    };
    const auto square_low = [](__m128 v) {
      const __m128d d = _mm_cvtps_pd(v);
      return _mm_mul_pd(d, d);
    };
    const auto square_high = [](__m128 v) {
      const __m128d d = _mm_cvtps_pd(_mm_movehl_ps(v, v));
      return _mm_mul_pd(d, d);
    };
    for (; k + 4 <= n; k += 4) {
      const char* e = entry + k * entry_size;
      // Rows x-low, x-high, y-low, y-high of four entries, turned into columns.
      __m128 x_low = _mm_loadu_ps(reinterpret_cast<const float*>(e));
      __m128 x_high = _mm_loadu_ps(reinterpret_cast<const float*>(e + entry_size));
      __m128 y_low = _mm_loadu_ps(reinterpret_cast<const float*>(e + 2 * entry_size));
      __m128 y_high = _mm_loadu_ps(reinterpret_cast<const float*>(e + 3 * entry_size));
      _MM_TRANSPOSE4_PS(x_low, x_high, y_low, y_high);
      const __m128 dx = diff(px, x_low, x_high);
      const __m128 dy = diff(py, y_low, y_high);
      const __m128 first =
          _mm_movelh_ps(_mm_cvtpd_ps(square_low(dx)), _mm_cvtpd_ps(square_high(dx)));
      const __m128d sum_low = _mm_add_pd(_mm_cvtps_pd(first), square_low(dy));
      const __m128d sum_high =
          _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(first, first)), square_high(dy));
      _mm_storeu_ps(keys + k, _mm_movelh_ps(_mm_cvtpd_ps(sum_low), _mm_cvtpd_ps(sum_high)));
    }
  }
#endif
  for (; k < n; ++k) {
    const char* e = entry + k * entry_size;
    keys[k] = dims == 2 ? packed_min_dist(point, e, 2) : packed_min_dist(point, e, dims);
  }
}

}  // namespace stsketch
