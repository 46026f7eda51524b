/*
 * Checks the query file format and the answers of generate_queries against a separate count. The
 * first two tests use only the file's writer and reader; the others share a fixture whose scratch
 * directory holds the region, stream and query files. Where brute_force is used, bounds_ and
 * lines_ must hold the same data as those files. run seeds the random source, generates the
 * queries and reads them back from disk, so the text format is exercised as well. Failing runs go
 * in child processes whose exit code and output are matched.
 */
#include "workload/query_workload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/random_source.h"
#include "geometry/rect_geometry.h"
#include "testing/output_capture.h"
#include "testing/scratch_dir.h"
#include "workload/query_file.h"

namespace stsketch {

namespace {

// Requires the reader to stop at the end of the file and not at a malformed line. Uses EXPECT
// because gtest's ASSERT macros cannot stand in a function that returns a value.
std::vector<Query> read_queries(const std::string& path) {
  QueryFileReader reader(path);
  EXPECT_TRUE(reader.is_open());
  std::vector<Query> queries;
  Query q;
  QueryFileReader::Status status;
  while ((status = reader.next(&q)) == QueryFileReader::Status::kQuery) queries.push_back(q);
  EXPECT_EQ(status, QueryFileReader::Status::kEnd) << reader.message();
  return queries;
}

TEST(QueryFileTest, LineFormatAndRoundTrip) {
  ScratchDir dir;
  {
    QueryFileWriter writer(dir.path("q"));
    ASSERT_TRUE(writer.is_open());
    writer.write({{6048.6533203125f, 7548.6533203125f, 6251.9609375f, 7751.9609375f}, 12, 21, 345});
    writer.write({{-1.5f, 0.25f, 3, 4}, 1, 100, 0});
    ASSERT_TRUE(writer.close());
  }
  EXPECT_EQ(read_file(dir.path("q")),
            "6048.653320 7548.653320 6251.960938 7751.960938 12.000000 21.000000 345\n"
            "-1.500000 0.250000 3.000000 4.000000 1.000000 100.000000 0\n");
  const std::vector<Query> back = read_queries(dir.path("q"));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].first, 12.0f);
  EXPECT_EQ(back[0].answer, 345);
  EXPECT_EQ(back[1].rect[0], -1.5f);
}

TEST(QueryFileTest, MalformedLineNamesIt) {
  ScratchDir dir;
  write_file(dir.path("q"), "1 2 3 4 5 6 7\n\n1 2 3 4 5 6\n");
  QueryFileReader reader(dir.path("q"));
  Query q;
  EXPECT_EQ(reader.next(&q), QueryFileReader::Status::kQuery);
  EXPECT_EQ(reader.next(&q), QueryFileReader::Status::kMalformed);
  EXPECT_EQ(reader.message(), dir.path("q") + ":3: expected six numbers and an answer");
}

// One stream line kept in memory for brute_force: timestamp, region (-1 for none) and airplane.
struct Line {
  int t, r, a;
};

// A small world: `regions` squares of side 0 to 300 in [0, 1000]^2 and a
// stream of `timestamps` x `airplanes` lines, drawn from a fixed seed.
class GenerateQueriesTest : public testing::Test {
 protected:
  void make_world(int regions, int airplanes, int timestamps) {
    // This generator leaves the process-wide random source alone, and unsigned arithmetic wraps by
    // definition, so the same arguments build the same world.
    unsigned state = 99;
    const auto next = [&state](unsigned bound) {
      state = state * 1103515245u + 12345u;
      return (state >> 16) % bound;
    };
    std::string text;
    bounds_.clear();
    for (int id = 0; id < regions; ++id) {
      const float x = static_cast<float>(next(1000));
      const float y = static_cast<float>(next(1000));
      const float w = static_cast<float>(next(300));
      // Four floats per region, x-low, x-high, y-low, y-high, so region r starts at bounds_[4 *
      // r]. The coordinates are whole numbers, which to_string prints without loss.
      const float b[4] = {x, x + w, y, y + w};
      bounds_.insert(bounds_.end(), b, b + 4);
      text += std::to_string(id);
      for (float v : b) text += " " + std::to_string(v);
      text += "\n";
    }
    write_file(dir_.path("regions"), text);
    lines_.clear();
    text.clear();
    // Time is the outer loop because the stream must be sorted by timestamp; within one timestamp
    // each airplane has one line.
    for (int t = 1; t <= timestamps; ++t) {
      for (int a = 0; a < airplanes; ++a) {
        // A few lines name no region, as the stream does when none was found.
        const int r = next(20) == 0 ? -1 : static_cast<int>(next(regions));
        lines_.push_back({t, r, a});
        text += std::to_string(t) + " " + std::to_string(r) + " " + std::to_string(a) + " 1\n";
      }
    }
    write_file(dir_.path("stream"), text);
  }

