#include "datagen/sample_dataset.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/random_source.h"
#include "base/random_utils.h"
#include "formats/id_map.h"
#include "formats/region_file.h"
#include "formats/universe_mapping.h"
#include "testing/output_capture.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

namespace fs = std::filesystem;

// The line that sampling writes for region `region` of the fixture under id `id`.
std::string sample_line(int id, int region) {
  char line[128];
  std::snprintf(line, sizeof line, "%d %f %f %f %f\n", id, region + 0.25f, region + 0.5f,
                region * 2.0f, region * 2.0f + 1.0f);
  return line;
}

class SampleDatasetTest : public ::testing::Test {
 protected:
  // A region file of `count` regions whose bounds tell them apart.
  void write_regions(int count) {
    std::ofstream out(source_, std::ios::binary);
    for (int i = 0; i < count; ++i) {
      char line[128];
      std::snprintf(line, sizeof line, "%d %f %f %f %f \n", i, i + 0.25f, i + 0.5f, i * 2.0f,
                    i * 2.0f + 1.0f);
      out << line;
    }
  }

  std::string run(int expected, int sample_size) {
    ::testing::internal::CaptureStdout();
    sample_dataset({source_, target_, expected, sample_size});
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }

  // Runs the stage in a child that must end with status 1 and write
  // `on_stderr` there (a regular expression); returns its standard output.
  std::string run_to_stop(const std::string& target, int expected, int sample_size,
                          const char* on_stderr) {
    const std::string printed = (dir_ / "stdout.txt").string();
    EXPECT_EXIT(as_program([&] {
                  with_stdout_to(printed, [&] {
                    sample_dataset({source_, target, expected, sample_size});
                  });
                }),
                ::testing::ExitedWithCode(1), on_stderr);
    return read_file(printed);
  }

  // The regions of the sample, in file order, as fixture region numbers; the
  // reader requires the ids to run 0, 1, 2, ...
  std::vector<int> sampled_regions() {
    RegionFileReader reader(target_, 2, true);
    std::vector<int> regions;
    int id;
    float b[4];
    RegionFileReader::Status status;
    while ((status = reader.next(&id, b)) == RegionFileReader::Status::kRecord) {
      const int region = static_cast<int>(b[0]);
      EXPECT_EQ(b[3], region * 2.0f + 1.0f) << "bounds of different regions mixed";
      regions.push_back(region);
    }
    EXPECT_EQ(status, RegionFileReader::Status::kEnd) << reader.message();
    return regions;
  }

  ScratchDir scratch_{"sample_dataset"};
  const fs::path dir_{scratch_.root()};
  const std::string source_{scratch_.path("regions.txt")};
  const std::string target_{scratch_.path("sample.txt")};
};

// Draws modelled directly: index digit_uniform_random(0, P) truncated, P
// counting as P - 1, and the drawn entry removed with the later ones moving
// down. The sample must match it to the byte.
TEST_F(SampleDatasetTest, DrawsFollowTheShiftingRemovalToTheByte) {
  write_regions(40);
  seed_random(2024);
  std::vector<int> population;
  for (int i = 0; i < 40; ++i) population.push_back(i);
  std::string expected;
  for (int k = 0; k < 25; ++k) {
    const int p = static_cast<int>(population.size());
    int i = static_cast<int>(digit_uniform_random(0.0f, static_cast<float>(p)));
    if (i == p) i = p - 1;
    expected += sample_line(k, population[i]);
    population.erase(population.begin() + i);
  }
  seed_random(2024);
  const std::string printed = run(40, 25);
  EXPECT_EQ(printed, "reading the spatial file...\n\tread 40 regions\nnow sampling...\n");
  EXPECT_EQ(read_file(target_), expected);
}

TEST_F(SampleDatasetTest, WholePopulationGivesEveryRegionOnceRenumbered) {
  write_regions(30);
  seed_random(5);
  run(30, 30);
  const std::vector<int> regions = sampled_regions();
  EXPECT_EQ(regions.size(), 30u);
  EXPECT_EQ(std::set<int>(regions.begin(), regions.end()).size(), 30u);
}

