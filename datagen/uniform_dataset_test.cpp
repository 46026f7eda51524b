/*
 * Runs generate_uniform_dataset on scratch files and checks the exact bytes, the range of the
 * values, the empty file and two ways of giving up. The random source is shared state, so the
 * tests that look at drawn values seed it first. The failing cases end the program, so they run
 * inside EXPECT_EXIT, which watches a child process.
 */
#include "datagen/uniform_dataset.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/random_source.h"
#include "base/random_utils.h"
#include "formats/region_file.h"
#include "testing/output_capture.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

namespace fs = std::filesystem;

class UniformDatasetTest : public ::testing::Test {
 protected:
  ScratchDir scratch_{"uniform_dataset"};
  // Initialised from scratch_, so it has to stay declared after it.
  const fs::path dir_{scratch_.root()};
};

TEST_F(UniformDatasetTest, LineBytesFollowTheGeneratorSpacing) {
  seed_random(42);
  const float x = digit_uniform_random(0.0f, 10000.0f);
  const float y = digit_uniform_random(0.0f, 10000.0f);
  char expected[256];
  std::snprintf(expected, sizeof expected, "0 %f %f %f %f \n", x, x, y, y);

  // Seeding with 42 again makes the generator repeat the two draws above, x for the first
  // dimension and then y for the second.
  seed_random(42);
  const fs::path out = dir_ / "u.txt";
  generate_uniform_dataset({out.string(), 2, 10000.0f, 1, 1});
  EXPECT_EQ(read_file(out), expected);
}

TEST_F(UniformDatasetTest, EveryBoundInTheUniverseForBothDistributions) {
  for (int distribution : {1, 2}) {
    seed_random(7);
    const fs::path out = dir_ / "d.txt";
    generate_uniform_dataset({out.string(), 3, 100.0f, 500, distribution});
    RegionFileReader reader(out.string(), 3, true);
    int id;
    float b[6];
    int n = 0;
    double sum = 0;
    while (reader.next(&id, b) == RegionFileReader::Status::kRecord) {
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(b[2 * k], b[2 * k + 1]);
        EXPECT_GE(b[2 * k], 0.0f);
        EXPECT_LE(b[2 * k], 100.0f);
        sum += b[2 * k];
      }
      ++n;
    }
    EXPECT_EQ(n, 500);
    // The skewed values crowd towards 0.
    if (distribution == 2) {
      // sum covers 3 * 500 = 1500 values. Uniform draws from [0, 100] would average about 50, so a
      // mean below 40 shows that distribution 2 really takes the skewed branch.
      EXPECT_LT(sum / (3 * n), 40.0);
    }
  }
}

TEST_F(UniformDatasetTest, ZeroCountGivesAnEmptyFile) {
  const fs::path out = dir_ / "e.txt";
  generate_uniform_dataset({out.string(), 2, 10000.0f, 0, 1});
  EXPECT_EQ(read_file(out), "");
}

TEST_F(UniformDatasetTest, UnknownDistributionStopsWithoutAFile) {
  const fs::path out = dir_ / "x.txt";
  EXPECT_EXIT(as_program([&] {
                generate_uniform_dataset({out.string(), 2, 10000.0f, 5, 3});
              }),
              ::testing::ExitedWithCode(1), "");
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(UniformDatasetTest, UncreatableFileStops) {
  // The directory "missing" is not created first, so the output cannot be opened.
  const fs::path out = dir_ / "missing" / "u.txt";
  EXPECT_EXIT(as_program([&] {
                generate_uniform_dataset({out.string(), 2, 10000.0f, 5, 1});
              }),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace

}  // namespace stsketch
