/*
 * Pins the rectangle geometry and the sort comparators to values worked out by hand, chosen so
 * that floats hold the results exactly and equality can be asserted without a tolerance.
 * Intersections go through a helper that runs the allocating and the buffer form side by side, and
 * the overlap volume is also compared with an independent formula on random rectangles. The cases
 * on centre distances and on the last min_dist sum use inputs whose result changes with the
 * precision of the intermediate steps, because these keys decide ties in the tree.
 */
#include "geometry/rect_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "testing/reference_sort.h"

namespace stsketch {

namespace {

TEST(RectMeasures, AreaAndMarginOfSmallRectangles) {
  const float rect[] = {1.0f, 3.0f, -1.0f, 2.0f, 0.0f, 0.5f};  // 2 × 3 × 0.5
  EXPECT_EQ(mbr_area(2, rect), 6.0f);
  EXPECT_EQ(mbr_margin(2, rect), 5.0f);  // the sum of the extents, no factor 2
  EXPECT_EQ(mbr_area(3, rect), 3.0f);
  EXPECT_EQ(mbr_margin(3, rect), 5.5f);
  // With d = 0 the loops do not run, which leaves the empty product 1 and the empty sum 0.
  EXPECT_EQ(mbr_area(0, rect), 1.0f);
  EXPECT_EQ(mbr_margin(0, rect), 0.0f);
}

TEST(ValueInRange, BoundsAreInsideAndNanIsNot) {
  EXPECT_TRUE(value_in_range(0.0f, 0.0f, 1.0f));
  EXPECT_TRUE(value_in_range(1.0f, 0.0f, 1.0f));
  EXPECT_FALSE(value_in_range(1.5f, 0.0f, 1.0f));
  // Both comparisons with a NaN are false, so the conjunction is false as well.
  EXPECT_FALSE(value_in_range(NAN, 0.0f, 1.0f));
}

// Runs both forms of the intersection and checks they agree.
bool intersection_of(int d, const float* a, const float* b, std::vector<float>& out) {
  const std::unique_ptr<float[]> allocated = mbr_intersection(d, a, b);
  // The fill value is a sentinel: if the buffer form wrote even one bound before finding a miss,
  // the comparison below would show it.
  std::vector<float> buffer(2 * d, -7.0f);
  const bool met = mbr_intersection(d, a, b, buffer.data());
  EXPECT_EQ(met, allocated != nullptr);
  if (!met) {
    EXPECT_EQ(buffer, std::vector<float>(2 * d, -7.0f)) << "buffer written on a miss";
    return false;
  }
  // Reached on a hit alone, so after a miss the caller's vector keeps its previous contents.
  out.assign(allocated.get(), allocated.get() + 2 * d);
  EXPECT_EQ(buffer, out);
  return true;
}

TEST(MbrIntersection, SharedEdgeGivesZeroWidthAndNoOverlap) {
  const float a[] = {0.0f, 1.0f, 0.0f, 1.0f};
  const float b[] = {1.0f, 2.0f, 0.5f, 3.0f};
  std::vector<float> out;
  ASSERT_TRUE(intersection_of(2, a, b, out));
  EXPECT_EQ(out, (std::vector<float>{1.0f, 1.0f, 0.5f, 1.0f}));
  EXPECT_TRUE(mbr_intersects(2, a, b));
  // Along x the upper bound 1 of a lies in [1, 2], giving the factor 1 - 1 = 0. With the arguments
  // swapped the zero comes from the branch for the lower end instead.
  EXPECT_EQ(mbr_overlap_area(2, a, b), 0.0f);
  EXPECT_EQ(mbr_overlap_area(2, b, a), 0.0f);
}

// The first two dimensions meet and the third, [0, 1] against [1.5, 2], does not. The buffer form
// must therefore test all dimensions before it writes the first.
TEST(MbrIntersection, SeparatedInTheLastDimensionOnly) {
  const float a[] = {0.0f, 4.0f, 0.0f, 4.0f, 0.0f, 1.0f};
  const float b[] = {1.0f, 2.0f, 1.0f, 2.0f, 1.5f, 2.0f};
  std::vector<float> out;
  EXPECT_FALSE(intersection_of(3, a, b, out));
  EXPECT_FALSE(mbr_intersects(3, a, b));
  EXPECT_EQ(mbr_overlap_area(3, a, b), 0.0f);
  EXPECT_TRUE(intersection_of(2, a, b, out));  // the first two dimensions do meet
}

TEST(MbrIntersection, BufferMayBeAnInput) {
  float a[] = {0.0f, 3.0f, 1.0f, 5.0f};
  const float b[] = {2.0f, 4.0f, 0.0f, 2.0f};
  ASSERT_TRUE(mbr_intersection(2, a, b, a));
  EXPECT_EQ(std::vector<float>(a, a + 4), (std::vector<float>{2.0f, 3.0f, 1.0f, 2.0f}));
}

TEST(MbrUnion, BothFormsGiveTheBoundingBox) {
  float a[] = {0.0f, 3.0f, 1.0f, 5.0f};
  const float b[] = {2.0f, 4.0f, -1.0f, 2.0f};
  const std::vector<float> expected = {0.0f, 4.0f, -1.0f, 5.0f};
  std::unique_ptr<float[]> out;
  mbr_union(2, out, a, b);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::vector<float>(out.get(), out.get() + 4), expected);
  // Comes last because it overwrites a, which the allocating call above still needs as input.
  mbr_union(2, a, a, b);
  EXPECT_EQ(std::vector<float>(a, a + 4), expected);
}

TEST(MbrOverlapArea, EachContainmentCase) {
  struct Case {
    float a_lo, a_hi, b_lo, b_hi, overlap;
  };
  // The rows lead through the branches taken per dimension. For the third, a = [0, 2] and b = [1,
  // 4] give 2 - 1 = 1. The touching row does not reach the final else: 1 lies in [1, 4], so the
  // factor is 1 - 1 = 0.
  const Case cases[] = {
      {1.0f, 2.0f, 0.0f, 4.0f, 1.0f},  // a inside b
      {0.0f, 4.0f, 1.0f, 2.0f, 1.0f},  // b inside a
      {0.0f, 2.0f, 1.0f, 4.0f, 1.0f},  // a's upper end in b
      {3.0f, 6.0f, 1.0f, 4.0f, 1.0f},  // a's lower end in b
      {0.0f, 1.0f, 2.0f, 4.0f, 0.0f},  // apart
      {0.0f, 1.0f, 1.0f, 4.0f, 0.0f},  // touching
  };
  for (const Case& c : cases) {
    // The second dimension contributes a factor 3 (a = [0, 3] inside b = [-1, 5]).
    const float a[] = {c.a_lo, c.a_hi, 0.0f, 3.0f};
    const float b[] = {c.b_lo, c.b_hi, -1.0f, 5.0f};
    EXPECT_EQ(mbr_overlap_area(2, a, b), 3.0f * c.overlap) << c.a_lo << " " << c.a_hi;
    // An empty first dimension stays empty whatever the later ones give.
    const float a_swapped[] = {0.0f, 3.0f, c.a_lo, c.a_hi};
    const float b_swapped[] = {-1.0f, 5.0f, c.b_lo, c.b_hi};
    EXPECT_EQ(mbr_overlap_area(2, a_swapped, b_swapped), 3.0f * c.overlap);
  }
}

TEST(MbrOverlapArea, AgreesWithClippedExtentsOnRandomRectangles) {
  // A fixed seed repeats the same rectangles on each run. Whole coordinates from 0 to 12 make
  // shared edges and zero extents frequent, and keep volumes at or below 12³ = 1728, which a float
  // holds exactly.
  std::mt19937 gen(11);
  std::uniform_int_distribution<int> coord(0, 12);
  auto random_rect = [&](float* r) {
    for (int i = 0; i < 3; ++i) {
      const int lo = coord(gen);
      const int hi = coord(gen);
      // Ordering the two draws keeps lower <= upper, without which the clipped formula below need
      // not equal the overlap.
      r[2 * i] = static_cast<float>(std::min(lo, hi));
      r[2 * i + 1] = static_cast<float>(std::max(lo, hi));
    }
  };
  for (int round = 0; round < 2000; ++round) {
    float a[6];
    float b[6];
    random_rect(a);
    random_rect(b);
    float expected = 1.0f;
    for (int i = 0; i < 3; ++i) {
      expected *=
          std::max(0.0f, std::min(a[2 * i + 1], b[2 * i + 1]) - std::max(a[2 * i], b[2 * i]));
    }
    ASSERT_EQ(mbr_overlap_area(3, a, b), expected) << "round " << round;
  }
}

// The radius is small so that the tolerance can be resolved: floats near 1e-6 are about 1e-13
// apart, whereas just above 1 they are about 1.2e-7 apart and a difference of 1e-8 would vanish.
TEST(MbrOutsideCircle, ToleranceIsOneHundredMillionthInSquaredDistance) {
  // One dimension: the rectangle [x, x + 1] and the point 0 give MINDIST x².
  const float radius = 0.001f;
  struct Case {
    float x;
    bool outside;
  };
  const Case cases[] = {
      {0.001f, true},            // MINDIST equals radius²
      {0.000997496885f, true},   // MINDIST about 0.5e-8 below radius²
      {0.000989949564f, false},  // about 2e-8 below
      {0.0005f, false},          // well inside
      {0.002f, true},            // outside
  };
  const float point[] = {0.0f};
  for (const Case& c : cases) {
    const float rect[] = {c.x, c.x + 1.0f};
    EXPECT_EQ(mbr_outside_circle(1, rect, point, radius), c.outside) << c.x;
  }
  // MINDIST 3 from the nearest corner (1, 1, 1): radius² - 1.
  const float cube[] = {1.0f, 2.0f, 1.0f, 2.0f, 1.0f, 2.0f};
  const float origin[] = {0.0f, 0.0f, 0.0f};
  EXPECT_FALSE(mbr_outside_circle(3, cube, origin, 2.0f));
}

// The first field is the axis for the bound comparators, which get 0 or 1 here, and the number of
// dimensions for the centre distance, which gets 1 or 2. The bound comparisons need no centre and
// pass null.
SortRecord record(int axis, const float* bounds, const float* center) {
  return SortRecord{axis, bounds, center, 0};
}

TEST(BoundComparators, KeyAxisComesFromTheFirstRecord) {
  const float a[] = {1.0f, 5.0f, 3.0f, 4.0f};
  const float b[] = {2.0f, 3.0f, 0.0f, 9.0f};
  const SortRecord ra0 = record(0, a, nullptr);
  const SortRecord rb1 = record(1, b, nullptr);
  // Records with different axes compare as -1 both ways round, so one sort must use the same axis
  // in all its records.
  EXPECT_EQ(compare_lower_bound(&ra0, &rb1), -1);  // 1 vs 2 along x
  EXPECT_EQ(compare_lower_bound(&rb1, &ra0), -1);  // 0 vs 3 along y
  EXPECT_EQ(compare_upper_bound(&ra0, &rb1), 1);   // 5 vs 3 along x
  EXPECT_EQ(compare_upper_bound(&rb1, &ra0), 1);   // 9 vs 4 along y
  EXPECT_EQ(compare_lower_bound(&ra0, &ra0), 0);
}

TEST(BoundComparators, SortBothWays) {
  // Along x the lower bounds 3, 1, 2, 0 and the upper bounds 4, 9, 2, 5 are distinct, since
  // neither std::qsort nor std::sort promises to keep equal elements in order.
  const float rects[][4] = {{3, 4, 0, 1}, {1, 9, 0, 1}, {2, 2, 0, 1}, {0, 5, 0, 1}};
  std::vector<SortRecord> records;
  for (int i = 0; i < 4; ++i) records.push_back(SortRecord{0, rects[i], nullptr, i});
  auto order = [](const std::vector<SortRecord>& rs) {
    std::vector<int> out;
    for (const SortRecord& r : rs) out.push_back(r.index);
    return out;
  };
  std::qsort(records.data(), records.size(), sizeof(SortRecord), compare_lower_bound);
  EXPECT_EQ(order(records), (std::vector<int>{3, 1, 2, 0}));
  std::sort(records.begin(), records.end(), [](const SortRecord& a, const SortRecord& b) {
    return compare_upper_bound(&a, &b) < 0;
  });
  EXPECT_EQ(order(records), (std::vector<int>{2, 0, 3, 1}));
}

// The square 7625882.25 rounds to 7625882 and 10331403.0625 to 10331403. Their sum 17957285 lies
// midway between two floats, which are 2 apart above 2^24, and the tie goes to the even
// significand, 17957284.
TEST(CompareCenterDistance, KeysAreSinglePrecisionThroughout) {
  // Centre (2761.5, 3214.25): the float squares sum to 17957284; with double
  // squares the sum would round to 17957286, exactly 17957285.3125.
  const float near_rect[] = {2761.0f, 2762.0f, 3214.0f, 3214.5f};
  const float origin[] = {0.0f, 0.0f};
  // Centre (1690, 4028) around its own reference point (100, 100): exactly
  // 1590² + 3928² = 17957284.
  const float far_rect[] = {1689.0f, 1691.0f, 4027.0f, 4029.0f};
  const float shifted[] = {100.0f, 100.0f};
  const SortRecord a = record(2, near_rect, origin);
  const SortRecord b = record(2, far_rect, shifted);
  // Squares taken in double would compare 17957286 with 17957284 and give 1 instead of a tie.
  EXPECT_EQ(compare_center_distance(&a, &b), 0);
  EXPECT_EQ(compare_center_distance(&b, &a), 0);

  const float inner[] = {-1.0f, 1.0f, 0.0f, 2.0f};  // centre (0, 1)
  const SortRecord c = record(2, inner, origin);
  EXPECT_EQ(compare_center_distance(&c, &a), -1);
  EXPECT_EQ(compare_center_distance(&a, &c), 1);
  // The tree's own key (forced reinsertion) orders them alike.
  EXPECT_EQ(center_distance_key(near_rect, origin, 2), center_distance_key(far_rect, shifted, 2));
  EXPECT_LT(center_distance_key(inner, origin, 2), center_distance_key(near_rect, origin, 2));
  // With d = 1 only x counts: 2761.5² against (1690 - 100)².
  const SortRecord a1 = record(1, near_rect, origin);
  // b itself carries 2 dimensions. The expected 1 comes from 7625882 against 1590² = 2528100, so
  // the first record's count applies to both; with y counted for b the sign would be -1.
  EXPECT_EQ(compare_center_distance(&a1, &b), 1);
}

TEST(MinDist, NearestCoordinatePerDimension) {
  const float rect[] = {1.0f, 3.0f, 2.0f, 4.0f};
  struct Case {
    float x, y, squared;
  };
  // A point outside in both dimensions is measured to a corner: (-2, 8) goes to (1, 4), giving 3²
  // + 4² = 25.
  const Case cases[] = {
      {2.0f, 3.0f, 0.0f}, {1.0f, 4.0f, 0.0f},   {3.0f, 2.5f, 0.0f},  // inside and boundary
      {0.0f, 3.0f, 1.0f}, {5.0f, 3.0f, 4.0f},   {2.0f, 0.0f, 4.0f},
      {2.0f, 7.0f, 9.0f}, {-2.0f, 8.0f, 25.0f}, {6.0f, -1.0f, 18.0f},
  };
  for (const Case& c : cases) {
    const float point[] = {c.x, c.y};
    EXPECT_EQ(min_dist(point, rect, 2), c.squared) << c.x << ", " << c.y;
  }
  const float point3[] = {2.0f, 3.0f, 10.0f};
  const float rect3[] = {1.0f, 3.0f, 2.0f, 4.0f, 0.0f, 8.0f};
  // The third dimension adds (10 - 8)² = 4; with d = 2 it is not read.
  EXPECT_EQ(min_dist(point3, rect3, 3), 4.0f);
  EXPECT_EQ(min_dist(point3, rect3, 2), 0.0f);
}

// The first square, about 31316.55592, is rounded up to 31316.556640625 when stored in the float
// sum. Adding the second in double, about 27891.609436, gives 59208.166077, just above the
// midpoint 59208.166015625 of the two neighbouring floats, so it rounds up. A float second square,
// 27891.609375, would hit that midpoint exactly and go to the even neighbour below.
TEST(MinDist, SquaresAreDoubleAndSumsSingle) {
  // Differences (176.96484375, 167.0078125). Double squares added to a float
  // sum give 59208.16796875; float squares, or a double sum rounded once,
  // give 59208.1640625.
  const float a[] = {199.76171875f, 193.5234375f};
  const float rect[] = {-5.0f, 22.796875f, 0.0f, 26.515625f};
  EXPECT_EQ(min_dist(a, rect, 2), 59208.16796875f);
}

}  // namespace

}  // namespace stsketch
