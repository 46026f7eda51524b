/*
 * Tests the path from source rectangles and a positions CSV to a written position stream, using
 * real files in a scratch directory. The fixture normalises the rectangles, builds the tree over
 * the result and reads back the rectangles and the mapping, so that a test can work out expected
 * regions without the tree. A test calls make_regions first, then writes positions.csv, runs the
 * location and compares the stream's bytes or parsed lines. Runs that must fail happen in a child
 * process, because locate_positions ends the process on a fault.
 */
#include "stream/locate_positions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "datagen/normalise_dataset.h"
#include "formats/id_map.h"
#include "formats/region_file.h"
#include "formats/stream_file.h"
#include "formats/universe_mapping.h"
#include "rtree/rtree.h"
#include "testing/output_capture.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

namespace fs = std::filesystem;

// Squared distance from `p` to rectangle b (x-low, x-high, y-low, y-high),
// as the nearest search measures it.
float squared_distance(const float* b, const float* p) {
  // Adds the squared gap per axis, which is 0 anywhere between the two bounds, borders included,
  // so a sum of 0 means the rectangle holds the point. For b = {0, 1, 0, 1} and p = {3, 0.5} the
  // gaps are 2 and 0, and the result is 4.
  float sum = 0.0f;
  for (int i = 0; i < 2; ++i) {
    const float d = p[i] < b[2 * i]       ? b[2 * i] - p[i]
                    : p[i] > b[2 * i + 1] ? p[i] - b[2 * i + 1]
                                          : 0;
    sum += d * d;
  }
  return sum;
}

// Nine significant digits are enough for a float to survive the trip through text unchanged; with
// fewer, the coordinates in the files could differ from those the tests compute with.
std::string text(float value) {
  char out[64];
  std::snprintf(out, sizeof out, "%.9g", value);
  return out;
}

// The files sit at fixed paths, so each run of locate() reads the current positions.csv and
// replaces the stream of the run before. A test that still needs earlier output has to read it
// before it runs again.
class LocatePositionsTest : public ::testing::Test {
 protected:
  // Rectangles in source coordinates (x-low, x-high, y-low, y-high) through
  // normalise (layout 2) into regions_ with its mapping, and the tree.
  void make_regions(const std::vector<std::vector<float>>& source) {
    std::string raw;
    for (const std::vector<float>& b : source) {
      raw += text(b[0]) + " " + text(b[1]) + " " + text(b[2]) + " " + text(b[3]) + "\n";
    }
    scratch_.write("raw.txt", raw);
    ::testing::internal::CaptureStdout();
    // This has to come before the tree and the read-back below: it writes both the region file
    // that the tree is built over and the .norm file that locate_positions and mapping_ are read
    // from.
    normalise_dataset({scratch_.path("raw.txt"), regions_, 2, 10000.0, 2});
    { RTree tree(regions_.c_str(), tree_.c_str(), 1024, nullptr, 2); }
    ::testing::internal::GetCapturedStdout();
    // The rectangles are taken from the normalised file, not from `source`, so distances are
    // measured in universe coordinates. The id read is not stored: rect(r) relies on the records
    // coming in the order of ids 0, 1, ...
    rects_.clear();
    RegionFileReader reader(regions_, 2, true);
    int id;
    float b[4];
    while (reader.next(&id, b) == RegionFileReader::Status::kRecord) {
      rects_.insert(rects_.end(), b, b + 4);
    }
    std::string message;
    ASSERT_TRUE(read_universe_mapping(regions_ + ".norm", &mapping_, &message)) << message;
  }

  // Locates with every share of positions outside accepted (the fixtures'
  // positions lie mostly between point regions).
  LocateSummary locate(LocateOptions options, const std::string& out) {
    // `options` is a copy, so the caller's value stays as it was. Tests of the limit itself must
    // call locate_positions directly.
    options.max_outside = 100.0;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const LocateSummary summary = locate_positions({regions_, tree_, positions_, out, options});
    ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    return summary;
  }