  std::vector<Query> run(int count, int length, float timestamps, int airplanes, int expected,
                         std::uint32_t seed) {
    seed_random(seed);
    testing::internal::CaptureStdout();
    // The fields are set by position, so reordering QueryWorkloadParams would change their meaning
    // here. threads stays 0, one reading thread per core.
    generate_queries({dir_.path("queries"), 150.0f, length, 10000.0f, timestamps, count, airplanes,
                      dir_.path("regions"), dir_.path("stream"), expected});
    output_ = testing::internal::GetCapturedStdout();
    return read_queries(dir_.path("queries"));
  }

  // The answer counted the plain way: every line against the query.
  int brute_force(const Query& q) const {
    std::set<int> seen;
    for (const Line& l : lines_) {
      // Must come before the intersection test: region -1 would index bounds_ at -4.
      if (l.r < 0) continue;
      if (mbr_intersection(2, q.rect, &bounds_[4 * l.r]) == nullptr) continue;
      if (l.t >= q.first && l.t <= q.last) seen.insert(l.a);
    }
    return static_cast<int>(seen.size());
  }

  ScratchDir dir_;
  std::vector<float> bounds_;
  std::vector<Line> lines_;
  std::string output_;
};

TEST_F(GenerateQueriesTest, AnswersMatchABruteForceCount) {
  make_world(60, 40, 12);
  const std::vector<Query> queries = run(30, 4, 12.0f, 40, 60, 7);
  EXPECT_EQ(output_,
            "reading the spatial file...\n\tread 60 regions\ngenerating queries...\n"
            "attaching the actual results to the queries...\n");
  ASSERT_EQ(queries.size(), 30u);
  int nonzero = 0;
  for (const Query& q : queries) {
    EXPECT_EQ(q.answer, brute_force(q));
    nonzero += q.answer > 0;
    // The square sits at the lower corner of a region.
    bool at_region = false;
    for (std::size_t r = 0; r < bounds_.size(); r += 4) {
      at_region |= q.rect[0] == bounds_[r] && q.rect[2] == bounds_[r + 2];
    }
    EXPECT_TRUE(at_region);
    EXPECT_EQ(q.rect[1], q.rect[0] + 150.0f);
    EXPECT_EQ(q.rect[3], q.rect[2] + 150.0f);
    EXPECT_GE(q.first, 1.0f);
    // The last start that fits is 12 - 4 + 1 = 9, and an interval of 4 starting at 9 ends at 12.
    EXPECT_LE(q.first, 9.0f);
    EXPECT_EQ(q.last, q.first + 3.0f);
  }
  EXPECT_GT(nonzero, 10);
}

TEST_F(GenerateQueriesTest, IntervalsCoverTheirRangeAndAFullLengthIntervalIsEverything) {
  make_world(10, 3, 10);
  std::set<float> firsts;
  for (const Query& q : run(300, 3, 10.0f, 3, 10, 11)) {
    firsts.insert(q.first);
    EXPECT_EQ(q.last, q.first + 2.0f);
  }
  EXPECT_EQ(*firsts.begin(), 1.0f);
  EXPECT_EQ(*firsts.rbegin(), 8.0f);
  // Starts run from 1 to 10 - 3 + 1 = 8, and 300 draws are enough to hit all eight.
  EXPECT_EQ(firsts.size(), 8u);
  for (const Query& q : run(20, 10, 10.0f, 3, 10, 12)) {
    EXPECT_EQ(q.first, 1.0f);
    EXPECT_EQ(q.last, 10.0f);
  }
}

TEST_F(GenerateQueriesTest, TouchingRegionMatchesAndAnAirplaneCountsOncePerQuery) {
  // Region 1 touches the square [0, 150]^2 of region 0 on the edge x = 150.
  write_file(dir_.path("regions"), "0 0 10 0 10\n1 150 200 0 10\n");
  // brute_force reads these two members, so they must repeat the files by hand.
  bounds_ = {0, 10, 0, 10, 150, 200, 0, 10};
  lines_ = {{1, 1, 0}, {1, 0, 0}, {2, 1, 0}, {2, 0, 1}, {2, -1, 2}};
  write_file(dir_.path("stream"), "1 1 0 1\n1 0 0 1\n2 1 0 1\n2 0 1 1\n2 -1 2 1\n");
  // Both regions give the square [0, 150] x [0, 150] or [150, 300] x [0, 150];
  // each meets region 1.
  for (const Query& q : run(6, 2, 2.0f, 3, 2, 5)) {
    EXPECT_EQ(q.answer, brute_force(q));
    // The square at x = 0 meets both regions and so counts airplanes 0 and 1; the one at x = 150
    // meets only region 1, where airplane 0 appears twice but counts once. Airplane 2 names no
    // region and is in neither answer.
    EXPECT_EQ(q.answer, q.rect[0] == 0.0f ? 2 : 1);
  }
}

