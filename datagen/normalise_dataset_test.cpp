/*
 * Runs normalise_dataset on small text files in a scratch directory and compares its region file,
 * its mapping sidecar and its printed text with expected strings, mostly to the byte. A run that
 * should succeed happens in the test's own process with standard output captured. A run that
 * should stop happens in a child process, which prints to a file that the parent reads back. The
 * fixture holds the source and target paths, so a test writes the source, runs the stage and then
 * reads the target.
 */
#include "datagen/normalise_dataset.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "formats/universe_mapping.h"
#include "testing/output_capture.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

namespace fs = std::filesystem;

class NormaliseDatasetTest : public ::testing::Test {
 protected:
  // The temporary stream is destroyed at the end of the statement, so the text is flushed and
  // closed before the stage opens the file. Opening it also truncates it, so nothing stays from an
  // earlier case.
  void write_source(const std::string& text) { std::ofstream(source_, std::ios::binary) << text; }

  // Runs the stage in this process and returns what it printed.
  std::string run(int dims, double side, int layout) {
    ::testing::internal::CaptureStdout();
    normalise_dataset({source_, target_, dims, side, layout});
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }

  // Runs the stage in a child process that must end with status 1, and
  // returns what it printed.
  std::string run_to_stop(const std::string& source, const std::string& target, int dims,
                          double side, int layout) {
    // The child shares no memory with the test, so its output comes back through a file.
    const std::string printed = (dir_ / "stdout.txt").string();
    // EXPECT_EXIT matches its pattern against standard error only. The empty pattern accepts
    // anything there, which leaves the wording to the callers, who check the returned text.
    EXPECT_EXIT(
        as_program([&] {
          with_stdout_to(printed, [&] { normalise_dataset({source, target, dims, side, layout}); });
        }),
        ::testing::ExitedWithCode(1), "");
    return read_file(printed);
  }

  // Must stay first: members are initialised in declaration order, and the three paths below are
  // built from it.
  ScratchDir scratch_{"normalise_dataset"};
  const fs::path dir_{scratch_.root()};
  const std::string source_{scratch_.path("raw.txt")};
  const std::string target_{scratch_.path("out.txt")};
};

