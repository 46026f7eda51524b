/*
 * Checks the moving-rectangle geometry against answers that can be worked out by hand. Small
 * builders lay out two-dimensional rectangles and points as eight floats, bounds first and
 * velocities after them, and the table-driven tests feed those to the routines and compare the
 * floats exactly. One test takes another path: it draws random rigid motions and compares the
 * computed interval with a direct overlap test at sampled times. The tables therefore pin down
 * edge cases such as touching, rest and equal speeds, while the sampling covers combinations
 * nobody listed.
 */
#include "geometry/moving_rect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace stsketch {

namespace {

// A two-dimensional moving rectangle: bounds at time 0, then their velocities.
std::vector<float> moving(float x_lo, float x_hi, float y_lo, float y_hi, float vx_lo, float vx_hi,
                          float vy_lo, float vy_hi) {
  return {x_lo, x_hi, y_lo, y_hi, vx_lo, vx_hi, vy_lo, vy_hi};
}

// A two-dimensional rectangle moving rigidly with velocity (vx, vy).
std::vector<float> rigid(float x_lo, float x_hi, float y_lo, float y_hi, float vx, float vy) {
  return moving(x_lo, x_hi, y_lo, y_hi, vx, vx, vy, vy);
}

// A two-dimensional moving point.
std::vector<float> point(float x, float y, float vx, float vy) { return rigid(x, x, y, y, vx, vy); }

struct Interval {
  float start;
  float end;
};

// Splits the eight floats at element 4, which is 2·d for d = 2, so the velocity half is passed
// separately. The outputs start at -1, a time no valid answer can have since intervals begin at 0
// or later, so an output left unwritten shows up in the comparison.
Interval interval_of(const std::vector<float>& a, const std::vector<float>& b) {
  Interval result{-1.0f, -1.0f};
  moving_intersection_interval(a.data(), b.data(), a.data() + 4, b.data() + 4, 2, result.start,
                               result.end);
  return result;
}

TEST(IntervalPredicates, ClosedEndsAndStrictCrossing) {
  EXPECT_TRUE(value_between(1.0f, 1.0f, 2.0f));
  EXPECT_TRUE(value_between(2.0f, 1.0f, 2.0f));
  EXPECT_FALSE(value_between(0.5f, 1.0f, 2.0f));
  // The tested value equals kNoCrossing: a crossing time that does not exist falls below a range
  // starting at 0 and is rejected by the same test as a real time.
  EXPECT_FALSE(value_between(-1.0e20f, 0.0f, 2.0f));

  EXPECT_TRUE(intervals_overlap(0.0f, 1.0f, 1.0f, 2.0f));  // touching
  EXPECT_TRUE(intervals_overlap(0.0f, 4.0f, 1.0f, 2.0f));  // containing
  EXPECT_FALSE(intervals_overlap(0.0f, 1.0f, 1.5f, 2.0f));

  EXPECT_TRUE(intervals_cross(0.0f, 2.0f, 1.0f, 3.0f));
  EXPECT_TRUE(intervals_cross(1.0f, 3.0f, 0.0f, 2.0f));
  EXPECT_TRUE(intervals_cross(0.0f, 1.0f, 1.0f, 3.0f));   // touching from the left
  EXPECT_FALSE(intervals_cross(0.0f, 4.0f, 1.0f, 2.0f));  // one inside the other
  EXPECT_FALSE(intervals_cross(0.0f, 2.0f, 0.0f, 3.0f));  // same lower bound
  EXPECT_FALSE(intervals_cross(0.0f, 1.0f, 2.0f, 3.0f));  // apart

  const float outer[] = {0.0f, 4.0f, 0.0f, 4.0f};
  const float touching[] = {0.0f, 1.0f, 3.0f, 4.0f};
  const float sticking_out[] = {1.0f, 2.0f, 3.0f, 4.5f};
  EXPECT_TRUE(mbr_contains(outer, touching, 2));
  EXPECT_FALSE(mbr_contains(outer, sticking_out, 2));
  EXPECT_FALSE(mbr_contains(touching, outer, 2));
}

TEST(SolveQuadratic, RootsAndTheirOrder) {
  struct Case {
    float a2, a1, a0;
    bool solved;
    float first, second;
  };
  // Traced for -t² + 3t - 2: the discriminant is 9 - 8 = 1, so first = (-3 - 1) / 2 / -1 = 2 and
  // second = (-3 + 1) / 2 / -1 = 1, the larger root first. The row with 1, -4, 4 has discriminant
  // 0 and still counts as solved, with the double root 2 in both outputs.
  const Case cases[] = {
      {0.0f, 0.0f, 0.0f, false, 0.0f, 0.0f},  {0.0f, 0.0f, 5.0f, false, 0.0f, 0.0f},
      {0.0f, 0.0f, -3.0f, false, 0.0f, 0.0f}, {0.0f, 2.0f, -4.0f, true, 2.0f, 2.0f},
      {1.0f, 0.0f, 1.0f, false, 0.0f, 0.0f},  {1.0f, -3.0f, 2.0f, true, 1.0f, 2.0f},
      {-1.0f, 3.0f, -2.0f, true, 2.0f, 1.0f}, {1.0f, -4.0f, 4.0f, true, 2.0f, 2.0f},
  };
  for (const Case& c : cases) {
    // 99 is no root of the cases, so finding it afterwards proves that a false return left both
    // outputs untouched.
    float first = 99.0f;
    float second = 99.0f;
    EXPECT_EQ(solve_quadratic(c.a2, c.a1, c.a0, first, second), c.solved)
        << c.a2 << " " << c.a1 << " " << c.a0;
    EXPECT_EQ(first, c.solved ? c.first : 99.0f);
    EXPECT_EQ(second, c.solved ? c.second : 99.0f);
  }
}

TEST(MovingIntersectionInterval, Cases) {
  const std::vector<float> unit = rigid(0, 1, 0, 1, 0, 0);
  struct Case {
    const char* name;
    std::vector<float> b;
    float start, end;
  };
  // For "passing in x", b's lower bound 3 - t reaches 1 at time 2 and its upper bound 4 - t
  // reaches 0 at time 4. "both dimensions" intersects the x window [2, 4] with the y window [3, 5]
  // and gets [3, 4]; in "windows apart" the y window is [5, 7], which shares no time with [2, 4].
  // In "growing towards" the upper bound stays at 4, so the contact never ends.
  const Case cases[] = {
      {"at rest, apart", rigid(3, 4, 0, 1, 0, 0), kNever, kNever},
      {"at rest, overlapping", rigid(0.5f, 2, 0.5f, 2, 0, 0), 0.0f, kNever},
      {"passing in x", rigid(3, 4, 0, 1, -1, 0), 2.0f, 4.0f},
      {"moving away", rigid(3, 4, 0, 1, 1, 0), kNever, kNever},
      {"touching, moving in", rigid(1, 2, 0, 1, -1, 0), 0.0f, 2.0f},
      {"touching, moving out", rigid(1, 2, 0, 1, 1, 0), 0.0f, 0.0f},
      {"overlapping, leaving", rigid(0.5f, 1.5f, 0, 1, 0.5f, 0), 0.0f, 1.0f},
      {"both dimensions", rigid(3, 4, 4, 5, -1, -1), 3.0f, 4.0f},
      {"windows apart", rigid(3, 4, 6, 7, -1, -1), kNever, kNever},
      {"growing towards", moving(3, 4, 0, 1, -1, 0, 0, 0), 2.0f, kNever},
  };
  for (const Case& c : cases) {
    const Interval got = interval_of(unit, c.b);
    EXPECT_EQ(got.start, c.start) << c.name;
    EXPECT_EQ(got.end, c.end) << c.name;
  }
}

// For rectangles that move rigidly (both bounds of a dimension alike), the
// interval must agree with testing the two rectangles at sampled times.
TEST(MovingIntersectionInterval, AgreesWithSamplingForRigidMotion) {
  // The fixed seed repeats the same sequence of pairs from run to run, so a round number in a
  // failure message can be found again.
  std::mt19937 gen(5);
  std::uniform_int_distribution<int> coord(0, 20);
  std::uniform_int_distribution<int> width(0, 6);
  std::uniform_int_distribution<int> speed(-8, 8);  // in quarters
  auto random_rigid = [&] {
    std::vector<float> r(8);
    for (int i = 0; i < 2; ++i) {
      r[2 * i] = static_cast<float>(coord(gen));
      // Width 0 is allowed, so rectangles degenerated to a segment or a point are drawn too.
      r[2 * i + 1] = r[2 * i] + static_cast<float>(width(gen));
      // Quarters are exact in binary floating point, so the inputs carry no rounding. Giving both
      // bounds one speed keeps lower <= upper at all times.
      r[4 + 2 * i] = r[4 + 2 * i + 1] = static_cast<float>(speed(gen)) / 4.0f;
    }
    return r;
  };
  // The reference answer: it evaluates the four bounds at t in double precision and calls the
  // rectangles apart only on a strict gap, so touching counts as meeting, as in the closed
  // intervals under test.
  auto meet_at = [](const std::vector<float>& a, const std::vector<float>& b, double t) {
    for (int i = 0; i < 2; ++i) {
      const double a_lo = a[2 * i] + a[4 + 2 * i] * t;
      const double a_hi = a[2 * i + 1] + a[4 + 2 * i + 1] * t;
      const double b_lo = b[2 * i] + b[4 + 2 * i] * t;
      const double b_hi = b[2 * i + 1] + b[4 + 2 * i + 1] * t;
      if (a_lo > b_hi || b_lo > a_hi) return false;
    }
    return true;
  };
  const double margin = 1e-3;
  int met = 0;
  for (int round = 0; round < 500; ++round) {
    const std::vector<float> a = random_rigid();
    const std::vector<float> b = random_rigid();
    const Interval got = interval_of(a, b);
    ASSERT_LE(got.start, got.end) << "round " << round;
    // A pair that never meets has start = end = kNever; it passes the ordering check above, and
    // each sample below then expects no overlap.
    if (got.start != kNever) ++met;
    for (int step = 0; step <= 2000; ++step) {
      const double t = step * 0.05;
      // Next to an end of the interval, single-precision rounding of the crossing time may put the
      // sample on the wrong side, so those samples are left out.
      if (std::abs(t - got.start) < margin || std::abs(t - got.end) < margin) continue;
      const bool inside = got.start <= t && t <= got.end;
      ASSERT_EQ(meet_at(a, b, t), inside) << "round " << round << " t " << t << " interval ["
                                          << got.start << ", " << got.end << "]";
    }
  }
  EXPECT_GT(met, 100);  // the sample holds enough meeting pairs to mean something
}

TEST(BoundCrossingTime, EarliestBoundMeetingInTheWindow) {
  struct Case {
    const char* name;
    float a[2], b[2], va[2], vb[2];
    float t0, t1, time;
  };
  // One-dimensional cases. In "upper bounds meet", b's upper bound 2 + t reaches 4 at time 2,
  // while the lower bounds 0 and 1 + t only drift apart; a window ending at 1 therefore yields
  // kNever. In "lower bounds meet first", 1 - t reaches 0 at time 1, before the upper bounds meet
  // at 2.
  const Case cases[] = {
      {"crossing at t0", {0, 2}, {1, 3}, {0, 0}, {0, 0}, 0.5f, 9.0f, 0.5f},
      {"upper bounds meet", {0, 4}, {1, 2}, {0, 0}, {1, 1}, 0.0f, 10.0f, 2.0f},
      {"upper bounds meet after the window", {0, 4}, {1, 2}, {0, 0}, {1, 1}, 0.0f, 1.0f, kNever},
      {"lower bounds meet first", {0, 4}, {1, 2}, {0, 0}, {-1, 1}, 0.0f, 10.0f, 1.0f},
      {"at rest", {0, 4}, {1, 2}, {0, 0}, {0, 0}, 0.0f, 10.0f, kNever},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bound_crossing_time(c.a, c.b, c.va, c.vb, 1, c.t0, c.t1), c.time) << c.name;
  }
  // The earliest over the dimensions.
  const float a[] = {0, 4, 0, 4};
  const float b[] = {1, 2, 1, 2};
  const float va[] = {0, 0, 0, 0};
  const float vb[] = {1, 1, 2, 2};
  // Dimension 0 gives 2 + t = 4 at time 2, dimension 1 gives 2 + 2t = 4 at time 1, and the smaller
  // one must win although it comes second.
  EXPECT_EQ(bound_crossing_time(a, b, va, vb, 2, 0.0f, 10.0f), 1.0f);
}

