#include "signature/estimation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "signature/query_union.h"
#include "signature/signature_computation.h"
#include "signature/signature_file.h"
#include "signature/signature_set.h"
#include "sketch/pcsa.h"
#include "testing/output_capture.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

std::string format_estimate(float estimate) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", estimate);
  return text;
}

TEST(FmEstimateTest, KnownEstimates) {
  struct Case {
    int run;  // every bit vector starts with this many set bits, then a 0
    bool pcsa;
    const char* printed;
  };
  const Case cases[] = {
      {3, true, "165.479431"},
      {3, false, "10.342464"},
      {0, true, "20.684929"},
      {0, false, "1.292808"},
      // A saturated vector has no zero bit: its run is the whole vector.
      {24, true, "347035520.000000"},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> bits(16 * 24);
    for (int i = 0; i < 16; ++i) std::fill_n(bits.begin() + i * 24, c.run, 1);
    EXPECT_EQ(format_estimate(fm_estimate(bits.data(), 16, 24, c.pcsa)), c.printed)
        << c.run << " " << c.pcsa;
  }
}

TEST(FmEstimateTest, SaturatedVectorCountsMoreThanAnyOther) {
  std::vector<unsigned char> bits(2 * 8);
  std::fill_n(bits.begin(), 7, 1);  // vector 0: 7 set bits, then a 0
  const float seven = fm_estimate(bits.data(), 2, 8, true);
  bits[7] = 1;  // vector 0 saturated
  EXPECT_GT(fm_estimate(bits.data(), 2, 8, true), seven);
}

// Regions of the small fixture. The query is [20, 30] x [0, 10].
//   0: [0, 10] x [0, 10]     away from the query
//   1: [10, 20] x [0, 10]    touches the query on its edge x = 20
//   2: [21, 25] x [2, 3]     inside
//   3: [40, 50] x [40, 50]   away
const char kRegions[] =
    "0 0 10 0 10\n"
    "1 10 20 0 10\n"
    "2 21 25 2 3\n"
    "3 40 50 40 50\n";
const float kQuery[4] = {20.0f, 30.0f, 0.0f, 10.0f};

// Job 4's parameters for kQuery over `interval`: PCSA signatures of 16 bit
// vectors of `bitlen` bits, airplanes below 10.
EstimateParams job_params(const std::string& regions, const std::string& signatures,
                          const std::string& stream, const float interval[2], int expected_regions,
                          int bitlen, bool index = false) {
  EstimateParams p{regions, signatures, stream};
  std::copy_n(kQuery, 4, p.query);
  std::copy_n(interval, 2, p.interval);
  p.expected = expected_regions;
  p.airplanes = 10;
  p.sketch = pcsa_sketch(16, bitlen, true);
  p.index = index;
  return p;
}

// Sorted by (timestamp, region). With the interval [2, 4] the airplanes seen
// are 2 (twice: two regions, two timestamps) and 4.
const char kStream[] =
    "1 1 0 1\n"   // before the interval
    "2 0 1 1\n"   // region away from the query
    "2 1 2 1\n"   // first timestamp, touching region
    "3 -1 3 1\n"  // no region
    "3 2 2 1\n"   // the same airplane again
    "4 2 4 1\n"   // last timestamp
    "5 1 5 1\n"   // after the interval
    "6 2 6 1\n";

class EstimateTest : public testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_.path("regions"), kRegions);
    write_file(dir_.path("stream"), kStream);
    write_signatures();
  }

  void write_signatures() {
    testing::internal::CaptureStdout();
    compute_signatures(dir_.path("stream"), dir_.path("sig"), 16, 24, true, false);
    testing::internal::GetCapturedStdout();
  }

  // Runs job 4 on the fixture.
  void run_job(const float interval[2], int expected_regions = 4, bool index = false) {
    estimate_from_sketches(job_params(dir_.path("regions"), dir_.path("sig"), dir_.path("stream"),
                                      interval, expected_regions, 24, index));
  }

  // Runs job 4 on the fixture (through the index when `index`) and returns
  // standard output.
  std::string estimate(const float interval[2], int expected_regions = 4, bool index = false) {
    testing::internal::CaptureStdout();
    run_job(interval, expected_regions, index);
    return testing::internal::GetCapturedStdout();
  }

  // The estimate of the union built directly from the airplanes' ids.
  static std::string direct_estimate(const std::vector<int>& airplanes) {
    std::vector<unsigned char> sig(16 * 24);
    for (int a : airplanes) gen_singnatures(sig.data(), 24, a, 16, true);
    return format_estimate(fm_estimate(sig.data(), 16, 24, true));
  }

  void truncate_signatures(std::size_t size) {
    std::filesystem::resize_file(dir_.path("sig"), size);
  }

  ScratchDir dir_;
};

