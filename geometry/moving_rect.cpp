#include "geometry/moving_rect.h"

#include <cmath>
#include <vector>

#include "geometry/rect_geometry.h"

namespace stsketch {

namespace {

// The time at which a bound at `first` moving with `first_velocity` meets one
// at `second` moving with `second_velocity`, written as
// (first - second) / (second_velocity - first_velocity); kNoCrossing when the
// velocities are equal.
float meeting_time(float first, float second, float first_velocity, float second_velocity) {
  if (second_velocity == first_velocity) return kNoCrossing;
  return (first - second) / (second_velocity - first_velocity);
}

// Offset, relative velocity and the coefficients of the squared distance
// A·t² + B·t + C between a moving point and the moving query point r, in two
// dimensions.
struct RelativeMotion {
  float a;
  float b;
  float c;
};

RelativeMotion relative_motion(MovingRect point, MovingRect r, int d) {
  const float px = point[0] - r[0];
  const float py = point[2] - r[2];
  const float vx = point[2 * d] - r[2 * d];
  const float vy = point[2 * d + 2] - r[2 * d + 2];
  return RelativeMotion{vx * vx + vy * vy, 2.0f * px * vx + 2.0f * py * vy, px * px + py * py};
}

}  // namespace

bool value_between(float v, float lo, float hi) {
  if (lo > v) return false;
  if (v > hi) return false;
  return true;
}

bool intervals_overlap(float a_lo, float a_hi, float b_lo, float b_hi) {
  const float lo = a_lo > b_lo ? a_lo : b_lo;
  const float hi = a_hi < b_hi ? a_hi : b_hi;
  return lo <= hi;
}

bool mbr_contains(const float* outer, const float* inner, int d) {
  for (int i = 0; i < d; ++i) {
    if (outer[2 * i] > inner[2 * i] || inner[2 * i + 1] > outer[2 * i + 1]) return false;
  }
  return true;
}

bool intervals_cross(float a_lo, float a_hi, float b_lo, float b_hi) {
  return (a_lo < b_lo && b_lo <= a_hi && a_hi < b_hi) ||
         (b_lo < a_lo && a_lo <= b_hi && b_hi < a_hi);
}

bool solve_quadratic(float a2, float a1, float a0, float& first, float& second) {
  if (a2 == 0.0f && a1 == 0.0f) return false;
  if (a2 == 0.0f) {
    first = second = -a0 / a1;
    return true;
  }
  const float disc = a1 * a1 - 4.0f * a2 * a0;
  if (disc < 0.0f) return false;
  const float s = std::sqrt(disc);
  first = (-a1 - s) / 2.0f / a2;
  second = (-a1 + s) / 2.0f / a2;
  return true;
}

void moving_intersection_interval(const float* a, const float* b, const float* va, const float* vb,
                                  int d, float& start, float& end) {
  std::vector<float> starts(d);
  std::vector<float> ends(d);
  for (int i = 0; i < d; ++i) {
    const float a_lo = a[2 * i];
    const float a_hi = a[2 * i + 1];
    const float b_lo = b[2 * i];
    const float b_hi = b[2 * i + 1];
    // a's lower bound meets b's upper bound, and a's upper bound b's lower.
    const float t1 = meeting_time(a_lo, b_hi, va[2 * i], vb[2 * i + 1]);
    const float t2 = meeting_time(a_hi, b_lo, va[2 * i + 1], vb[2 * i]);
    if (t1 >= 0.0f && t2 >= 0.0f) {
      starts[i] = t1 < t2 ? t1 : t2;
      ends[i] = t1 < t2 ? t2 : t1;
      continue;
    }
    const float latest = t1 > t2 ? t1 : t2;
    const bool overlap_now = intervals_overlap(a_lo, a_hi, b_lo, b_hi);
    if (latest >= 0.0f) {
      starts[i] = overlap_now ? 0.0f : latest;
      ends[i] = overlap_now ? latest : kNever;
    } else {
      starts[i] = overlap_now ? 0.0f : kNever;
      ends[i] = kNever;
    }
  }
  start = -kNever;
  end = kNever;
  for (int i = 0; i < d; ++i) {
    if (starts[i] > start) start = starts[i];
    if (ends[i] < end) end = ends[i];
  }
  if (start > end) start = end = kNever;
}

float bound_crossing_time(const float* a, const float* b, const float* va, const float* vb, int d,
                          float t0, float t1) {
  std::vector<float> crossings(d);
  for (int i = 0; i < d; ++i) {
    const int lo = 2 * i;
    const int hi = 2 * i + 1;
    // The lower bounds meet, and the upper bounds meet.
    const float tl = meeting_time(a[lo], b[lo], va[lo], vb[lo]);
    const float th = meeting_time(a[hi], b[hi], va[hi], vb[hi]);
    if (intervals_cross(a[lo] + va[lo] * t0, a[hi] + va[hi] * t0, b[lo] + vb[lo] * t0,
                        b[hi] + vb[hi] * t0)) {
      crossings[i] = t0;
      continue;
    }
    const bool in_l = value_between(tl, t0, t1);
    const bool in_h = value_between(th, t0, t1);
    if (in_l && in_h) {
      crossings[i] = tl < th ? tl : th;
    } else if (in_l) {
      crossings[i] = tl;
    } else if (in_h) {
      crossings[i] = th;
    } else {
      crossings[i] = kNever;
    }
  }
  float earliest = kNever;
  for (int i = 0; i < d; ++i) {
    if (crossings[i] < earliest) earliest = crossings[i];
  }
  return earliest;
}

float nearer_point_time(MovingRect p, MovingRect q, MovingRect r, int d) {
  const RelativeMotion from_p = relative_motion(p, r, d);
  const RelativeMotion from_q = relative_motion(q, r, d);
  if (from_q.c <= from_p.c) return 0.0f;
  const float a = from_p.a - from_q.a;
  float first;
  float second;
  if (!solve_quadratic(a, from_p.b - from_q.b, from_p.c - from_q.c, first, second)) {
    return a > 0.0f ? 0.0f : kNever;
  }
  if (a > 0.0f) {
    if (first >= 0.0f) return 0.0f;
    return second >= 0.0f ? second : 0.0f;
  }
  // q is nearer between the roots. For a < 0 the solver's `second` is the
  // smaller root (in the linear case first = second), so that is when q
  // first becomes nearer; both roots lie on the same side of 0 here, since q
  // is farther at time 0.
  if (second < 0.0f) return kNever;
  return second;
}

float nearer_rect_time(MovingRect p, MovingRect m, MovingRect r, int d) {
  std::vector<float> point(m, m + 4 * d);
  float* bounds = point.data();
  float* velocities = point.data() + 2 * d;
  bool inside = true;
  for (int i = 0; i < d; ++i) {
    if (!(bounds[2 * i] <= r[2 * i] && r[2 * i] <= bounds[2 * i + 1])) inside = false;
  }
  if (inside) return 0.0f;

  // The dimension in which r lies farthest outside; the first on a tie.
  int k = 0;
  float farthest = -kNever;
  for (int i = 0; i < d; ++i) {
    const float position = r[2 * i];
    const float outside =
        position < bounds[2 * i] ? bounds[2 * i] - position : position - bounds[2 * i + 1];
    if (outside > farthest) {
      farthest = outside;
      k = i;
    }
  }
  for (int i = 0; i < d; ++i) {
    const int lo = 2 * i;
    const int hi = 2 * i + 1;
    if (i == k) {
      const int side = r[lo] < bounds[lo] ? lo : hi;
      bounds[lo] = bounds[hi] = bounds[side];
      velocities[lo] = velocities[hi] = velocities[side];
    } else {
      bounds[lo] = bounds[hi] = r[lo];
      velocities[lo] = velocities[hi] = r[2 * d + lo];
    }
  }
  return nearer_point_time(p, point.data(), r, d);
}

float mindist_key(MovingRect m, MovingRect q, UnusedArgument, int d) {
  std::vector<float> point(d);
  for (int i = 0; i < d; ++i) point[i] = q[2 * i];
  return min_dist(point.data(), m, d);
}

float window_change_time(MovingRect a, MovingRect b, UnusedArgument, int d) {
  float start;
  float end;
  moving_intersection_interval(a, b, a + 2 * d, b + 2 * d, d, start, end);
  return start == 0.0f ? end : start;
}

float containment_change_time(MovingRect a, MovingRect b, UnusedArgument, int d) {
  float start;
  float end;
  moving_intersection_interval(a, b, a + 2 * d, b + 2 * d, d, start, end);
  if (!mbr_contains(b, a, d)) return start;
  return bound_crossing_time(a, b, a + 2 * d, b + 2 * d, d, start, end);
}

}  // namespace stsketch