TEST(WindowChangeTime, StartWhenApartEndWhenMeeting) {
  const std::vector<float> unit = rigid(0, 1, 0, 1, 0, 0);
  // The temporary vector lives until the end of the full expression, so its data pointer stays
  // valid during the call. The empty braces fill the argument that is never read.
  EXPECT_EQ(window_change_time(unit.data(), rigid(3, 4, 0, 1, -1, 0).data(), {}, 2), 2.0f);
  EXPECT_EQ(window_change_time(unit.data(), rigid(0.5f, 1.5f, 0, 1, 0.5f, 0).data(), {}, 2), 1.0f);
  // kNever arises here as the end of a contact that does not stop; in the next check it is the
  // start of one that does not begin.
  EXPECT_EQ(window_change_time(unit.data(), rigid(0.5f, 1.5f, 0, 1, 0, 0).data(), {}, 2), kNever);
  EXPECT_EQ(window_change_time(unit.data(), rigid(3, 4, 0, 1, 1, 0).data(), {}, 2), kNever);
}

TEST(ContainmentChangeTime, StartUnlessContainedThenFirstBoundCrossing) {
  // The box is passed as the second rectangle, the container. In the contained, moving case the
  // intersection itself lasts until 2 + t = 10, time 8, so the expected 7 tells the bound crossing
  // apart from the end of the interval.
  const std::vector<float> box = rigid(0, 10, 0, 10, 0, 0);
  // Not contained: when they begin to meet.
  EXPECT_EQ(containment_change_time(rigid(12, 13, 2, 3, -1, 0).data(), box.data(), {}, 2), 2.0f);
  // Contained: a's upper x bound reaches the box's at 7.
  EXPECT_EQ(containment_change_time(rigid(2, 3, 2, 3, 1, 0).data(), box.data(), {}, 2), 7.0f);
  // Contained and at rest: never.
  EXPECT_EQ(containment_change_time(rigid(2, 3, 2, 3, 0, 0).data(), box.data(), {}, 2), kNever);
}

