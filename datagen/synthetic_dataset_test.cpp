/*
 * Checks generated regions by their properties rather than by fixed values, and checks that a
 * written file matches the regions that the same seed gives in memory.
 */
#include "datagen/synthetic_dataset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/random_source.h"
#include "formats/region_file.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

TEST(SyntheticDataset, WellFormedClusteredRegionsInTheUniverse) {
  seed_random(2024);
  const auto regions = synthetic_regions(3000, 10000.0f);
  ASSERT_EQ(regions.size(), 3000u);
  float smallest = 1e9f;
  float largest = 0.0f;
  for (const auto& r : regions) {
    ASSERT_LE(0.0f, r[0]);
    ASSERT_LT(r[0], r[1]);
    ASSERT_LE(r[1], 10000.0f);
    ASSERT_LE(0.0f, r[2]);
    ASSERT_LT(r[2], r[3]);
    ASSERT_LE(r[3], 10000.0f);
    // With side 10000 the size runs from 10 to 300 and the longer side is at most about 1.41 times
    // that, so before clipping extents lie between 10 and about 424.
    const float extent = std::max(r[1] - r[0], r[3] - r[2]);
    smallest = std::min(smallest, extent);
    largest = std::max(largest, extent);
  }
  // Sizes spread over an order of magnitude or more.
  EXPECT_GT(largest / smallest, 10.0f);
  // Clustered: many regions overlap another one.
  int overlapping = 0;
  for (std::size_t i = 0; i < 300; ++i) {
    for (std::size_t j = 0; j < regions.size(); ++j) {
      const auto& a = regions[i];
      const auto& b = regions[j];
      // The comparisons are closed, so touching rectangles count as overlapping. The break counts
      // each of the 300 regions at most once.
      if (i != j && a[0] <= b[1] && b[0] <= a[1] && a[2] <= b[3] && b[2] <= a[3]) {
        ++overlapping;
        break;
      }
    }
  }
  EXPECT_GT(overlapping, 100);
}

TEST(SyntheticDataset, SameSeedSameFile) {
  const ScratchDir dir("synthetic_dataset");
  const std::string path = dir.path("regions.txt");
  seed_random(5);
  generate_synthetic_dataset({path, 200, 10000.0f});
  // Generating the file advanced the random source; seeding again replays the same draws.
  seed_random(5);
  const auto regions = synthetic_regions(200, 10000.0f);
  RegionFileReader reader(path, 2, true);
  int id;
  float b[4];
  for (const auto& r : regions) {
    ASSERT_EQ(reader.next(&id, b), RegionFileReader::Status::kRecord) << reader.message();
    // The file holds six decimals; the values agree to that precision.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(b[k], r[k], 1e-3f);
  }
  // Reaching the end here shows that the file holds no more than the 200 regions.
  EXPECT_EQ(reader.next(&id, b), RegionFileReader::Status::kEnd);
}

}  // namespace

}  // namespace stsketch