  std::vector<StreamRecord> read_stream(const std::string& path) {
    std::vector<StreamRecord> records;
    const std::string bytes = read_file(path);
    // Uses EXPECT because gtest's fatal ASSERT macros need a function that returns void; on a
    // parse fault the test is marked failed and goes on with the records read so far.
    EXPECT_EQ(parse_stream_lines(bytes.data(), bytes.data() + bytes.size(), &records), -1);
    return records;
  }

  int region_count() const { return static_cast<int>(rects_.size() / 4); }
  const float* rect(int r) const { return &rects_[4 * static_cast<std::size_t>(r)]; }

  ScratchDir scratch_{"locate_positions"};
  // Members are initialised in the order of declaration, so scratch_ must stay above the paths
  // that are made from it.
  const std::string regions_{scratch_.path("regions.txt")};
  const std::string tree_{scratch_.path("regions.tree")};
  const std::string positions_{scratch_.path("positions.csv")};
  const std::string stream_{scratch_.path("stream.txt")};
  std::vector<float> rects_;
  UniverseMapping mapping_;
};

// Random rectangles and positions in longitude/latitude, some positions
// beyond the regions' extent: every answer is a nearest region by brute
// force (ties between overlapping rectangles allow any of them), -1 with
// --inside exactly when no rectangle holds the point, and every thread
// count writes the same bytes.
TEST_F(LocatePositionsTest, AnswersAreBruteForceNearestForAnyThreadCount) {
  // A fixed seed gives the same data on each run with a given standard library, so a failing index
  // k can be looked up again.
  std::mt19937 random(2024);
  std::uniform_real_distribution<float> lon(-10.0f, 30.0f), lat(40.0f, 60.0f), size(0.0f, 2.0f);
  std::vector<std::vector<float>> source;
  for (int i = 0; i < 300; ++i) {
    const float x = lon(random), y = lat(random);
    source.push_back({x, x + size(random), y, y + size(random)});
  }
  make_regions(source);
  std::string csv = "id,t,x,y\n";
  std::vector<std::array<float, 2>> points;
  // Reaches 5 degrees past the range of the rectangles' low corners on each side, so that a good
  // part of the positions falls outside every rectangle.
  std::uniform_real_distribution<float> wide_lon(-15.0f, 35.0f), wide_lat(35.0f, 65.0f);
  for (int k = 0; k < 3000; ++k) {
    const float x = wide_lon(random), y = wide_lat(random);
    // Ids run from 0 to 96 and are integers, so they are kept as they are; timestamps run from 1
    // to 6, 500 positions each.
    csv += std::to_string(k % 97) + "," + std::to_string(1 + k / 500) + "," + text(x) + "," +
           text(y) + "\n";
    // Maps the same floats that the CSV holds with the mapping read from the .norm file, which
    // puts the points in the coordinates of rects_.
    points.push_back({mapping_.map(0, x), mapping_.map(1, y)});
  }
  scratch_.write("positions.csv", csv);

  LocateOptions options;
  options.threads = 1;
  const LocateSummary summary = locate(options, stream_);
  const std::vector<StreamRecord> lines = read_stream(stream_);
  ASSERT_EQ(lines.size(), points.size());
  long long outside = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    float best = std::numeric_limits<float>::infinity();
    for (int r = 0; r < region_count(); ++r) {
      best = std::min(best, squared_distance(rect(r), points[k].data()));
    }
    ASSERT_GE(lines[k].region, 0);
    ASSERT_LT(lines[k].region, region_count());
    // Exact equality works on floats here because both sides come from the same function on the
    // same inputs. Comparing distances instead of region ids lets any of several equally near
    // regions pass.
    EXPECT_EQ(squared_distance(rect(lines[k].region), points[k].data()), best) << k;
    EXPECT_EQ(lines[k].timestamp, 1 + static_cast<int>(k) / 500);
    EXPECT_EQ(lines[k].airplane, static_cast<int>(k % 97));
    EXPECT_EQ(lines[k].weight, 1);
    // A smallest distance above 0 means that no rectangle holds the point, and the comparison then
    // adds 1.
    outside += best > 0.0f;
  }
  // Makes sure that the random data really has outside positions; without them the count below and
  // the later check for -1 would prove little.
  EXPECT_GT(outside, 100);
  EXPECT_EQ(summary.outside, outside);
  EXPECT_EQ(summary.positions, 3000);
  // The last position has k = 2999, and 1 + 2999 / 500 is 6. The largest id is 96, hence 97
  // objects.
  EXPECT_EQ(summary.last_timestamp, 6);
  EXPECT_EQ(summary.objects, 97);
  EXPECT_FALSE(summary.renumbered);
  EXPECT_FALSE(fs::exists(stream_ + ".objects.tsv"));

  // Must be read before the loop, whose runs overwrite the same stream file.
  const std::string one_thread = read_file(stream_);
  for (int threads : {2, 5}) {
    options.threads = threads;
    locate(options, stream_);
    // Compares inside EXPECT_TRUE so that a mismatch does not print two streams of 3000 lines.
    EXPECT_TRUE(read_file(stream_) == one_thread) << threads << " threads";
  }

  // `options` still asks for 5 threads after the loop, so this run covers the -1 rule with several
  // threads.
  options.inside = true;
  locate(options, stream_);
  const std::vector<StreamRecord> inside = read_stream(stream_);
  ASSERT_EQ(inside.size(), lines.size());
  for (std::size_t k = 0; k < lines.size(); ++k) {
    bool held = false;
    for (int r = 0; r < region_count(); ++r)
      held |= squared_distance(rect(r), points[k].data()) == 0;
    // For a held point the region must equal the first run's answer, also where rectangles
    // overlap: `inside` may only turn an answer into -1, not pick another region.
    EXPECT_EQ(inside[k].region, held ? lines[k].region : -1) << k;
  }
}