TEST_F(GenerateQueriesTest, RegionDrawPastTheLastIndexTakesTheLastRegion) {
  // With 40000 regions a base draw of 32767 gives uniform_random(0, 40000)
  // above 40001: the index must still name the last region.
  constexpr int kRegions = 40000;
  std::string text;
  for (int id = 0; id < kRegions; ++id)
    text += std::to_string(id) + " " + std::to_string(id) + " " + std::to_string(id) + " 5 6\n";
  write_file(dir_.path("regions"), text);
  write_file(dir_.path("stream"), "");
  std::uint32_t seed = 0;
  // Searches for a seed whose first draw is the maximum. run seeds with it again, and since the
  // region is drawn before the interval, that draw picks the region.
  for (;; ++seed) {
    seed_random(seed);
    if (random_draw() == kRandomMax) break;
  }
  const std::vector<Query> queries = run(1, 1, 1.0f, 1, kRegions, seed);
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].rect[0], static_cast<float>(kRegions - 1));
}

TEST_F(GenerateQueriesTest, FailuresStopTheRun) {
  make_world(5, 4, 2);
  struct Case {
    const char* stream;  // nullptr: the fixture's stream
    std::string query_path;
    const char* message;
  };
  const Case cases[] = {
      {"1 2 4 1\n", dir_.path("queries"), "stream:1: airplane id 4 outside \\[0, 4\\)\n$"},
      {"1 2 3 1\n1 2 3\n", dir_.path("queries"), "stream:2: expected four integers"},
      {nullptr, dir_.path("no/dir/q"),
       "no/dir/q: cannot create a file beside it.*\ncould not create the query file\n$"},
  };
  for (const Case& c : cases) {
    if (c.stream != nullptr) write_file(dir_.path("stream"), c.stream);
    // A failing run exits, so it happens in a child process; the files it leaves can still be read
    // here. EXPECT_EXIT matches stderr only, hence the redirected stdout.
    EXPECT_EXIT(as_program([&] {
                  stdout_to_stderr();
                  generate_queries({c.query_path, 150.0f, 1, 0.0f, 2.0f, 3, 4, dir_.path("regions"),
                                    dir_.path("stream"), 5});
                }),
                testing::ExitedWithCode(1), c.message)
        << c.message;
    // A stop before the end of the stream leaves the query file empty.
    if (c.stream != nullptr) {
      EXPECT_EQ(read_file(dir_.path("queries")), "");
    }
  }
  // With both anchors the message must be the whole output, so the region file has to be opened
  // before any progress line is printed. The stream below is held to the same.
  EXPECT_EXIT(as_program([&] {
                stdout_to_stderr();
                generate_queries({dir_.path("queries"), 150.0f, 1, 0.0f, 2.0f, 3, 4,
                                  dir_.path("none"), dir_.path("stream"), 5});
              }),
              testing::ExitedWithCode(1), "^could not open the spatial data file\n$");
  EXPECT_EXIT(as_program([&] {
                stdout_to_stderr();
                generate_queries({dir_.path("queries"), 150.0f, 1, 0.0f, 2.0f, 3, 4,
                                  dir_.path("regions"), dir_.path("none"), 5});
              }),
              testing::ExitedWithCode(1), "^could not open the raw data file\n$");
  // An empty region file can be opened, so the failure comes only when queries are drawn, after
  // some progress lines; hence no anchor at the start of the pattern.
  write_file(dir_.path("regions"), "");
  EXPECT_EXIT(as_program([&] {
                stdout_to_stderr();
                generate_queries({dir_.path("queries"), 150.0f, 1, 0.0f, 2.0f, 3, 4,
                                  dir_.path("regions"), dir_.path("stream"), 5});
              }),
              testing::ExitedWithCode(1),
              "generating queries...\nthe spatial file holds no regions\n$");
}

}  // namespace

}  // namespace stsketch
