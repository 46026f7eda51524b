#include "stream/moving_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/random_source.h"
#include "base/random_utils.h"
#include "formats/region_file.h"
#include "formats/stream_file.h"
#include "rtree/rtree.h"
#include "testing/output_capture.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

namespace fs = std::filesystem;

struct Rect {
  float x_low, x_high, y_low, y_high;
};

// A strip along the x axis, 20 high.
Rect strip(float x_low, float x_high) { return {x_low, x_high, -10.0f, 10.0f}; }
Rect point(float x, float y) { return {x, x, y, y}; }

// Runs each test in a scratch directory with a region file and its tree.
class MovingStreamTest : public ::testing::Test {
 protected:
  // Writes `rects` as the region file (ids 0, 1, ...) and builds its tree.
  void make_regions(const std::vector<Rect>& rects) {
    write_regions(regions_, rects);
    build_tree(regions_);
    region_count_ = static_cast<int>(rects.size());
  }

  // Builds the tree file from the region file `path`.
  void build_tree(const std::string& path) {
    ::testing::internal::CaptureStdout();
    { RTree tree(path.c_str(), tree_.c_str(), 1024, nullptr, 2); }
    ::testing::internal::GetCapturedStdout();
  }

  static void write_regions(const std::string& path, const std::vector<Rect>& rects) {
    RegionFileWriter writer(path, RegionSpacing::kLeadingBlank);
    for (std::size_t i = 0; i < rects.size(); ++i) {
      const float b[4] = {rects[i].x_low, rects[i].x_high, rects[i].y_low, rects[i].y_high};
      writer.write(static_cast<int>(i), b, 2);
    }
    ASSERT_TRUE(writer.close());
  }

  // Random overlapping rectangles in a 10000 square.
  static std::vector<Rect> random_rects(int count, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> corner(0.0f, 9800.0f);
    std::uniform_real_distribution<float> side(5.0f, 200.0f);
    std::vector<Rect> rects;
    for (int i = 0; i < count; ++i) {
      const float x = corner(gen);
      const float y = corner(gen);
      rects.push_back({x, x + side(gen), y, y + side(gen)});
    }
    return rects;
  }

  // Generates the stream from a fixed seed; returns what was printed.
  std::string generate(int airplanes, int timestamps, float min_speed, float max_speed,
                       unsigned seed, int threads = 1) {
    seed_random(seed);
    ::testing::internal::CaptureStdout();
    generate_moving_stream({regions_, tree_, stream_, region_count_, airplanes, timestamps,
                            min_speed, max_speed, threads});
    return ::testing::internal::GetCapturedStdout();
  }

  std::vector<StreamRecord> stream() const {
    std::vector<StreamRecord> records;
    StreamReader reader(stream_);
    StreamRecord r;
    while (reader.next(&r) == StreamReader::Status::kRecord) records.push_back(r);
    return records;
  }

  ScratchDir scratch_{"moving_stream"};
  const fs::path dir_{scratch_.root()};
  const std::string regions_{scratch_.path("regions.txt")};
  const std::string tree_{scratch_.path("tree")};
  const std::string stream_{scratch_.path("out.st")};
  int region_count_ = 0;
};

// Seed 78 draws, for one airplane over six regions, start 0, destination 1,
// and at t = 5 the new destination 0. At speed 1000 the flight from (0, 0) to
// (4300, 0) arrives at 4.3; the strips name where the airplane is.
TEST_F(MovingStreamTest, ArrivalBetweenTimestampsReportsThenRetargets) {
  make_regions({
      point(0.0f, 0.0f),        // 0: the start, A
      point(4300.0f, 0.0f),     // 1: the destination, B
      strip(3500.0f, 4200.0f),  // 2: before B
      strip(4400.0f, 5500.0f),  // 3: beyond B on the old line
      strip(3250.0f, 3400.0f),  // 4: one timestamp's travel back from B
      strip(2100.0f, 2800.0f),  // 5: between
  });
  generate(1, 6, 1000.0f, 1000.0f, 78);
  const std::vector<StreamRecord> lines = stream();
  ASSERT_EQ(lines.size(), 6u);
  // Positions x: 1000, 2000, 3000, 4000 (before B), 5000 (beyond B, still on
  // the old segment), 3300 (from B back towards A, the segment begun at t = 5).
  const int expected_regions[] = {0, 5, 5, 2, 3, 4};
  for (int t = 1; t <= 6; ++t) {
    EXPECT_EQ(lines[t - 1].timestamp, t);
    EXPECT_EQ(lines[t - 1].region, expected_regions[t - 1]) << "t = " << t;
    EXPECT_EQ(lines[t - 1].airplane, 0);
    EXPECT_EQ(lines[t - 1].weight, lines[0].weight);
  }
}