// normalise -> .norm -> locate: a position at a region's own source corner
// lands on the region's normalised corner, so inside that region alone.
TEST_F(LocatePositionsTest, RoundTripMapsSourceCornersOntoNormalisedCorners) {
  // The longitude ranges do not overlap, so a corner belongs to one rectangle and the expected
  // region is unambiguous.
  const std::vector<std::vector<float>> source = {{-118.2437f, -118.0f, 33.7f, 33.9f},
                                                  {-117.9f, -117.5f, 34.05f, 34.3f},
                                                  {-117.4f, -117.1f, 33.95f, 34.0f}};
  make_regions(source);
  std::string csv = "id,t,x,y\n";
  for (const auto& b : source) {
    for (const float x : {b[0], b[1]}) {
      // Writes four rows per region in region order, so row k belongs to region k / 4; rows 4 to
      // 7, for example, are the corners of region 1.
      for (const float y : {b[2], b[3]}) csv += "7,1," + text(x) + "," + text(y) + "\n";
    }
  }
  scratch_.write("positions.csv", csv);
  const std::string regions = read_file(regions_);
  for (std::size_t r = 0; r < source.size(); ++r) {
    char line[160];
    // Looks for the exact text of the region's line, so the id, the order of the bounds and the
    // six decimals of %f must all match what normalise wrote.
    std::snprintf(line, sizeof line, "%zu %f %f %f %f\n", r, mapping_.map(0, source[r][0]),
                  mapping_.map(0, source[r][1]), mapping_.map(1, source[r][2]),
                  mapping_.map(1, source[r][3]));
    EXPECT_NE(regions.find(line), std::string::npos) << line << regions;
  }
  LocateOptions options;
  // Without this the nearest region would be answered even for a corner that rounding had pushed
  // just off its rectangle; with it such a corner gives -1 and fails the test.
  options.inside = true;
  locate(options, stream_);
  const std::vector<StreamRecord> lines = read_stream(stream_);
  ASSERT_EQ(lines.size(), 4 * source.size());
  for (std::size_t k = 0; k < lines.size(); ++k)
    EXPECT_EQ(lines[k].region, static_cast<int>(k / 4));
}

