#include "rtree/min_dist_keys.h"

#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include <emmintrin.h>
#include <xmmintrin.h>
#define STSKETCH_PACKED_KEYS_SSE2 1
#endif

namespace stsketch {

namespace {

void keys_one_by_one(const float* point, const char* entry, int n, int dims, float* keys) {
  const int entry_size = node_block::entry_size(dims);
  for (int k = 0; k < n; ++k) {
    const char* e = entry + k * entry_size;
    keys[k] = dims == 2 ? packed_min_dist(point, e, 2) : packed_min_dist(point, e, dims);
  }
}

#if STSKETCH_PACKED_KEYS_SSE2

constexpr int kEntrySize = node_block::entry_size(2);

// Each lane takes the operations of packed_min_dist: MINPS(upper, p) is
// (upper < p) ? upper : p, NaN included; the first square is the float
// product, which is the exact product rounded once to float, as the double
// product (exact for two floats) rounded to float is; the second square and
// the sum are double, the sum rounded to float.

// Rows x-low, x-high, y-low, y-high of the four two-dimensional entries from
// `e` on, turned into columns.
inline void columns_of_four(const char* e, __m128* x_low, __m128* x_high, __m128* y_low,
                            __m128* y_high) {
  __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(e));
  __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(e + kEntrySize));
  __m128 c = _mm_loadu_ps(reinterpret_cast<const float*>(e + 2 * kEntrySize));
  __m128 d = _mm_loadu_ps(reinterpret_cast<const float*>(e + 3 * kEntrySize));
  _MM_TRANSPOSE4_PS(a, b, c, d);
  *x_low = a;
  *x_high = b;
  *y_low = c;
  *y_high = d;
}

inline __m128 diff_four(__m128 p, __m128 lower, __m128 upper) {
  const __m128 clipped = _mm_min_ps(upper, p);
  const __m128 below = _mm_cmplt_ps(p, lower);
  return _mm_sub_ps(p, _mm_or_ps(_mm_and_ps(below, lower), _mm_andnot_ps(below, clipped)));
}

// Keys of four entries from `e` on.
inline void keys_of_four(__m128 px, __m128 py, const char* e, float* keys) {
  __m128 x_low, x_high, y_low, y_high;
  columns_of_four(e, &x_low, &x_high, &y_low, &y_high);
  const __m128 dx = diff_four(px, x_low, x_high);
  const __m128 dy = diff_four(py, y_low, y_high);
  const __m128 first = _mm_mul_ps(dx, dx);
  const __m128d dy_low = _mm_cvtps_pd(dy);
  const __m128d dy_high = _mm_cvtps_pd(_mm_movehl_ps(dy, dy));
  const __m128d sum_low = _mm_add_pd(_mm_cvtps_pd(first), _mm_mul_pd(dy_low, dy_low));
  const __m128d sum_high =
      _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(first, first)), _mm_mul_pd(dy_high, dy_high));
  _mm_storeu_ps(keys, _mm_movelh_ps(_mm_cvtpd_ps(sum_low), _mm_cvtpd_ps(sum_high)));
}

// Two dimensions, four entries at a time, the rest one by one.
void keys_sse2(const float* point, const char* entry, int n, float* keys) {
  const __m128 px = _mm_set1_ps(point[0]);
  const __m128 py = _mm_set1_ps(point[1]);
  int k = 0;
  for (; k + 4 <= n; k += 4) keys_of_four(px, py, entry + k * kEntrySize, keys + k);
  keys_one_by_one(point, entry + k * kEntrySize, n - k, 2, keys + k);
}

#endif

}  // namespace

void packed_keys(const float* point, const char* entry, int n, int dims, float* keys) {
#if STSKETCH_PACKED_KEYS_SSE2
  if (dims == 2) {
    keys_sse2(point, entry, n, keys);
    return;
  }
#endif
  keys_one_by_one(point, entry, n, dims, keys);
}

bool packed_keys_by(KeyPath path, const float* point, const char* entry, int n, int dims,
                    float* keys) {
  switch (path) {
    case KeyPath::kOneByOne:
      keys_one_by_one(point, entry, n, dims, keys);
      return true;
    case KeyPath::kSse2:
#if STSKETCH_PACKED_KEYS_SSE2
      if (dims != 2) return false;
      keys_sse2(point, entry, n, keys);
      return true;
#else
      return false;
#endif
  }
  return false;
}

}  // namespace stsketch
