/*
 * Pins down the mapping arithmetic and the sidecar's exact bytes, round trip and error messages.
 * The sidecar tests write through write_universe_mapping or write_file and read back through
 * read_universe_mapping, so the writer is checked against literal text as well as against the
 * reader. The arithmetic tests use no sidecar and compare floats exactly, without a tolerance.
 */
#include "formats/universe_mapping.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

class UniverseMappingTest : public ::testing::Test {
 protected:
  ScratchDir scratch_{"universe_mapping"};
  // Declared after scratch_ because members are initialised in declaration order and this one
  // calls scratch_.path().
  const std::string path_{scratch_.path("regions.txt.norm")};
};

// Values that three or six decimals would not bring back: every one reads
// back to the same double, printed no longer than it must be.
TEST_F(UniverseMappingTest, WritesShortestFormThatReadsBackExactly) {
  UniverseMapping mapping;
  // 5e-324 is the smallest positive double, so subnormal values are covered too.
  mapping.minimum = {-179.13734436035156, 0.1, 5e-324};
  mapping.extent = {358.27468872070312, 1.0 / 3.0, 1e300};
  mapping.side = {10000.0, 10000.0, 0.5};
  ASSERT_TRUE(write_universe_mapping(path_, mapping));
  EXPECT_EQ(read_file(path_),
            "dim\tminimum\textent\tside\n"
            "0\t-179.13734436035156\t358.2746887207031\t10000\n"
            "1\t0.1\t0.3333333333333333\t10000\n"
            "2\t5e-324\t1e+300\t0.5\n");
  UniverseMapping back;
  std::string message;
  ASSERT_TRUE(read_universe_mapping(path_, &back, &message)) << message;
  EXPECT_EQ(back.minimum, mapping.minimum);
  EXPECT_EQ(back.extent, mapping.extent);
  EXPECT_EQ(back.side, mapping.side);
  EXPECT_EQ(back.crs, "");

  mapping.crs = "EPSG:32617";
  ASSERT_TRUE(write_universe_mapping(path_, mapping));
  // The 16 characters are a newline, crs, a tab, the ten of EPSG:32617 and a newline; the leading
  // newline shows that crs starts a line of its own.
  EXPECT_EQ(read_file(path_).substr(read_file(path_).size() - 16), "\ncrs\tEPSG:32617\n");
  ASSERT_TRUE(read_universe_mapping(path_, &back, &message)) << message;
  EXPECT_EQ(back.crs, "EPSG:32617");
}

// One scale for both axes: the larger extent maps onto the side, the other
// keeps its proportion.
TEST_F(UniverseMappingTest, KeepAspectUsesTheLargerExtent) {
  const UniverseMapping mapping =
      UniverseMapping::keep_aspect({-10.0, 100.0}, {30.0, 300.0}, 10000.0);
  // The extents are 40 and 200, so both dimensions get 200; 30 then maps to 40 / 200 * 10000 =
  // 2000, a fifth of the side.
  EXPECT_EQ(mapping.extent, (std::vector<double>{200.0, 200.0}));
  EXPECT_EQ(mapping.map(0, 30.0f), 2000.0f);
  EXPECT_EQ(mapping.map(1, 300.0f), 10000.0f);
}

// The data's extreme bounds land on 0 and on the side exactly; the mapping
// takes the value in single precision and computes in double.
TEST_F(UniverseMappingTest, StretchMapsTheExtremesOntoTheUniverse) {
  const UniverseMapping mapping = UniverseMapping::stretch({-10.0, 100.0}, {30.0, 300.0}, 10000.0);
  ASSERT_EQ(mapping.dims(), 2);
  EXPECT_EQ(mapping.map(0, -10.0f), 0.0f);
  EXPECT_EQ(mapping.map(0, 30.0f), 10000.0f);
  EXPECT_EQ(mapping.map(1, 150.0f), 2500.0f);
  // 0.1 lies below the minimum of 100 and maps to about -4995: map() does not clamp. double{0.1f}
  // is the widened float, which differs from the double 0.1, so the expected value starts from
  // what map() receives.
  EXPECT_EQ(mapping.map(1, 0.1f), static_cast<float>((double{0.1f} - 100.0) / 200.0 * 10000.0));
}

TEST_F(UniverseMappingTest, DamagedFilesNameTheLine) {
  // message is what must follow the path, and may stop short of the whole reason. Its number is
  // the line reported: 0 for an empty file, 1 when no dimension follows the header.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", ":0: expected the header"},
      {"dim minimum extent side\n0\t1\t2\t3\n", ":1: expected the header"},
      {"dim\tminimum\textent\tside\n", ":1: no dimension"},
      {"dim\tminimum\textent\tside\n0\t1\t2\n", ":2: expected four tab-separated fields"},
      {"dim\tminimum\textent\tside\n0\t1\t2\t3\n2\t1\t2\t3\n", ":3: expected dimension 1"},
      {"dim\tminimum\textent\tside\n0\t1\tx\t3\n", ":2: field 3 is not a finite number"},
      {"dim\tminimum\textent\tside\n0\tnan\t2\t3\n", ":2: field 2 is not a finite number"},
      {"dim\tminimum\textent\tside\n0\t1\t2\t3 \n", ":2: field 4 is not a finite number"},
      {"dim\tminimum\textent\tside\n0\t1\t0\t3\n", ":2: the extent and the side must be positive"},
      {"dim\tminimum\textent\tside\n0\t1\t2\t-3\n", ":2: the extent and the side must be"},
      {"dim\tminimum\textent\tside\ncrs\tEPSG:4326\n", ":2: the crs line comes after"},
      {"dim\tminimum\textent\tside\n0\t1\t2\t3\ncrs\t\n", ":3: expected a coordinate"},
      {"dim\tminimum\textent\tside\n0\t1\t2\t3\ncrs\tX\n1\t1\t2\t3\n", ":4: nothing may follow"},
  };
  for (const auto& c : cases) {
    write_file(path_, c.text);
    UniverseMapping mapping;
    std::string message;
    EXPECT_FALSE(read_universe_mapping(path_, &mapping, &message)) << c.text;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(message.rfind(path_ + c.message, 0), 0u) << c.text << " -> " << message;
  }
  std::string message;
  UniverseMapping mapping;
  // A pipe is refused before it is opened (the open would wait for a writer).
  const std::string fifo = scratch_.path("fifo.norm");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(read_universe_mapping(fifo, &mapping, &message));
  EXPECT_NE(message.find("fifo.norm: the universe mapping is not a regular file"),
            std::string::npos)
      << message;
  EXPECT_FALSE(read_universe_mapping(scratch_.path("missing.norm"), &mapping, &message));
  EXPECT_NE(message.find("missing.norm: cannot open"), std::string::npos) << message;
}

}  // namespace

}  // namespace stsketch
