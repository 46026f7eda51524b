/*
 * Checks the region file writer and reader against printf and against each other: the exact bytes
 * of both spacings, the tolerance of white space, the message for each kind of bad line, and tiny,
 * unordered or missing input. A shared fixture gives the tests a scratch directory, where a writer
 * or a literal text makes the file that is then examined. Bounds go as lower and upper per
 * dimension, so a record of d dimensions takes 2 * d floats, and the buffers handed to next() are
 * sized by that.
 */
#include "formats/region_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

namespace fs = std::filesystem;
using Status = RegionFileReader::Status;

class RegionFileTest : public ::testing::Test {
 protected:
  // Binary mode keeps '\r' and '\n' as given. The temporary stream is closed at the end of its
  // statement, so the text is in the file before a reader opens the path; each call replaces the
  // former content.
  std::string write_text(const std::string& text) {
    const fs::path path = dir_ / "regions.txt";
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  ScratchDir scratch_{"region_file"};
  // Must stay below scratch_: members are initialised in declaration order, and this one reads
  // scratch_.root().
  const fs::path dir_{scratch_.root()};
};

TEST_F(RegionFileTest, WritersSpacings) {
  const float bounds[4] = {1.5f, 2.25f, 0.0078125f, 10000.0f};
  const std::string path = (dir_ / "out.txt").string();
  {
    RegionFileWriter writer(path, RegionSpacing::kTrailingBlank);
    writer.write(0, bounds, 2);
    ASSERT_TRUE(writer.close());
  }
  // 0.0078125 lies exactly halfway at six places: "%f" rounds it to even.
  EXPECT_EQ(read_file(path), "0 1.500000 2.250000 0.007812 10000.000000 \n");
  {
    RegionFileWriter writer(path, RegionSpacing::kLeadingBlank);
    writer.write(7, bounds, 2);
    // The last argument counts dimensions, not floats: 1 takes only the first two of the four
    // bounds.
    writer.write(8, bounds, 1);
    ASSERT_TRUE(writer.close());
  }
  EXPECT_EQ(read_file(path), "7 1.500000 2.250000 0.007812 10000.000000\n8 1.500000 2.250000\n");
}

TEST_F(RegionFileTest, FixedSixMatchesPrintfOnManyValues) {
  const std::string path = (dir_ / "many.txt").string();
  std::string expected;
  {
    RegionFileWriter writer(path, RegionSpacing::kLeadingBlank);
    float v = 1e-7f;
    for (int i = 0; i < 2000; ++i) {
      // Growth by 1.37 % plus a small step leads from about 0.0003 in the first line to above
      // 10^10 in the last, so small fractions and long integer parts are both compared.
      v = v * 1.0137f + 0.00031f;
      // This puts the lower bound above the upper one, which the reader would refuse; only the
      // writer handles this file.
      const float b[2] = {v, -v};
      writer.write(i, b, 1);
      char line[128];
      std::snprintf(line, sizeof line, "%d %f %f\n", i, b[0], b[1]);
      expected += line;
    }
    ASSERT_TRUE(writer.close());
  }
  EXPECT_EQ(read_file(path), expected);
}

TEST_F(RegionFileTest, EveryWritersOutputIsReadBack) {
  const float bounds[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  for (RegionSpacing spacing : {RegionSpacing::kTrailingBlank, RegionSpacing::kLeadingBlank}) {
    const std::string path = (dir_ / "rt.txt").string();
    {
      // No close() here: leaving the scope has to be enough for both records to be in the file
      // before the reader opens it.
      RegionFileWriter writer(path, spacing);
      writer.write(0, bounds, 2);
      writer.write(1, bounds, 2);
    }
    RegionFileReader reader(path, 2, true);
    int id;
    float b[4];
    ASSERT_EQ(reader.next(&id, b), Status::kRecord);
    ASSERT_EQ(reader.next(&id, b), Status::kRecord);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(b[3], 4.0f);
    EXPECT_EQ(reader.next(&id, b), Status::kEnd);
  }
}

TEST_F(RegionFileTest, WhiteSpaceTolerance) {
  // Tabs, runs of blanks, '\r' before the line break, empty and blank lines, and a last line
  // without a break all have to pass.
  const std::string path = write_text("\n0\t1 2   3 4 \r\n\n   1 5 6 7 8\n\n  \n2 -1 -0.5 1e2 100");
  RegionFileReader reader(path, 2, true);
  int id;
  float b[4];
  for (int expected = 0; expected < 3; ++expected) {
    ASSERT_EQ(reader.next(&id, b), Status::kRecord) << reader.message();
    EXPECT_EQ(id, expected);
  }
  EXPECT_EQ(b[2], 100.0f);
  EXPECT_EQ(reader.next(&id, b), Status::kEnd);
  // Seven lines, but the blank ones do not count as records.
  EXPECT_EQ(reader.records_read(), 3);
}

TEST_F(RegionFileTest, BadLinesNameFileAndLine) {
  // `where` is what must directly follow the path in the message: the 1-based line, then the start
  // of the reason.
  struct Case {
    const char* text;
    Status status;
    const char* where;
  } cases[] = {
      {"0 1 2 3\n", Status::kMalformed, ":1: expected 4 bounds, got 3"},
      {"0 1 2 3 4\nx 1 2 3 4\n", Status::kMalformed, ":2: the region id"},
      {"0 1 2 3 4\n1 1 2 z 4\n", Status::kMalformed, ":2: bound 3 is not a number"},
      {"0 1 2 3 4 5\n", Status::kMalformed, ":1: more than 4 bounds"},
      {"0 1 2 3 4\n2 1 2 3 4\n", Status::kOutOfSequence, ":2: region id 2 where 1"},
      {"0 1 2 3 4\n1.5 1 2 3 4\n", Status::kMalformed, ":2: the region id"},
      {"0 1 2 3 4x\n", Status::kMalformed, ":1: bound 4"},
      // Values no region can have: refused where they stand.
      {"0 1 2 3 4\n1 nan 2 3 4\n", Status::kMalformed, ":2: bound 1 is NaN"},
      {"0 1 2 3 inf\n", Status::kMalformed, ":1: bound 4 is infinite"},
      {"0 -INF 2 3 4\n", Status::kMalformed, ":1: bound 1 is infinite"},
      {"0 1 1e39 3 4\n", Status::kMalformed, ":1: bound 2 '1e39' lies outside the float range"},
      {"0 1 2 3 4\n1 7000 6000 3 4\n", Status::kMalformed,
       ":2: dimension 1: the lower bound 7000 lies above the upper bound 6000"},
      {"0 1 2 4 3\n", Status::kMalformed, ":1: dimension 2: the lower bound 4"},
  };
  for (const Case& c : cases) {
    const std::string path = write_text(c.text);
    RegionFileReader reader(path, 2, true);
    int id;
    float b[4];
    Status status;
    // Passes over the good records, so the status left is that of the line named in `where`.
    while ((status = reader.next(&id, b)) == Status::kRecord) {
    }
    EXPECT_EQ(status, c.status) << c.text;
    EXPECT_NE(reader.message().find(path + c.where), std::string::npos)
        << c.text << " -> " << reader.message();
  }
}

// A bound below the float range is read as the float nearest to it, as the
// C library's "%f" reads it: 0 or a subnormal.
TEST_F(RegionFileTest, UnderflowingBoundsAreTheNearestFloat) {
  // The smallest positive float is about 1.4e-45: 1e-50 lies below half of it and becomes 0, while
  // 1e-40 is still a subnormal. 1e-400 is too small even for a double.
  const std::string path = write_text("0 1e-50 1e-40 -1e-50 1e-400\n");
  RegionFileReader reader(path, 2, true);
  int id;
  float b[4];
  ASSERT_EQ(reader.next(&id, b), Status::kRecord) << reader.message();
  EXPECT_EQ(b[0], 0.0f);
  EXPECT_EQ(b[1], std::strtof("1e-40", nullptr));
  EXPECT_GT(b[1], 0.0f);
  EXPECT_EQ(b[2], 0.0f);
  EXPECT_EQ(b[3], 0.0f);
}

TEST_F(RegionFileTest, IdsAnyOrderWhenSequenceNotRequired) {
  const std::string path = write_text("5 1 2\n3 4 5\n");
  // The last argument, false, lets id 3 follow id 5; with true, the cases above show id 2 after id
  // 0 being refused.
  RegionFileReader reader(path, 1, false);
  int id;
  float b[2];
  ASSERT_EQ(reader.next(&id, b), Status::kRecord);
  EXPECT_EQ(id, 5);
  ASSERT_EQ(reader.next(&id, b), Status::kRecord);
  EXPECT_EQ(id, 3);
}

TEST_F(RegionFileTest, MissingFileIsNotOpen) {
  RegionFileReader reader((dir_ / "none.txt").string(), 2, true);
  EXPECT_FALSE(reader.is_open());
  int id;
  float b[4];
  // kEnd also ends a readable file, so a caller has to ask is_open() to tell the two apart.
  EXPECT_EQ(reader.next(&id, b), Status::kEnd);
}

}  // namespace

}  // namespace stsketch