TEST_F(EstimateTest, CountsAndEstimatesTheMatchingGroups) {
  const float interval[2] = {2.0f, 4.0f};
  EXPECT_EQ(estimate(interval),
            "reading the spatial file...\n"
            "\tread 4 regions\n"
            "scanning the signature file...\n"
            "\test=" +
                direct_estimate({2, 4}) +
                "\n"
                "scanning the raw file...\n"
                "\tact=2\n");
}

TEST_F(EstimateTest, IntervalEndsAreIncluded) {
  struct Case {
    float first;
    float last;
    std::vector<int> airplanes;
  };
  const Case cases[] = {
      {2.0f, 2.0f, {2}}, {2.5f, 3.5f, {2}}, {4.0f, 5.0f, {4, 5}},
      {1.0f, 1.0f, {0}}, {7.0f, 9.0f, {}},
  };
  for (const Case& c : cases) {
    const float interval[2] = {c.first, c.last};
    const std::string output = estimate(interval);
    EXPECT_EQ(estimate(interval, 4, true), output) << c.first;
    EXPECT_NE(output.find("\test=" + direct_estimate(c.airplanes) + "\n"), std::string::npos)
        << c.first << " " << output;
    EXPECT_NE(output.find("\tact=" + std::to_string(c.airplanes.size()) + "\n"), std::string::npos)
        << c.first << " " << output;
  }
}

TEST_F(EstimateTest, EmptyUnionIsNeverEstimatedAsZero) {
  const float interval[2] = {7.0f, 9.0f};
  const std::string output = estimate(interval);
  EXPECT_NE(output.find("\test=20.684929\nscanning the raw file...\n\tact=0\n"), std::string::npos)
      << output;
}

TEST_F(EstimateTest, FewerRegionsThanExpectedOnlyWarn) {
  const float interval[2] = {2.0f, 4.0f};
  const std::string output = estimate(interval, 5);
  EXPECT_NE(output.find("\tread 4 regions\n\twarning: the spatial dataset's cardinality is "
                        "smaller than you thought...\n"),
            std::string::npos);
  EXPECT_NE(output.find("\tact=2\n"), std::string::npos);
}

// The scan stops after the interval, but the whole file is checked first:
// the estimate gives a damaged file the verdict the evaluation gives it,
// wherever the damage lies.
TEST_F(EstimateTest, DamageIsReportedWhereverItLies) {
  // The file holds eight 56-byte records (timestamps 1 to 6) and the terminator.
  struct Case {
    std::size_t size;
    float last;
    bool damaged;
  };
  const Case cases[] = {
      {8 * 56, 9.0f, true},       // no terminator, and the scan reaches the end
      {3 * 56 + 20, 4.0f, true},  // ends inside the fourth record
      {7 * 56 + 20, 4.0f, true},  // ends inside the last record, after the scan would stop
      {7 * 56, 4.0f, true},      {8 * 56 + 4, 4.0f, false},  // whole
  };
  const auto whole = std::filesystem::file_size(dir_.path("sig"));
  ASSERT_EQ(whole, 8 * 56 + 4u);
  for (const Case& c : cases) {
    write_signatures();
    truncate_signatures(c.size);
    const float interval[2] = {2.0f, c.last};
    if (c.damaged) {
      EXPECT_EXIT(as_program([&] {
                    stdout_to_stderr();
                    run_job(interval);
                  }),
                  testing::ExitedWithCode(1), "the signature file is damaged: .*sig: record ")
          << c.size;
    } else {
      EXPECT_NE(estimate(interval).find("\tact=2\n"), std::string::npos) << c.size;
    }
  }
}

TEST_F(EstimateTest, StreamFaultsNameTheLine) {
  struct Case {
    const char* stream;
    const char* message;
  };
  const Case cases[] = {
      {"1 1 0 1\n2 1 10 1\n", "stream:2: airplane id 10 outside \\[0, 10\\)\n$"},
      {"1 1 -1 1\n", "stream:1: airplane id -1 outside \\[0, 10\\)\n$"},
      {"1 1 0 1\n\n2 1 x 1\n", "stream:3: expected four integers"},
  };
  const float interval[2] = {2.0f, 4.0f};
  for (const Case& c : cases) {
    write_file(dir_.path("stream"), c.stream);
    EXPECT_EXIT(as_program([&] {
                  stdout_to_stderr();
                  run_job(interval);
                }),
                testing::ExitedWithCode(1), c.message)
        << c.stream;
  }
}

