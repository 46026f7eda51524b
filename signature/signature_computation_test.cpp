#include "signature/signature_computation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "testing/output_capture.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

const std::vector<unsigned char> kTerminator = {0xFF, 0xFF, 0xFF, 0xFF};

class ComputeSignaturesTest : public testing::Test {
 protected:
  // Runs job 3 with the driver's sizes (16 bit vectors of 24 bits, PCSA) on
  // `stream` and returns the signature file; *output receives standard output.
  std::vector<unsigned char> run(const std::string& stream, bool bulk = false,
                                 std::string* output = nullptr) {
    write_file(dir_.path("stream"), stream);
    testing::internal::CaptureStdout();
    compute_signatures(dir_.path("stream"), dir_.path("sig"), 16, 24, true, bulk);
    const std::string printed = testing::internal::GetCapturedStdout();
    if (output != nullptr) *output = printed;
    const std::string bytes = read_file(dir_.path("sig"));
    return {bytes.begin(), bytes.end()};
  }

  ScratchDir dir_;
};

// The record of airplane 0 alone at (timestamp 1, region 5): it sets bit 3 of
// bit vector 15, which is byte 45, bit 0x10 of the signature.
std::vector<unsigned char> single_record() {
  std::vector<unsigned char> bytes = {0x01, 0, 0, 0, 0x05, 0, 0, 0};
  std::vector<unsigned char> sig(48);
  sig[45] = 0x10;
  bytes.insert(bytes.end(), sig.begin(), sig.end());
  return bytes;
}

std::vector<unsigned char> concat(std::vector<unsigned char> a,
                                  const std::vector<unsigned char>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(ComputeSignaturesTest, EmptyStreamGivesTheTerminatorOnly) {
  EXPECT_EQ(run(""), kTerminator);
}

TEST_F(ComputeSignaturesTest, SingleLineGivesOneRecord) {
  std::string output;
  EXPECT_EQ(run("1 5 0 1\n", false, &output), concat(single_record(), kTerminator));
  EXPECT_EQ(output, "computing the sigantures...\ntimestamp 1...\n");
}

TEST_F(ComputeSignaturesTest, RepeatedAirplaneAddsNothing) {
  EXPECT_EQ(run("1 5 0 1\n1 5 0 7\n"), concat(single_record(), kTerminator));
}

TEST_F(ComputeSignaturesTest, GroupsFollowTheStreamAndTimestampsAreAnnouncedOnce) {
  std::string output;
  const std::vector<unsigned char> file =
      run("1 5 0 1\n1 9 0 1\n2 1 0 1\n2 1 0 1\n2 3 0 1\n", false, &output);
  ASSERT_EQ(file.size(), 4 * 56 + 4u);
  const int keys[4][2] = {{1, 5}, {1, 9}, {2, 1}, {2, 3}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(file[i * 56], keys[i][0]);
    EXPECT_EQ(file[i * 56 + 4], keys[i][1]);
  }
  EXPECT_EQ(output, "computing the sigantures...\ntimestamp 1...\ntimestamp 2...\n");
}

TEST_F(ComputeSignaturesTest, BulkBlockOfWeightZeroGetsNoRecord) {
  const std::vector<unsigned char> file = run("1 5 0 0\n1 5 3 0\n2 4 1 3\n", true);
  // Only (2, 4), whose block holds 3 objects, has bits.
  ASSERT_EQ(file.size(), 56 + 4u);
  EXPECT_EQ(file[0], 2);
  EXPECT_EQ(file[4], 4);
}

TEST_F(ComputeSignaturesTest, UnsortedStreamStopsTheRun) {
  write_file(dir_.path("stream"), "1 5 0 1\n2 1 1 1\n2 0 2 1\n");
  EXPECT_EXIT(
      as_program([&] {
        stdout_to_stderr();
        compute_signatures(dir_.path("stream"), dir_.path("sig"), 16, 24, true, false);
      }),
      testing::ExitedWithCode(1),
      "^computing the sigantures...\ntimestamp 1...\ntimestamp 2...\nthe file is not sorted\n$");
}

TEST_F(ComputeSignaturesTest, FailuresBeforeAnyRecord) {
  struct Case {
    const char* stream;  // nullptr: no stream file
    std::string signature;
    int bitlen;
    const char* message;
  };
  const Case cases[] = {
      {"1 5 0 1\n", dir_.path("sig"), 20, "^bitlen must be a multiple of 8\n$"},
      {nullptr, dir_.path("sig"), 24, "^could not open the input file\n$"},
      {"1 5 0 1\n", dir_.path("no/dir/sig"), 24, "no/dir/sig: cannot create a file beside it.*\ncould not create the output file\n$"},
      {"1 5 0 1\n1 6 x 1\n", dir_.path("sig"), 24,
       "stream:2: expected four integers \\(timestamp, region, airplane, weight\\)\n$"},
      {"1 5 0 1\n1 6 0\n", dir_.path("sig"), 24, "stream:2: expected four integers"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir_.path("stream"));
    std::filesystem::remove(dir_.path("sig"));
    if (c.stream != nullptr) write_file(dir_.path("stream"), c.stream);
    EXPECT_EXIT(as_program([&] {
                  stdout_to_stderr();
                  compute_signatures(dir_.path("stream"), c.signature, 16, c.bitlen, true, false);
                }),
                testing::ExitedWithCode(1), c.message)
        << c.message;
    if (c.bitlen % 8 != 0) {
      EXPECT_FALSE(std::filesystem::exists(dir_.path("sig")));
    }
  }
}

TEST_F(ComputeSignaturesTest, EveryKindStopsAtANegativeTimestamp) {
  // -1 ends a signature file: no kind may write a record that reads as the end.
  write_file(dir_.path("stream"), "-1 5 0 1\n");
  for (const SketchKind kind : {SketchKind::kPcsa, SketchKind::kHll, SketchKind::kUll}) {
    SketchParams params;
    params.kind = kind;
    if (kind == SketchKind::kUll) params.width = 8;
    EXPECT_EXIT(as_program([&] {
                  stdout_to_stderr();
                  compute_sketches(dir_.path("stream"), dir_.path("sig"), params, false);
                }),
                testing::ExitedWithCode(1), "stream:1: timestamp -1 is negative")
        << sketch_name(kind);
    EXPECT_FALSE(std::filesystem::exists(dir_.path("sig"))) << sketch_name(kind);
  }
}

}  // namespace

}  // namespace stsketch
