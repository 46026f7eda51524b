#pragma once

namespace stsketch {

// Geometry of rectangles and points that move linearly in time: when two
// moving rectangles intersect, when a bound of one meets the same-side bound
// of the other, and when a moving point or rectangle becomes as near to a
// moving query point as the current nearest point. Every question is asked
// from time 0 on.
//
// Layout of a moving rectangle of d dimensions, 4·d floats:
//
//   [0, 2·d)     the rectangle at time 0, per dimension lower then upper bound
//   [2·d, 4·d)   the velocities of those bounds in the same order, in distance
//                per unit of time
//
// At time t a bound stands at bound + velocity × t. A moving point is a moving
// rectangle whose lower and upper bounds coincide and move alike; where a
// routine needs the point it reads the lower bounds (elements 2·i of each
// half).
//
// Arithmetic is single precision throughout. kNever (1e20) stands for "never";
// kNoCrossing (-1e20) marks, inside a computation, a crossing time that does
// not exist because the two bounds move at the same velocity.

// The 4·d floats of a moving rectangle or moving point, laid out as above;
// not owned.
using MovingRect = const float*;

// The third argument of the key functions: it holds their place in the common
// signature and is never read.
struct UnusedArgument {};

// The shape shared by `mindist_key`, `window_change_time` and
// `containment_change_time`, so that a caller can take any of them as its key.
using MovingKeyFunction = float (*)(MovingRect, MovingRect, UnusedArgument, int);

inline constexpr float kNever = 1.0e20f;
inline constexpr float kNoCrossing = -1.0e20f;

// False when lo > v, false when v > hi, otherwise true (so a NaN v is true).
bool value_between(float v, float lo, float hi);

// True when the closed intervals [a_lo, a_hi] and [b_lo, b_hi] share a point.
bool intervals_overlap(float a_lo, float a_hi, float b_lo, float b_hi);

// True when `inner` lies within `outer` (2·d floats each); touching bounds
// count as contained.
bool mbr_contains(const float* outer, const float* inner, int d);

// True when the intervals overlap with neither inside the other:
// a_lo < b_lo <= a_hi < b_hi or b_lo < a_lo <= b_hi < a_hi.
bool intervals_cross(float a_lo, float a_hi, float b_lo, float b_hi);

// The real roots of a2·t² + a1·t + a0 = 0. Returns false, leaving the outputs
// unwritten, when a2 = a1 = 0 or the discriminant is negative. In the linear
// case (a2 = 0) both outputs receive the root. Otherwise
// first = (-a1 - s) / 2 / a2 and second = (-a1 + s) / 2 / a2 with s the root
// of the discriminant: for a2 > 0 first is the smaller root, for a2 < 0 the
// larger.
bool solve_quadratic(float a2, float a1, float a0, float& first, float& second);

// The time interval [start, end], from time 0 on, in which the rectangles a
// and b (2·d floats each, at time 0) moving with the velocities va and vb
// intersect; start = end = kNever when they never do.
void moving_intersection_interval(const float* a, const float* b, const float* va, const float* vb,
                                  int d, float& start, float& end);

// The earliest time in [t0, t1] at which, in some dimension, the intervals of
// a and b cross or a bound of one meets the same-side bound of the other;
// kNever when there is none. t0 itself when the intervals cross at t0.
float bound_crossing_time(const float* a, const float* b, const float* va, const float* vb, int d,
                          float t0, float t1);

// The first time from 0 on at which the moving point q is at least as near to
// the moving point r as the moving point p is; 0 when it already is, kNever
// when the quadratic of the squared distances gives no such time. Reads the
// points in two dimensions (the lower bounds of dimensions 0 and 1); d locates
// the velocity half.
float nearer_point_time(MovingRect p, MovingRect q, MovingRect r, int d);

// `nearer_point_time` for the moving rectangle m in the place of q: m is
// reduced to the moving point of its face nearest to r's position along the
// dimension where r lies farthest outside, with r's own coordinates and
// velocities in the other dimensions. 0 when r lies inside m at time 0.
float nearer_rect_time(MovingRect p, MovingRect m, MovingRect r, int d);

// The squared MINDIST from the point q (its lower bounds) to m's rectangle at
// time 0; 0 when the point lies in the rectangle or on its border.
float mindist_key(MovingRect m, MovingRect q, UnusedArgument, int d);

// With [start, end] the intersection interval of a and b: end when they
// intersect now (start = 0), the time they stop; otherwise start, the time
// they begin (kNever when they never do).
float window_change_time(MovingRect a, MovingRect b, UnusedArgument, int d);

// With [start, end] the intersection interval of a and b: start when b's
// rectangle does not contain a's at time 0; otherwise the first bound crossing
// of the two within [start, end].
float containment_change_time(MovingRect a, MovingRect b, UnusedArgument, int d);

}  // namespace stsketch