// The id map names each sampled region's id in the source; a source id map
// is carried through (the sample's entries are the source's), and so is the
// universe mapping.
TEST_F(SampleDatasetTest, IdMapTracesTheSampleBackToTheSource) {
  write_regions(12);
  seed_random(77);
  run(12, 5);
  const std::vector<int> regions = sampled_regions();
  IdMap ids;
  std::string message;
  ASSERT_TRUE(read_id_map(target_ + ".ids.tsv", &ids, &message)) << message;
  ASSERT_EQ(ids.entries.size(), regions.size());
  for (std::size_t k = 0; k < regions.size(); ++k) {
    EXPECT_EQ(ids.entries[k].source, std::to_string(regions[k]));
    EXPECT_EQ(ids.entries[k].name, "");
  }
  EXPECT_FALSE(fs::exists(target_ + ".norm"));

  IdMap source_ids;
  for (int i = 0; i < 12; ++i) source_ids.entries.push_back({"f" + std::to_string(i), "n"});
  ASSERT_TRUE(write_id_map(source_ + ".ids.tsv", source_ids));
  const UniverseMapping mapping = UniverseMapping::stretch({-1.5}, {2.0}, 10000.0);
  ASSERT_TRUE(write_universe_mapping(source_ + ".norm", mapping));
  seed_random(77);
  run(12, 5);
  ASSERT_TRUE(read_id_map(target_ + ".ids.tsv", &ids, &message)) << message;
  for (std::size_t k = 0; k < regions.size(); ++k) {
    EXPECT_EQ(ids.entries[k].source, "f" + std::to_string(regions[k]));
    EXPECT_EQ(ids.entries[k].name, "n");
  }
  EXPECT_EQ(read_file(target_ + ".norm"), read_file(source_ + ".norm"));

  // A source id map for another number of regions is refused.
  source_ids.entries.pop_back();
  ASSERT_TRUE(write_id_map(source_ + ".ids.tsv", source_ids));
  run_to_stop(target_, 12, 5, "regions.txt.ids.tsv: describes 11 regions, .*regions.txt holds 12");
}

TEST_F(SampleDatasetTest, ZeroSampleWritesAnEmptyTarget) {
  write_regions(3);
  const std::string printed = run(3, 0);
  EXPECT_EQ(printed, "reading the spatial file...\n\tread 3 regions\nnow sampling...\n");
  EXPECT_EQ(read_file(target_), "");
}

TEST_F(SampleDatasetTest, FewerRegionsThanExpectedWarnsAndSamplesThoseRead) {
  write_regions(6);
  seed_random(11);
  const std::string printed = run(100, 6);
  EXPECT_EQ(printed,
            "reading the spatial file...\n\tread 6 regions\n"
            "\twarning: the spatial dataset's cardinality is smaller than you thought...\n"
            "now sampling...\n");
  const std::vector<int> regions = sampled_regions();
  EXPECT_EQ(std::set<int>(regions.begin(), regions.end()), (std::set<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(SampleDatasetTest, StopsWithAMessage) {
  const struct {
    const char* name;
    const char* source;  // the region file's text
    int expected;
    int sample_size;
    const char* on_stderr;
    const char* printed;  // the end of standard output
  } cases[] = {
      {"more regions than expected", "0 1 2 3 4\n1 1 2 3 4\n2 1 2 3 4\n", 2, 1,
       "the spatial dataset's cardinality is larger than you thought",
       "reading the spatial file...\n"},
      // The count comes before what the extra line holds.
      {"an extra line out of order", "0 1 2 3 4\n1 1 2 3 4\n0 1 2 3 4\n", 2, 1,
       "the spatial dataset's cardinality is larger than you thought",
       "reading the spatial file...\n"},
      {"an extra line malformed", "0 1 2 3 4\n1 1 2 3 4\n2 1 x\n", 2, 1,
       "the spatial dataset's cardinality is larger than you thought",
       "reading the spatial file...\n"},
      {"ids out of order", "0 1 2 3 4\n2 1 2 3 4\n", 5, 1,
       "the spatial file is not sorted according to id", "reading the spatial file...\n"},
      {"malformed line", "0 1 2 3 4\n1 1 2 y 4\n", 5, 1, "regions.txt:2: bound 3 is not a number",
       "reading the spatial file...\n"},
      {"empty source", "\n", 5, 0, "",
       "\tread 0 regions\n"
       "\twarning: the spatial dataset's cardinality is smaller than you thought...\n"
       "the spatial file holds no regions: nothing to sample\n"},
      {"sample above the population", "0 1 2 3 4\n1 1 2 3 4\n", 2, 3, "",
       "\tread 2 regions\ncannot draw a sample of 3 from 2 regions\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(source_, std::ios::binary) << c.source;
    const std::string printed = run_to_stop(target_, c.expected, c.sample_size, c.on_stderr);
    EXPECT_TRUE(printed.ends_with(c.printed)) << printed;
    EXPECT_EQ(read_file(target_), "");
  }
}

TEST_F(SampleDatasetTest, FileFailures) {
  EXPECT_EQ(run_to_stop(target_, 5, 1, ""), "could not open the spatial data file\n");
  EXPECT_FALSE(fs::exists(target_));
  write_regions(2);
  EXPECT_EQ(run_to_stop((dir_ / "no" / "sample.txt").string(), 2, 1, ""),
            "could not create the target file name\n");
}

}  // namespace

}  // namespace stsketch