TEST(NearerPointTime, Cases) {
  struct Case {
    const char* name;
    std::vector<float> p, q, r;
    float time;
  };
  // "p moves away" solves (1 + t)² = 9, giving 2; the moving r in the row after next leaves the
  // same relative motion. With equal speeds the t² terms cancel: 4 + t² = 25 - 10t + t² gives 2.1,
  // and when q leaves, the root is -2.1, before time 0, hence kNever.
  const Case cases[] = {
      {"equal distance now", point(3, 4, 1, 0), point(5, 0, 0, 1), point(0, 0, 0, 0), 0.0f},
      {"nearer now", point(3, 4, 0, 0), point(1, 0, 5, 5), point(0, 0, 0, 0), 0.0f},
      {"p moves away", point(1, 0, 1, 0), point(3, 0, 0, 0), point(0, 0, 0, 0), 2.0f},
      {"relative to a moving r", point(1, 0, 2, 0), point(3, 0, 1, 0), point(0, 0, 1, 0), 2.0f},
      {"equal speeds", point(2, 0, 0, 1), point(5, 0, -1, 0), point(0, 0, 0, 0), 2.1f},
      {"equal speeds, q leaves", point(2, 0, 0, 1), point(5, 0, 1, 0), point(0, 0, 0, 0), kNever},
      {"all at rest", point(2, 0, 0, 0), point(5, 0, 0, 0), point(0, 0, 0, 0), kNever},
      // q is nearer from 5 to 15: the answer is when it first becomes nearer.
      {"q passes by", point(5, 0, 0, 0), point(10, 0, -1, 0), point(0, 0, 0, 0), 5.0f},
      {"r follows p away", point(5, 0, 0, 0), point(10, 0, -1, 0), point(0, 0, -1, 0), 5.0f},
      // Equal speeds: the leading coefficient is 0, one root at 3.75.
      {"linear", point(5, 0, 0, 1), point(10, 0, -1, 0), point(0, 0, 0, 0), 3.75f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nearer_point_time(c.p.data(), c.q.data(), c.r.data(), 2), c.time) << c.name;
  }
}