TEST_F(EstimateTest, OpenFailuresAndWrongSizes) {
  const float interval[2] = {2.0f, 4.0f};
  struct Case {
    std::string regions, signatures, stream;
    int bitlen;
    const char* message;
  };
  const Case cases[] = {
      {dir_.path("none"), dir_.path("sig"), dir_.path("stream"), 24,
       "^could not open the spatial data file\n$"},
      {dir_.path("regions"), dir_.path("none"), dir_.path("stream"), 24,
       "^could not open the signature file\n$"},
      {dir_.path("regions"), dir_.path("sig"), dir_.path("none"), 24,
       "^could not open the raw data file\n$"},
      {dir_.path("none"), dir_.path("none"), dir_.path("none"), 12,
       "^bitlen must be a multiple of 8\n$"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(as_program([&] {
                  stdout_to_stderr();
                  estimate_from_sketches(
                      job_params(c.regions, c.signatures, c.stream, interval, 4, c.bitlen));
                }),
                testing::ExitedWithCode(1), c.message)
        << c.message;
  }
}

TEST_F(EstimateTest, RegionFileFaultsStopTheRun) {
  struct Case {
    const char* regions;
    int expected;
    const char* message;
  };
  const Case cases[] = {
      {kRegions, 3, "\tthe spatial dataset's cardinality is larger than you thought...\n$"},
      {"0 0 1 0 1\n2 0 1 0 1\n", 4, "^the spatial file is not sorted according to id\n$"},
      {"0 0 1 0 1\n1 0 1 0\n", 4, "regions:2: "},
  };
  const float interval[2] = {2.0f, 4.0f};
  for (const Case& c : cases) {
    write_file(dir_.path("regions"), c.regions);
    EXPECT_EXIT(as_program([&] {
                  discard_stdout();
                  run_job(interval, c.expected);
                }),
                testing::ExitedWithCode(1), c.message)
        << c.message;
  }
}

TEST_F(EstimateTest, SignatureSetGivesTheJobsEstimates) {
  SignatureSet set(16, 24);
  ASSERT_TRUE(set.load(dir_.path("sig")));
  EXPECT_EQ(set.size(), 8u);
  // The fixture's regions, as the region file holds them.
  const RegionTable regions({0, 10, 0, 10, 10, 20, 0, 10, 21, 25, 2, 3, 40, 50, 40, 50});
  for (float first : {1.0f, 2.0f, 3.0f, 6.0f}) {
    for (float last : {2.0f, 4.0f, 6.0f}) {
      const float interval[2] = {first, last};
      const std::string output = estimate(interval);
      const std::string from_set =
          format_estimate(set.estimate(regions, kQuery, first, last, true));
      EXPECT_NE(output.find("\test=" + from_set + "\n"), std::string::npos)
          << first << " " << last << "\n"
          << output;
    }
  }
  std::filesystem::resize_file(dir_.path("sig"), 100);
  EXPECT_FALSE(set.load(dir_.path("sig")));
  EXPECT_NE(set.message().find("ends inside a record"), std::string::npos);
}

// Random groups: the union that the file gives for a query equals the
// signature of the matching airplanes built directly.
TEST(SignatureRoundTripTest, FileUnionEqualsDirectUnion) {
  ScratchDir dir;
  std::string stream;
  unsigned state = 12345;
  const auto next = [&state](unsigned bound) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % bound;
  };
  struct Line {
    int t, r, a;
  };
  std::vector<Line> lines;
  for (int i = 0; i < 3000; ++i) {
    lines.push_back(
        {static_cast<int>(next(20)) + 1, static_cast<int>(next(30)), static_cast<int>(next(500))});
  }
  std::sort(lines.begin(), lines.end(),
            [](const Line& x, const Line& y) { return x.t != y.t ? x.t < y.t : x.r < y.r; });
  for (const Line& l : lines) {
    stream += std::to_string(l.t) + " " + std::to_string(l.r) + " " + std::to_string(l.a) + " 1\n";
  }
  write_file(dir.path("stream"), stream);
  for (bool pcsa : {true, false}) {
    testing::internal::CaptureStdout();
    compute_signatures(dir.path("stream"), dir.path("sig"), 8, 16, pcsa, false);
    testing::internal::GetCapturedStdout();
    for (int trial = 0; trial < 10; ++trial) {
      std::vector<unsigned char> flags(30);
      for (auto& f : flags) f = next(3) == 0;
      const float first = static_cast<float>(next(20) + 1);
      const float last = first + static_cast<float>(next(8));
      std::vector<unsigned char> direct(8 * 16);
      for (const Line& l : lines) {
        if (flags[l.r] && l.t >= first && l.t <= last) {
          gen_singnatures(direct.data(), 16, l.a, 8, pcsa);
        }
      }
      QueryUnion from_file(flags, first, last, 8, 16);
      SignatureFileReader reader(dir.path("sig"), 16);
      std::int32_t t;
      std::int32_t r;
      unsigned char packed[16];
      while (!from_file.done() &&
             reader.next(&t, &r, packed) == SignatureFileReader::Status::kRecord) {
        from_file.add(t, r, packed);
      }
      EXPECT_EQ(from_file.bits(), direct) << pcsa << " " << trial;
    }
  }
}

}  // namespace

}  // namespace stsketch
