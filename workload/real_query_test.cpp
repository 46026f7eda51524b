/*
 * Checks the translation of a longitude/latitude rectangle and a time range into universe bounds
 * and bucket numbers. A box is parsed into a query, its from and to are set as text, and
 * map_real_query fills a UniverseQuery or refuses with a message. One test follows accepted
 * queries through to the command-line options, the other covers malformed boxes and unusable
 * times.
 */
#include "workload/real_query.h"

#include <gtest/gtest.h>

namespace stsketch {

namespace {

// Degrees of longitude and latitude kept in aspect: 20 degrees become 10000.
UniverseMapping degrees() {
  // The wider side sets the scale: 10000 / 20 gives 500 units per degree, so longitude -5.5 maps
  // to (-5.5 + 10) * 500 = 2250.
  UniverseMapping mapping = UniverseMapping::keep_aspect({-10.0, 40.0}, {10.0, 50.0}, 10000.0);
  mapping.crs = "EPSG:4326";
  return mapping;
}

// The rectangle lands where locate puts positions at its corners; instants
// fall into the stream's buckets, the last one included.
TEST(RealQuery, MapsAsLocateMapsPositions) {
  RealQuery query;
  ASSERT_TRUE(parse_bbox("-5.5,41,0.25,42.5", &query));
  query.from = "2024-03-01T10:00:00Z";
  query.to = "2024-03-01T11:59:59Z";
  const TimeBuckets hours{3600, 1709280000, 12};  // 2024-03-01T08:00Z
  const UniverseMapping mapping = degrees();
  UniverseQuery out;
  std::string message;
  ASSERT_TRUE(map_real_query(query, mapping, &hours, nullptr, &out, &message)) << message;
  EXPECT_EQ(out.bounds[0], mapping.map(0, -5.5f));
  EXPECT_EQ(out.bounds[1], mapping.map(0, 0.25f));
  EXPECT_EQ(out.bounds[2], mapping.map(1, 41.0f));
  EXPECT_EQ(out.bounds[3], mapping.map(1, 42.5f));
  // Buckets count from 1: 10:00 is two whole hours after 08:00, hence 3, and 11:59:59 is still in
  // the fourth hour.
  EXPECT_EQ(out.interval[0], 3.0f);
  EXPECT_EQ(out.interval[1], 4.0f);
  EXPECT_TRUE(out.warnings.empty());
  EXPECT_EQ(universe_query_options(out),
            "--x-low 2250 --x-high 5125 --y-low 500 --y-high 1250 --from 3 --to 4");

  // Integer timestamps without buckets; a rectangle off the regions and an
  // interval from before the first bucket are warned.
  query.from = "0";
  query.to = "7";
  // Both axes miss this extent, as the rectangle starts at x 2250 and y 500. The start 0 is raised
  // to 1.
  const float extent[4] = {0.0f, 100.0f, 0.0f, 100.0f};
  ASSERT_TRUE(map_real_query(query, mapping, nullptr, extent, &out, &message)) << message;
  EXPECT_EQ(out.interval[0], 1.0f);
  EXPECT_EQ(out.interval[1], 7.0f);
  // Must stop the test on a mismatch, since the next lines index both warnings.
  ASSERT_EQ(out.warnings.size(), 2u);
  EXPECT_NE(out.warnings[0].find("outside the data's extent"), std::string::npos);
  EXPECT_NE(out.warnings[1].find("before the first bucket"), std::string::npos);
}

TEST(RealQuery, RefusesWhatCannotBeMapped) {
  RealQuery query;
  // In turn: too few numbers, too many, west edge 3 beyond east edge 1, not finite, not numeric,
  // empty.
  for (const char* bad : {"1,2,3", "1,2,3,4,5", "3,0,1,1", "0,0,nan,1", "a,b,c,d", ""}) {
    EXPECT_FALSE(parse_bbox(bad, &query)) << bad;
  }
  ASSERT_TRUE(parse_bbox("0,40,1,41", &query));
  const TimeBuckets hours{3600, 1709280000, 12};
  const struct {
    const char* from;
    const char* to;
    const char* crs;
    bool buckets;
    const char* message;
  } cases[] = {
      {"2024-03-01", "yesterday", "", true, "--to: 'yesterday' is neither epoch seconds"},
      {"2024-03-01", "2024-03-02", "", false, "--from: '2024-03-01' is not a timestamp"},
      {"2024-02-01", "2024-02-02", "", true, "--to: '2024-02-02' ends before the first bucket"},
      {"5", "3", "", false, "--from: must not come after --to"},
  };
  for (const auto& c : cases) {
    query.from = c.from;
    query.to = c.to;
    query.crs = c.crs;
    UniverseQuery out;
    std::string message;
    EXPECT_FALSE(
        map_real_query(query, degrees(), c.buckets ? &hours : nullptr, nullptr, &out, &message));
    // rfind from position 0 matches only a prefix, so the text after it may vary.
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
  }
}

}  // namespace

}  // namespace stsketch