// String ids numbered in order of appearance with their map, ISO-8601 times
// in buckets aligned to whole minutes and numbered from 1, weights.
TEST_F(LocatePositionsTest, StringIdsAndIsoTimesInBuckets) {
  make_regions({{0.0f, 1.0f, 0.0f, 1.0f}, {2.0f, 3.0f, 0.0f, 1.0f}});
  // In minutes from 12:00 UTC the rows fall at 0, 0, 1 (14:01 at +02:00 is 12:01) and 3
  // (1709294590 is 190 s after 12:00), which gives timestamps 1, 1, 2 and 4. Timestamp 3 stays
  // empty and is not closed up. The quoted comma belongs to the id, so "Mary, Queen" and "Mary"
  // are two objects.
  scratch_.write("positions.csv",
                 "time,ship,lon,lat,w\n"
                 "2024-03-01T12:00:30Z,\"Mary, Queen\",0.5,0.5,2\n"
                 "2024-03-01T12:00:59Z,Ark,2.5,0.5,1\n"
                 "2024-03-01T14:01:00+02:00,Mary,2.9,0.1,3\n"
                 "1709294590,Ark,0.1,0.9,4\n");
  LocateOptions options;
  // The names are given in the order id, time, x, y, while the file has the time first, so this
  // also checks that columns are found by header name.
  ASSERT_TRUE(parse_position_columns("ship,time,lon,lat", &options.columns));
  options.columns.weight = "w";
  options.bucket = 60;
  const LocateSummary summary = locate(options, stream_);
  EXPECT_EQ(read_file(stream_), "1 0 0 2\n1 1 1 1\n2 1 2 3\n4 0 1 4\n");
  IdMap objects;
  std::string message;
  ASSERT_TRUE(read_id_map(stream_ + ".objects.tsv", &objects, &message)) << message;
  EXPECT_EQ(objects.kind, "object");
  ASSERT_EQ(objects.entries.size(), 3u);
  EXPECT_EQ(objects.entries[0].source, "Mary, Queen");
  EXPECT_EQ(objects.entries[1].source, "Ark");
  EXPECT_EQ(objects.entries[2].source, "Mary");
  EXPECT_TRUE(summary.renumbered);
  EXPECT_EQ(summary.last_timestamp, 4);
  EXPECT_EQ(summary.objects, 3);
  // Timestamp 1 begins at the earliest instant's whole minute, 12:00.
  EXPECT_EQ(read_file(stream_ + ".time.tsv"), "bucket\t60\norigin\t1709294400\nlast\t4\n");

  // Integer ids are kept, unless renumbered; a stale map goes, and so do
  // the time buckets of instants.
  scratch_.write("positions.csv", "id,t,x,y\n40,3,0.5,0.5\n7,5,2.5,0.5\n40,5,2.5,0.5\n");
  // Default options mean no bucket, so the times 3 and 5 pass through as integers, and without a
  // weight column each weight is 1.
  locate(LocateOptions{}, stream_);
  EXPECT_EQ(read_file(stream_), "3 0 40 1\n5 1 7 1\n5 1 40 1\n");
  EXPECT_FALSE(fs::exists(stream_ + ".objects.tsv"));
  EXPECT_FALSE(fs::exists(stream_ + ".time.tsv"));
  LocateOptions renumber;
  renumber.renumber = true;
  locate(renumber, stream_);
  // Id 40 appears first and becomes 0, and 7 becomes 1, although 7 is the smaller: numbering
  // follows appearance, not value.
  EXPECT_EQ(read_file(stream_), "3 0 0 1\n5 1 1 1\n5 1 0 1\n");
  EXPECT_EQ(read_file(stream_ + ".objects.tsv"), "object\tsource\tname\n0\t40\t\n1\t7\t\n");
}