TEST_F(MovingStreamTest, NoTimestampsOrNoAirplanesWriteOnlyMessages) {
  make_regions({point(1, 1), point(2, 2), point(3, 3), point(4, 4), point(5, 5)});
  const std::string head =
      "BlockFile Version 1.0\n"
      "heap size=10000\n"
      "reading the spatial dataset...\n"
      "\tread 5 regions\n"
      "taking the centroids...\n"
      "generating the inital information of the airplanes...\n"
      "now start generating data for subsequent timestamps...\n";
  const std::string tail = "This R-Tree contains 0 internal, 1 data nodes and 5 data\n";
  EXPECT_EQ(generate(10, 0, 1.0f, 2.0f, 1), head + tail);
  EXPECT_EQ(read_file(stream_), "");
  EXPECT_EQ(generate(0, 3, 1.0f, 2.0f, 1, 4),
            head + "\ttimestamp 1...\n\ttimestamp 2...\n\ttimestamp 3...\n" + tail);
  EXPECT_EQ(read_file(stream_), "");
}

TEST_F(MovingStreamTest, EveryLineInRangeInOrderWithOneWeightPerAirplane) {
  make_regions(random_rects(120, 5));
  constexpr int kAirplanes = 300;
  constexpr int kTimestamps = 12;
  generate(kAirplanes, kTimestamps, 100.0f, 900.0f, 11);
  const std::vector<StreamRecord> lines = stream();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kAirplanes * kTimestamps));
  std::vector<int> weight(kAirplanes);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const StreamRecord& r = lines[i];
    ASSERT_EQ(r.timestamp, static_cast<int>(i / kAirplanes) + 1) << i;
    ASSERT_EQ(r.airplane, static_cast<int>(i % kAirplanes)) << i;
    ASSERT_GE(r.region, 0);
    ASSERT_LT(r.region, 120);
    if (r.timestamp == 1) {
      weight[r.airplane] = r.weight;
      EXPECT_GE(r.weight, 0);
      EXPECT_LE(r.weight, 60);
    } else {
      ASSERT_EQ(r.weight, weight[r.airplane]) << i;
    }
  }
}

// With one region every segment has length 0: each airplane is reported at
// the centroid and re-targeted after every timestamp, drawing a destination
// and a speed each time.
TEST_F(MovingStreamTest, ZeroLengthSegmentsStayAtTheCentroidAndEndAtOnce) {
  make_regions({{10.0f, 20.0f, 10.0f, 20.0f}});
  constexpr int kAirplanes = 7;
  constexpr int kTimestamps = 4;
  generate(kAirplanes, kTimestamps, 1.0f, 5.0f, 3);
  const int next_draw = random_draw();
  for (const StreamRecord& r : stream()) EXPECT_EQ(r.region, 0);

  seed_random(3);
  for (int p = 0; p < kAirplanes; ++p) {
    for (int k = 0; k < 3; ++k) uniform_random(0.0f, 1.0f);  // start, destination, speed
    zipf_random(1.0f, 10.0f, 0.8);
  }
  for (int k = 0; k < 2 * kAirplanes * kTimestamps; ++k) uniform_random(0.0f, 1.0f);
  EXPECT_EQ(next_draw, random_draw());
}

// The threads share the one opened tree, so the tree's open and close lines
// appear once whatever their number.
TEST_F(MovingStreamTest, ThreadCountChangesNeitherTheStreamNorTheMessages) {
  make_regions(random_rects(400, 8));
  const std::string one_thread_messages = generate(2500, 6, 200.0f, 2000.0f, 21, 1);
  const std::string one_thread = read_file(stream_);
  ASSERT_EQ(std::count(one_thread.begin(), one_thread.end(), '\n'), 2500 * 6);
  for (int threads : {2, 7, 0}) {
    EXPECT_EQ(generate(2500, 6, 200.0f, 2000.0f, 21, threads), one_thread_messages)
        << threads << " threads";
    EXPECT_EQ(read_file(stream_), one_thread) << threads << " threads";
  }
}

// Shares of the airplanes created one after the other, each from the end of
// the one before (as the ranks of a distributed run hand it on): each share
// has the airplanes of the whole simulation, creates nearly all of them from
// its estimated start (the sequences meet early), and the last share ends
// where the whole creation ends. Tiny shares, one of no airplane, and a
// share at the very start are among them.
TEST_F(MovingStreamTest, SharesCreatedFromTheirEstimatesHaveTheWholeSimulationsAirplanes) {
  make_regions(random_rects(300, 4));
  const int airplanes = 30000;
  ::testing::internal::CaptureStdout();
  seed_random(99);
  std::vector<char> whole;
  std::uint32_t whole_end = 0;
  {
    RegionFileReader reader(regions_, 2, true);
    MovingStreamSimulation simulation(&reader, tree_, region_count_, airplanes, 200.0f, 2000.0f, 1);
    whole_end = random_state();
    for (const std::vector<char>& piece : simulation.lines(1)) {
      whole.insert(whole.end(), piece.begin(), piece.end());
    }
  }
  const std::vector<int> cuts = {0, 1, 3, 3, 9000, 20000, 29990, airplanes};
  std::vector<char> shares;
  std::uint32_t handed_on = 99;
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    MovingStreamSimulation::CreationHandoff handoff;
    handoff.start = [&] { return handed_on; };
    handoff.end = [&](std::uint32_t end) { return handed_on = end; };
    seed_random(99);
    RegionFileReader reader(regions_, 2, true);
    MovingStreamSimulation share(&reader, tree_, region_count_, airplanes, 200.0f, 2000.0f, 1,
                                 cuts[k], cuts[k + 1], &handoff);
    EXPECT_EQ(random_state(), handed_on);
    for (const std::vector<char>& piece : share.lines(1)) {
      shares.insert(shares.end(), piece.begin(), piece.end());
    }
    const int size = cuts[k + 1] - cuts[k];
    EXPECT_LE(share.creation().walked, size);
    if (cuts[k] > 0 && size > 5000) {
      EXPECT_LT(share.creation().walked, 1000) << "share " << k;
    }
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(handed_on, whole_end);
  EXPECT_TRUE(shares == whole);
}