// The same two rectangles, x in [10, 20] and [12, 15], y in [100, 300] and
// [150, 200], in each layout that holds rectangles.
TEST_F(NormaliseDatasetTest, EveryRectangleLayoutGivesTheSameRegions) {
  // Layouts 1 and 4 start each line with an id; 1 and 5 give corner by corner, 2 and 4 dimension
  // by dimension. The texts also vary blank lines, a tab and a missing final newline.
  const struct {
    int layout;
    const char* text;
  } cases[] = {
      {1, "7 10 100 20 300\n5 12 150 15 200\n"},
      {2, "10 20 100 300\n12 15 150 200\n"},
      {4, "7 10 20 100 300\n  \n5\t12 15 150 200"},
      {5, "10 100 20 300\n12 150 15 200\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    write_source(c.text);
    run(2, 1000.0, c.layout);
    // Ids 7 and 5 give way to positions 0 and 1. For the second rectangle x-low is (12 - 10) / (20
    // - 10) * 1000 = 200 and y-low is (150 - 100) / (300 - 100) * 1000 = 250.
    EXPECT_EQ(read_file(target_),
              "0 0.000000 1000.000000 0.000000 1000.000000\n"
              "1 200.000000 500.000000 250.000000 500.000000\n");
  }
}

// The sidecar holds the mapping itself: each dimension's minimum, extent
// and side read back exactly, and mapping a source bound with it gives the
// bound the region file holds. A run that stops leaves none.
TEST_F(NormaliseDatasetTest, WritesTheMappingBesideTheTarget) {
  write_source("7 -118.2437 33.7 -117.2 34.1\n8 -117.9 33.9 -117.1 34.3\n");
  run(2, 10000.0, 1);
  const std::string sidecar = target_ + ".norm";
  // The digits are those of single-precision bounds: -118.2437 is held as -118.24369812011719. The
  // extent is the difference of two such values, about -117.09999847 + 118.24369812 = 1.14369965.
  EXPECT_EQ(read_file(sidecar),
            "dim\tminimum\textent\tside\n"
            "0\t-118.24369812011719\t1.1436996459960938\t10000\n"
            "1\t33.70000076293945\t0.5999984741210938\t10000\n");
  UniverseMapping mapping;
  std::string message;
  ASSERT_TRUE(read_universe_mapping(sidecar, &mapping, &message)) << message;
  char line[128];
  // The arguments are float literals because the bounds were read as floats; the doubles would be
  // slightly different inputs. The source line runs x-low, y-low, x-high, y-high, while the region
  // file pairs the bounds by dimension.
  std::snprintf(line, sizeof line, "1 %f %f %f %f\n", mapping.map(0, -117.9f),
                mapping.map(0, -117.1f), mapping.map(1, 33.9f), mapping.map(1, 34.3f));
  EXPECT_TRUE(read_file(target_).ends_with(line)) << read_file(target_);

  // Without this the first run's sidecar would still be there, and its presence would say nothing
  // about the run that stops.
  fs::remove(sidecar);
  write_source("3 3 2 6\n3 3 1 7\n");
  run_to_stop(source_, target_, 2, 10000.0, 2);
  EXPECT_FALSE(fs::exists(sidecar));
}

TEST_F(NormaliseDatasetTest, PointLayoutGivesPoints) {
  write_source("10 100\n20 300\n12 150\n");
  run(2, 1000.0, 3);
  // Each coordinate serves as both the low and the high bound, so 12 in [10, 20] gives 200 twice.
  EXPECT_EQ(read_file(target_),
            "0 0.000000 0.000000 0.000000 0.000000\n"
            "1 1000.000000 1000.000000 1000.000000 1000.000000\n"
            "2 200.000000 200.000000 250.000000 250.000000\n");
}

// The mapping runs in double precision: in single precision the second
// record's lower bound would come out as 9125.657227.
TEST_F(NormaliseDatasetTest, StretchIsExactAtTheEndsAndDoublePrecisionInside) {
  write_source("-118.2437 -118.0\n-117.2 -117.1\n");
  const std::string printed = run(1, 10000.0, 2);
  // The smallest low bound maps to exactly 0 and the largest high bound to exactly the side.
  // Inside, -118.0 gives about 0.243698 / 1.143700 * 10000 = 2130.79.
  EXPECT_EQ(read_file(target_), "0 0.000000 2130.787842\n1 9125.658203 10000.000000\n");
  EXPECT_EQ(printed, "file " + source_ +
                         "\nread 0 records\n"
                         "on dim 1: min=-118.244, max=-117.100\n"
                         "read 2 records\n"
                         "finish 0 records\n");
}

TEST_F(NormaliseDatasetTest, ProgressEveryFiveThousandRecordsInBothPasses) {
  std::string text;
  // The low bounds run from 0 to 96 and the high ones to 97, hence the printed range. The last
  // record has index 10000, so both passes reach their third progress line, and the total of 10001
  // stays distinct from it.
  for (int i = 0; i < 10001; ++i) {
    text += std::to_string(i % 97) + " " + std::to_string(i % 97 + 1) + "\n";
  }
  write_source(text);
  const std::string printed = run(1, 10000.0, 2);
  EXPECT_EQ(printed, "file " + source_ +
                         "\nread 0 records\nread 5000 records\nread 10000 records\n"
                         "on dim 1: min=0.000, max=97.000\n"
                         "read 10001 records\n"
                         "finish 0 records\nfinish 5000 records\nfinish 10000 records\n");
}

TEST_F(NormaliseDatasetTest, EmptySourceGivesAnEmptyTarget) {
  // Lines holding only white space are not records, so this source is empty without being
  // malformed.
  write_source("\n \n");
  const std::string printed = run(2, 10000.0, 4);
  EXPECT_EQ(read_file(target_), "");
  EXPECT_NE(printed.find("read 0 records\n"), std::string::npos);
}

// A dimension whose bounds are all equal has extent 0: its mapped values are
// 0 / 0, and the run stops at the first record.
TEST_F(NormaliseDatasetTest, ZeroExtentStopsAtTheFirstRecord) {
  write_source("3 3 2 6\n3 3 1 7\n");
  const std::string printed = run_to_stop(source_, target_, 2, 10000.0, 2);
  // The first pass reads both records before the second one stops, so the total is printed but no
  // "finish" line follows.
  EXPECT_NE(printed.find("read 2 records\nexceeding the universe "), std::string::npos) << printed;
  EXPECT_EQ(printed.find("finish"), std::string::npos) << printed;
  EXPECT_EQ(read_file(target_), "");
}

TEST_F(NormaliseDatasetTest, StopsWithAMessage) {
  const struct {
    const char* name;
    int layout;
    int dims;
    const char* text;
    const char* printed;
  } cases[] = {
      {"layout 0", 0, 2, "1 2 3 4\n", "normalise_dataset: layout 0 is not one of 1 to 5\n"},
      {"layout 6", 6, 2, "1 2 3 4\n", "normalise_dataset: layout 6 is not one of 1 to 5\n"},
      {"corners in 3 dims", 5, 3, "1 2 3 4 5 6\n",
       "normalise_dataset: layout 5 cannot hold 3 dimensions\n"},
      {"low above high", 2, 2, "1 2 3 4\n5 4 3 4\n", "data inconsistency captured\n"},
      {"not a number", 4, 2, "0 1 2 3 4\n1 1 2 x 4\n", ":2: coordinate 3 is not a number\n"},
      {"missing field", 1, 2, "0 1 2 3 4\n\n1 1 2 3\n", ":3: expected 4 coordinates, got 3\n"},
      {"id not an integer", 4, 2, "0.5 1 2 3 4\n", ":1: the id is not an integer\n"},
      {"extra field", 3, 2, "1 2 3\n", ":1: more than 2 coordinates on the line\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(source_);
    fs::remove(target_);
    write_source(c.text);
    const std::string printed = run_to_stop(source_, target_, c.dims, 10000.0, c.layout);
    EXPECT_TRUE(printed.ends_with(c.printed)) << printed;
  }
}

TEST_F(NormaliseDatasetTest, ChecksComeBeforeAnyFileIsTouched) {
  write_source("1 2 3 4\n");
  const std::string printed = run_to_stop(source_, target_, 2, 10000.0, 9);
  // The "file " line opens the output of a run that gets as far as its files, so its absence shows
  // that the layout was refused earlier.
  EXPECT_EQ(printed.find("file "), std::string::npos);
  EXPECT_FALSE(fs::exists(target_));
}

TEST_F(NormaliseDatasetTest, MissingSourceLeavesAnEmptyTarget) {
  const std::string missing = (dir_ / "absent.txt").string();
  const std::string printed = run_to_stop(missing, target_, 2, 10000.0, 1);
  EXPECT_EQ(printed, "file " + missing + "\nfile not exists!\n");
  EXPECT_EQ(read_file(target_), "");
}

TEST_F(NormaliseDatasetTest, UncreatableTargetStops) {
  write_source("1 2 3 4\n");
  const std::string printed =
      run_to_stop(source_, (dir_ / "no" / "out.txt").string(), 2, 10000.0, 2);
  EXPECT_EQ(printed, "file " + source_ + "\ncould not create the target file name\n");
}

}  // namespace

}  // namespace stsketch