// A pipe (process substitution) is read once into a copy; a byte order mark
// goes, lone carriage returns end lines, and the stream is the same.
TEST_F(LocatePositionsTest, PipesByteOrderMarksAndCarriageReturns) {
  make_regions({{0.0f, 1.0f, 0.0f, 1.0f}, {2.0f, 3.0f, 0.0f, 1.0f}});
  const std::string csv = "id,t,x,y\n4,1,0.5,0.5\n5,2,2.5,0.5\n";
  scratch_.write("positions.csv", csv);
  locate(LocateOptions{}, stream_);
  const std::string expected = read_file(stream_);
  // Pins the baseline to literal bytes, so the variants below are not merely compared with one
  // another.
  EXPECT_EQ(expected, "1 0 4 1\n2 1 5 1\n");

  std::string carriage = csv;
  for (char& c : carriage) c = c == '\n' ? '\r' : c;
  for (const std::string& bytes : {"\xEF\xBB\xBF" + csv, carriage}) {
    scratch_.write("positions.csv", bytes);
    // Removes the earlier result, so that a run which wrote nothing could not pass on the old
    // file.
    std::remove(stream_.c_str());
    locate(LocateOptions{}, stream_);
    EXPECT_EQ(read_file(stream_), expected);
  }

  const std::string fifo = scratch_.path("positions.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until a reader opens it, so the writer needs its own thread;
  // in this one it would wait forever for the call below. Closing the file gives the reader its
  // end of input.
  std::thread writer([&] {
    std::FILE* out = std::fopen(fifo.c_str(), "wb");
    std::fputs(csv.c_str(), out);
    std::fclose(out);
  });
  std::remove(stream_.c_str());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  LocateOptions options;
  // Called directly because the fixture's locate() reads positions_. The default limit on outside
  // positions holds here, and both points lie inside a rectangle.
  locate_positions({regions_, tree_, fifo, stream_, options});
  ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  writer.join();
  EXPECT_EQ(read_file(stream_), expected);
}

// Every failure names what is wrong and leaves the stream as it was.
TEST_F(LocatePositionsTest, FailuresLeaveTheStreamAsItWas) {
  make_regions({{0.0f, 1.0f, 0.0f, 1.0f}, {2.0f, 3.0f, 0.0f, 1.0f}});
  // One region and no .norm file beside it yet: the table uses it for the missing mapping, and the
  // check of the tree's object count uses it once a .norm has been copied.
  scratch_.write("other.txt", "0 1 2 3 4\n");
  { RegionFileWriter writer(scratch_.path("one.txt"), RegionSpacing::kLeadingBlank); }
  // `message` is a regular expression matched against standard error, hence the escaped brackets
  // and question mark. A null `positions` stands for /dev/zero, which never ends a line. In "too
  // many buckets" the times span 18000000001 buckets of 1 s, far above 2147483647; in "mostly
  // outside" 2 of 3 positions exceed the default 50 percent.
  const struct {
    const char* name;
    const char* positions;
    std::string regions;
    long long bucket;
    const char* message;
    const char* positions_crs = "";
  } cases[] = {
      {"malformed line", "id,t,x,y\n1,2,3,4\n1,2,x,4\n", regions_, 0,
       "locate: .*positions.csv:3: a coordinate is not a finite number"},
      {"missing column", "id,time,x,y\n", regions_, 0, "positions.csv:1: no column 't'"},
      {"ISO times without a bucket", "id,t,x,y\n1,2024-03-01,3,4\n", regions_, 0,
       "positions.csv:2: the time '2024-03-01' is not an integer"},
      {"too many buckets", "id,t,x,y\n1,-9000000000,0,0\n1,9000000000,0,0\n", regions_, 1,
       "the times span more than 2147483647 buckets of 1 s"},
      {"no mapping", "id,t,x,y\n", scratch_.path("other.txt"), 0,
       "other.txt.norm: cannot open the universe mapping"},
      {"mostly outside", "id,t,x,y\n1,1,0.5,0.5\n1,2,50,50\n2,2,60,60\n", regions_, 0,
       "locate: 2 of 3 positions \\(66.7 %\\) lie outside every region's rectangle\n"
       "locate: 66.7 % of the positions lie outside every region's rectangle, more than "
       "--max-outside 50 %: are the positions in the regions' coordinate reference system "
       "\\(--positions-crs; .*regions.txt.norm names no CRS\\), are x and y the right columns "
       "\\(--columns id,t,x,y\\) and not swapped\\? No stream written"},
      {"a column named twice", "id,t,x,y,x\n", regions_, 0,
       "positions.csv:1: the header names the column 'x' 2 times"},
      {"a CRS for regions without one", "id,t,x,y\n", regions_, 0,
       "regions.txt.norm names no coordinate reference system .* the positions are in "
       "EPSG:4326: give --assume-same-crs",
       "EPSG:4326"},
      {"a line without end", nullptr, regions_, 0,
       "/dev/zero:1: a line longer than 1048576 bytes: not a positions CSV"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.positions != nullptr) scratch_.write("positions.csv", c.positions);
    // Puts known bytes at the output path before each case, so that any write by the failing run
    // shows up afterwards.
    scratch_.write("stream.txt", "old bytes\n");
    LocateOptions options;
    options.bucket = c.bucket;
    options.positions_crs = c.positions_crs;
    // The statement runs in a child process, which may exit without ending the tests; its changes
    // to files remain visible here, so the stream can be checked after it.
    EXPECT_EXIT(
        as_program([&] {
          discard_stdout();
          locate_positions({c.regions, tree_, c.positions != nullptr ? positions_ : "/dev/zero",
                            stream_, options});
        }),
        ::testing::ExitedWithCode(1), c.message);
    EXPECT_EQ(read_file(stream_), "old bytes\n");
  }
  // A tree over other regions.
  fs::copy_file(regions_ + ".norm", scratch_.path("other.txt.norm"));
  // The loop left other contents in positions.csv, so a well-formed file is written again to let
  // the run get as far as the tree's object count, 2 against 1 region.
  scratch_.write("positions.csv", "id,t,x,y\n1,2,3,4\n");
  EXPECT_EXIT(as_program([&] {
                discard_stdout();
                locate_positions({scratch_.path("other.txt"), tree_, positions_, stream_, {}});
              }),
              ::testing::ExitedWithCode(1), "regions.tree holds 2 objects, .*other.txt 1 regions");
  EXPECT_EQ(read_file(stream_), "old bytes\n");

  // A tree of as many objects, but with ids that the region file lacks.
  scratch_.write("foreign.txt", "5 0 1 0 1\n6 2 3 0 1\n");
  ::testing::internal::CaptureStdout();
  { RTree tree(scratch_.path("foreign.txt").c_str(), tree_.c_str(), 1024, nullptr, 2); }
  ::testing::internal::GetCapturedStdout();
  // The tree at tree_ now holds ids 5 and 6 but still two objects, so the count check passes and
  // the fault appears only when a search answers. Either id may be the nearest, hence [56]. Later
  // runs in this test would see this tree too.
  EXPECT_EXIT(as_program([&] {
                discard_stdout();
                locate_positions({regions_, tree_, positions_, stream_, {}});
              }),
              ::testing::ExitedWithCode(1),
              "the tree answered region [56], which the region file does not");
  EXPECT_EQ(read_file(stream_), "old bytes\n");
}

}  // namespace

}  // namespace stsketch