// Seed 24884 makes the first base draw 32767: uniform_random(0, 32767) then
// rounds to 32768, past the last index. With speed 0 the airplane stays at
// its start, so the line names the start region.
TEST_F(MovingStreamTest, LargestIndexDrawTakesTheLastRegion) {
  std::vector<Rect> grid;
  for (int i = 0; i < 32767; ++i) {
    grid.push_back(point(static_cast<float>(i % 200) * 10.0f, static_cast<float>(i / 200) * 10.0f));
  }
  write_regions(regions_, grid);
  region_count_ = 32767;
  build_tree(regions_);  // a tree must hold the regions of the region file
  generate(1, 1, 0.0f, 0.0f, 24884);
  const std::vector<StreamRecord> lines = stream();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].region, 32766);
}

TEST_F(MovingStreamTest, RegionCountAgainstTheExpectedOne) {
  make_regions(random_rects(20, 2));
  const std::string warning = "\twarning: the dataset is smaller than you thought\n";
  seed_random(1);
  ::testing::internal::CaptureStdout();
  generate_moving_stream({regions_, tree_, stream_, 20, 3, 2, 1.0f, 2.0f, 1});
  EXPECT_EQ(::testing::internal::GetCapturedStdout().find(warning), std::string::npos);

  ::testing::internal::CaptureStdout();
  generate_moving_stream({regions_, tree_, stream_, 21, 3, 2, 1.0f, 2.0f, 1});
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\tread 20 regions\n" + warning + "taking the centroids...\n"),
            std::string::npos);
  EXPECT_EQ(stream().size(), 6u);
  const std::string before = read_file(stream_);

  EXPECT_EXIT(as_program([&] {
                stdout_to_stderr();
                generate_moving_stream({regions_, tree_, stream_, 19, 3, 2, 1.0f, 2.0f, 2});
              }),
              ::testing::ExitedWithCode(1), "the spatial dataset is larger than you thought...\n");
  EXPECT_EQ(read_file(stream_), before);  // a failed run leaves the old stream as it was
}

TEST_F(MovingStreamTest, FailuresStopBeforeAnyLine) {
  make_regions(random_rects(3, 1));
  const std::string bad_regions = (dir_ / "bad.txt").string();
  std::vector<Rect> too_many(32768, point(1.0f, 1.0f));
  struct Case {
    const char* name;
    std::string regions_text;  // written to bad.txt first; empty: use `regions`
    std::string regions;
    std::string stream;
    const char* message;  // on standard output or standard error
  };
  const Case cases[] = {
      {"missing region file", "", (dir_ / "none.txt").string(), stream_,
       "could not open the spatial ds\n"},
      {"stream in a missing directory", "", regions_, (dir_ / "no" / "out.st").string(),
       "could not create the output file\n"},
      {"id out of sequence", "0 1 2 3 4\n2 1 2 3 4\n", bad_regions, stream_,
       "the spatial file is not sorted according to id\n"},
      {"empty region file", "\n", bad_regions, stream_, "the spatial dataset holds no regions\n"},
      {"malformed region", "0 1 2 3 4\n1 1 2 x 4\n", bad_regions, stream_, "bad.txt:2: "},
      {"more regions than the draws reach", "", bad_regions, stream_,
       "holds more than 32767 regions"},
  };
  for (const Case& c : cases) {
    fs::remove(stream_);
    if (!c.regions_text.empty()) {
      std::ofstream(bad_regions, std::ios::binary) << c.regions_text;
    } else if (c.regions == bad_regions) {
      write_regions(bad_regions, too_many);
    }
    EXPECT_EXIT(as_program([&] {
                  stdout_to_stderr();
                  generate_moving_stream({c.regions, tree_, c.stream, 40000, 5, 3, 1.0f, 2.0f, 2});
                }),
                ::testing::ExitedWithCode(1), c.message)
        << c.name;
    if (c.regions == bad_regions) {
      EXPECT_EQ(read_file(stream_), "") << c.name;
    } else {
      EXPECT_FALSE(fs::exists(stream_)) << c.name;
    }
  }
}

}  // namespace

}  // namespace stsketch
