/*
 * Writes a mapping, reads it back and probes it at the edges of its buckets, then feeds the reader
 * malformed files and compares its messages.
 */
#include "formats/time_buckets.h"

#include <gtest/gtest.h>

#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

TEST(TimeBuckets, ReadsBackAndMapsInstants) {
  ScratchDir scratch("time_buckets");
  const std::string path = scratch.path("s.st.time.tsv");
  // The origin lies before 1970, so the instants below are negative.
  const TimeBuckets hours{3600, -7200, 5};
  ASSERT_TRUE(write_time_buckets(path, hours));
  EXPECT_EQ(read_file(path), "bucket\t3600\norigin\t-7200\nlast\t5\n");
  TimeBuckets back;
  std::string message;
  ASSERT_TRUE(read_time_buckets(path, &back, &message)) << message;
  EXPECT_EQ(back.timestamp(-7200), 1);
  // The last second of bucket 1; the next one opens bucket 2.
  EXPECT_EQ(back.timestamp(-3601), 1);
  EXPECT_EQ(back.timestamp(-3600), 2);
  EXPECT_EQ(back.timestamp(-7201), 0);  // before the first bucket
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", ":0: expected the line bucket"},
      {"bucket\t60\norigin\t30\nlast\t2\n", ":3: expected a bucket"},
      {"bucket\t0\norigin\t0\nlast\t2\n", ":3: expected a bucket"},
      {"bucket\t60\norigin\t0\nlast\tx\n", ":3: expected \"last<TAB>integer\""},
      {"bucket\t60\norigin\t0\nlast\t2\nmore\n", ":4: nothing may follow"},
  };
  for (const auto& c : cases) {
    write_file(path, c.text);
    EXPECT_FALSE(read_time_buckets(path, &back, &message));
    EXPECT_EQ(message.rfind(path + c.message, 0), 0u) << c.text << " -> " << message;
  }
}

}  // namespace

}  // namespace stsketch