TEST(NearerRectTime, ReducesToTheNearestFace) {
  const std::vector<float> origin = point(0, 0, 0, 0);
  struct Case {
    const char* name;
    std::vector<float> p, m;
    float time;
  };
  // r rests at the origin, so the times follow from distances along one axis. "x face, r below"
  // solves 1 + t = 4. In "x face, r above" the upper bound stands at -4 + t, so 2 + 2t = 4 - t
  // gives 2/3.
  const Case cases[] = {
      {"r inside, fast m", point(1, 0, 0, 0), rigid(-1, 1, -1, 1, 9, -7), 0.0f},
      {"x face, r below", point(1, 0, 1, 0), rigid(4, 6, -1, 1, 0, 0), 3.0f},
      // y is the farthest dimension; x takes r's coordinate and velocity, not m's.
      {"y face", point(3, 0, 1, 0), rigid(-1, 1, 5, 7, 3, 0), 2.0f},
      // r above m in x: the upper bound and its own velocity.
      {"x face, r above", point(2, 0, 2, 0), moving(-6, -4, -1, 2, 0, 1, 0, 0), 2.0f / 3.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nearer_rect_time(c.p.data(), c.m.data(), origin.data(), 2), c.time) << c.name;
  }
}

TEST(MindistKey, SquaredDistanceFromTheLowerBoundsOfQ) {
  const std::vector<float> m = rigid(0, 2, 0, 2, 5, 5);
  // The upper bounds of q are not the point: only the lower ones are read.
  const std::vector<float> on_border = moving(2, 50, 1, 50, 0, 0, 0, 0);
  // The point is (5, 6), so the distance to the corner (2, 2) is 3² + 4² = 25. The velocity of m
  // plays no part, as the key describes time 0.
  const std::vector<float> outside = moving(5, -50, 6, -50, 0, 0, 0, 0);
  // Going through the pointer type also makes the compiler check that the function fits the common
  // key signature.
  const MovingKeyFunction key = mindist_key;
  EXPECT_EQ(key(m.data(), on_border.data(), {}, 2), 0.0f);
  EXPECT_EQ(key(m.data(), outside.data(), {}, 2), 25.0f);
}

}  // namespace

}  // namespace stsketch
