#include "geometry/rect_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "testing/output_capture.h"

namespace stsketch {

namespace {

TEST(RectMeasures, AreaAndMarginOfSmallRectangles) {
  const float rect[] = {1.0f, 3.0f, -1.0f, 2.0f, 0.0f, 0.5f};  // 2 × 3 × 0.5
  EXPECT_EQ(mbr_area(2, rect), 6.0f);
  EXPECT_EQ(mbr_margin(2, rect), 5.0f);  // the sum of the extents, no factor 2
  EXPECT_EQ(mbr_area(3, rect), 3.0f);
  EXPECT_EQ(mbr_margin(3, rect), 5.5f);
  EXPECT_EQ(mbr_area(0, rect), 1.0f);
  EXPECT_EQ(mbr_margin(0, rect), 0.0f);
}

TEST(PointInMbr, BoundaryIsInsideAndNanIsNot) {
  const float rect[] = {0.0f, 2.0f, 0.0f, 1.0f};
  struct Case {
    float x, y;
    bool inside;
  };
  const Case cases[] = {
      {1.0f, 0.5f, true},  {0.0f, 0.0f, true},   {2.0f, 1.0f, true},  {2.0f, 0.5f, true},
      {2.5f, 0.5f, false}, {1.0f, -0.1f, false}, {1.0f, 1.1f, false}, {NAN, 0.5f, false},
  };
  for (const Case& c : cases) {
    const float point[] = {c.x, c.y};
    EXPECT_EQ(point_in_mbr(point, rect, 2), c.inside) << c.x << ", " << c.y;
  }
  EXPECT_FALSE(value_in_range(NAN, 0.0f, 1.0f));
}

// Runs both forms of the intersection and checks they agree.
bool intersection_of(int d, const float* a, const float* b, std::vector<float>& out) {
  const std::unique_ptr<float[]> allocated = mbr_intersection(d, a, b);
  std::vector<float> buffer(2 * d, -7.0f);
  const bool met = mbr_intersection(d, a, b, buffer.data());
  EXPECT_EQ(met, allocated != nullptr);
  if (!met) {
    EXPECT_EQ(buffer, std::vector<float>(2 * d, -7.0f)) << "buffer written on a miss";
    return false;
  }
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
  EXPECT_EQ(mbr_overlap_area(2, a, b), 0.0f);
  EXPECT_EQ(mbr_overlap_area(2, b, a), 0.0f);
}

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
  mbr_union(2, a, a, b);
  EXPECT_EQ(std::vector<float>(a, a + 4), expected);
}

TEST(MbrOverlapArea, EachContainmentCase) {
  struct Case {
    float a_lo, a_hi, b_lo, b_hi, overlap;
  };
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
  std::mt19937 gen(11);
  std::uniform_int_distribution<int> coord(0, 12);
  auto random_rect = [&](float* r) {
    for (int i = 0; i < 3; ++i) {
      const int lo = coord(gen);
      const int hi = coord(gen);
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

SortRecord record(int axis, const float* bounds, const float* center) {
  return SortRecord{axis, bounds, center, 0};
}

TEST(BoundComparators, KeyAxisComesFromTheFirstRecord) {
  const float a[] = {1.0f, 5.0f, 3.0f, 4.0f};
  const float b[] = {2.0f, 3.0f, 0.0f, 9.0f};
  const SortRecord ra0 = record(0, a, nullptr);
  const SortRecord rb1 = record(1, b, nullptr);
  EXPECT_EQ(compare_lower_bound(&ra0, &rb1), -1);  // 1 vs 2 along x
  EXPECT_EQ(compare_lower_bound(&rb1, &ra0), -1);  // 0 vs 3 along y
  EXPECT_EQ(compare_upper_bound(&ra0, &rb1), 1);   // 5 vs 3 along x
  EXPECT_EQ(compare_upper_bound(&rb1, &ra0), 1);   // 9 vs 4 along y
  EXPECT_EQ(compare_lower_bound(&ra0, &ra0), 0);
}

TEST(BoundComparators, SortBothWays) {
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
  std::sort(records.begin(), records.end(), upper_bound_less);
  EXPECT_EQ(order(records), (std::vector<int>{2, 0, 3, 1}));
}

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
  EXPECT_EQ(compare_center_distance(&a, &b), 0);
  EXPECT_EQ(compare_center_distance(&b, &a), 0);

  const float inner[] = {-1.0f, 1.0f, 0.0f, 2.0f};  // centre (0, 1)
  const SortRecord c = record(2, inner, origin);
  EXPECT_EQ(compare_center_distance(&c, &a), -1);
  EXPECT_EQ(compare_center_distance(&a, &c), 1);
  EXPECT_TRUE(center_distance_less(c, a));
  // With d = 1 only x counts: 2761.5² against (1690 - 100)².
  const SortRecord a1 = record(1, near_rect, origin);
  EXPECT_EQ(compare_center_distance(&a1, &b), 1);
}

TEST(CompareMindist, OrdersBranchEntries) {
  BranchEntry list[] = {{0, 3.0f, 9.0f, 0}, {1, 1.0f, 2.0f, 0}, {2, 2.0f, 4.0f, 0}};
  EXPECT_EQ(compare_mindist(&list[0], &list[1]), 1);
  EXPECT_EQ(compare_mindist(&list[1], &list[0]), -1);
  EXPECT_EQ(compare_mindist(&list[2], &list[2]), 0);
  std::sort(std::begin(list), std::end(list), mindist_less);
  EXPECT_EQ(list[0].ref, 1);
  EXPECT_EQ(list[2].ref, 0);
}

TEST(PruneBrunchList, CutsAndLowersNearest) {
  struct Case {
    const char* name;
    std::vector<BranchEntry> list;  // (mindist, minmaxdist) pairs, sorted by mindist
    float nearest_before;
    float nearest_after;
    int visit;
  };
  auto e = [](float mindist, float minmaxdist) { return BranchEntry{0, mindist, minmaxdist, 0}; };
  const Case cases[] = {
      {"empty", {}, 7.0f, 7.0f, 0},
      {"one, lowered", {e(1.0f, 3.0f)}, 7.0f, 3.0f, 1},
      {"one, kept", {e(1.0f, 3.0f)}, 2.0f, 2.0f, 1},
      {"one, beyond nearest", {e(4.0f, 6.0f)}, 2.0f, 2.0f, 0},
      {"cut after the second",
       {e(1.0f, 3.0f), e(2.0f, 5.0f), e(4.0f, 6.0f), e(7.0f, 8.0f)},
       100.0f,
       3.0f,
       2},
      {"cut, then nearest stops earlier",
       {e(1.0f, 10.0f), e(5.0f, 6.0f), e(20.0f, 30.0f)},
       3.0f,
       3.0f,
       1},
      {"nothing to cut", {e(1.0f, 9.0f), e(2.0f, 8.0f), e(3.0f, 7.0f)}, 100.0f, 7.0f, 3},
  };
  for (const Case& c : cases) {
    float nearest = c.nearest_before;
    const std::vector<BranchEntry> before = c.list;
    EXPECT_EQ(pruneBrunchList(nearest, c.list.data(), static_cast<int>(c.list.size())), c.visit)
        << c.name;
    EXPECT_EQ(nearest, c.nearest_after) << c.name;
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(c.list[i].mindist, before[i].mindist);
      EXPECT_EQ(c.list[i].minmaxdist, before[i].minmaxdist);
    }
  }
}

TEST(PruneBrunchListDeathTest, UnsortedListEndsTheProcess) {
  // The second entry's MINMAXDIST 2 would cut at the first entry (MINDIST 5).
  const BranchEntry list[] = {{0, 5.0f, 20.0f, 0}, {1, 1.0f, 2.0f, 0}, {2, 9.0f, 10.0f, 0}};
  float nearest = 100.0f;
  EXPECT_EXIT(as_program([&] { pruneBrunchList(nearest, list, 3); }), testing::ExitedWithCode(1),
              "^Error in pruneBrunchList\n$");
}

TEST(MinDist, NearestCoordinatePerDimension) {
  const float rect[] = {1.0f, 3.0f, 2.0f, 4.0f};
  struct Case {
    float x, y, squared;
  };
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
  EXPECT_EQ(min_dist(point3, rect3, 3), 4.0f);
  EXPECT_EQ(min_dist(point3, rect3, 2), 0.0f);
}

TEST(DistanceFunctions, SquaresAreDoubleAndSumsSingle) {
  // Differences (176.96484375, 167.0078125). Double squares added to a float
  // sum give 59208.16796875; float squares, or a double sum rounded once,
  // give 59208.1640625.
  const float a[] = {199.76171875f, 193.5234375f};
  const float b[] = {22.796875f, 26.515625f};
  EXPECT_EQ(point_dist2(a, b, 2), 59208.16796875f);
  EXPECT_EQ(point_dist2(b, a, 2), 59208.16796875f);
  const float rect[] = {-5.0f, 22.796875f, 0.0f, 26.515625f};
  EXPECT_EQ(min_dist(a, rect, 2), 59208.16796875f);
  EXPECT_EQ(point_dist2(a, a, 2), 0.0f);
}

TEST(MinMaxDist, HandComputedCases) {
  struct Case {
    const char* name;
    float rect[4];
    float x, y, squared;
  };
  const Case cases[] = {
      // Nearest face y = 2, farthest point on it (4, 2); the face x = 0 gives 26.
      {"outside", {0.0f, 4.0f, 0.0f, 2.0f}, 1.0f, 5.0f, 18.0f},
      // Both bounds chosen are the lower ones: the squared half-diagonal.
      {"centre", {0.0f, 4.0f, 0.0f, 2.0f}, 2.0f, 1.0f, 5.0f},
      // A point exactly on a rounded mid_0 (8.75012016) is a little nearer
      // to one bound: the lower bound is both the nearer and the farther one.
      // Taking the upper bound as farther would give 1.06274414.
      {"on mid x, farther bound",
       {7.75f, 0x1.3801fap+3f, 0.0f, 7.25f},
       0x1.1800fcp+3f,
       7.5f,
       0x1.100fcp+0f},
      // Taking the upper bound as nearer would give 0.313216716.
      {"on mid x, nearer bound",
       {7.5f, 0x1.100bbep+3f, 0.0f, 0.5f},
       0x1.0005ep+3f,
       0.25f,
       0x1.40bc22p-2f},
      // Arithmetic as the distance functions: float(x²) rounding would give
      // 2933.048828125.
      {"rounding",
       {24.71875f, 202.1484375f, 37.0859375f, 48.19140625f},
       165.80078125f,
       77.234375f,
       2933.0478515625f},
  };
  for (const Case& c : cases) {
    const float point[] = {c.x, c.y};
    EXPECT_EQ(min_max_dist(point, c.rect), c.squared) << c.name;
  }
}

}  // namespace

}  // namespace stsketch
