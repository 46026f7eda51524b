#include "signature/signature_computation.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "testing/output_capture.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

const std::vector<unsigned char> kTerminator = {0xFF, 0xFF, 0xFF, 0xFF};

// GoogleTest builds a new fixture object per test, so tests do not share dir_.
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
    // The braces pick the vector's range constructor, which turns the string's chars into unsigned
    // bytes, so that 0xFF compares equal.
    return {bytes.begin(), bytes.end()};
  }

  ScratchDir dir_;
};

// The record of airplane 0 alone at (timestamp 1, region 5): it sets bit 3 of
// bit vector 15, which is byte 45, bit 0x10 of the signature.
std::vector<unsigned char> single_record() {
  std::vector<unsigned char> bytes = {0x01, 0, 0, 0, 0x05, 0, 0, 0};
  std::vector<unsigned char> sig(48);
  // Vectors take 24 / 8 = 3 bytes, so vector 15 starts at byte 45. Bit 0 is the top bit of a byte,
  // so bit 3 is 0x80 >> 3 = 0x10.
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
  // No line reaches the builder, so its final finish finds an empty group and hands out nothing.
  EXPECT_EQ(run(""), kTerminator);
}

TEST_F(ComputeSignaturesTest, SingleLineGivesOneRecord) {
  std::string output;
  EXPECT_EQ(run("1 5 0 1\n", false, &output), concat(single_record(), kTerminator));
  EXPECT_EQ(output, "computing the sigantures...\ntimestamp 1...\n");
}

TEST_F(ComputeSignaturesTest, RepeatedAirplaneAddsNothing) {
  // The weights differ (1 and 7), but outside bulk mode the weight is not read, so the second line
  // sets the same bit again.
  EXPECT_EQ(run("1 5 0 1\n1 5 0 7\n"), concat(single_record(), kTerminator));
}

TEST_F(ComputeSignaturesTest, GroupsFollowTheStreamAndTimestampsAreAnnouncedOnce) {
  std::string output;
  const std::vector<unsigned char> file =
      run("1 5 0 1\n1 9 0 1\n2 1 0 1\n2 1 0 1\n2 3 0 1\n", false, &output);
  // Five lines make four groups, since (2, 1) occurs twice: 4 * 56 + 4 = 228 bytes.
  ASSERT_EQ(file.size(), 4 * 56 + 4u);
  const int keys[4][2] = {{1, 5}, {1, 9}, {2, 1}, {2, 3}};
  for (int i = 0; i < 4; ++i) {
    // The integers are little-endian and the keys are below 256, so the first byte of the
    // timestamp and of the region id at offset 4 tell them apart.
    EXPECT_EQ(file[i * 56], keys[i][0]);
    EXPECT_EQ(file[i * 56 + 4], keys[i][1]);
  }
  EXPECT_EQ(output, "computing the sigantures...\ntimestamp 1...\ntimestamp 2...\n");
}

TEST_F(ComputeSignaturesTest, BulkBlockOfWeightZeroGetsNoRecord) {
  // Both lines of (1, 5) have weight 0, so that group is still empty when (2, 4) closes it.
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
      {"1 5 0 1\n", dir_.path("no/dir/sig"), 24,
       "no/dir/sig: cannot create a file beside it.*\ncould not create the output file\n$"},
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
                  compute_sketches({dir_.path("stream"), dir_.path("sig"), params});
                }),
                testing::ExitedWithCode(1), "stream:1: timestamp -1 is negative")
        << sketch_name(kind);
    EXPECT_FALSE(std::filesystem::exists(dir_.path("sig"))) << sketch_name(kind);
  }
}

// What one run of job 3 gave, run in a child process: its exit code, its
// standard output and the signature file ("" when there is none).
struct Outcome {
  int code = -1;
  std::string printed;
  std::string file;
  bool operator==(const Outcome& o) const {
    return code == o.code && printed == o.printed && file == o.file;
  }
};

Outcome run_in_child(const ScratchDir& dir, const SketchParams& params, int threads) {
  std::filesystem::remove(dir.path("sig"));
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    std::FILE* out = std::freopen(dir.path("printed").c_str(), "w", stdout);
    if (out == nullptr) _exit(99);
    as_program([&] {
      compute_sketches({dir.path("stream"), dir.path("sig"), params, false, threads});
    });
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  Outcome o;
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.printed = read_file(dir.path("printed"));
  if (std::filesystem::exists(dir.path("sig"))) o.file = read_file(dir.path("sig"));
  return o;
}

// A sorted stream of `lines` lines: few timestamps and regions (large
// groups), blank lines here and there, the last line without its break.
std::string sorted_stream(int lines, unsigned seed) {
  std::mt19937 random(seed);
  std::string text;
  int t = 0;
  int r = -1;
  for (int k = 0; k < lines; ++k) {
    if (random() % 40 == 0) {
      if (++r > 20) {
        r = -1;
        ++t;
      }
    }
    if (random() % 97 == 0) text += random() % 2 ? "\n" : "  \t \n";
    text += std::to_string(t) + " " + std::to_string(r) + "  " + std::to_string(random() % 500) +
            " " + std::to_string(1 + random() % 9) + "\n";
  }
  text.pop_back();
  return text;
}

// The line at 0-based `index` of `text` replaced by `line`.
std::string with_line(const std::string& text, int index, const std::string& line) {
  std::size_t begin = 0;
  for (int k = 0; k < index; ++k) begin = text.find('\n', begin) + 1;
  const std::size_t end = text.find('\n', begin);
  return text.substr(0, begin) + line + (end == std::string::npos ? "" : text.substr(end));
}

// Cut into parts on several threads, the stream gives the file, the output
// and the faults of the one-line reading.
TEST_F(ComputeSignaturesTest, PartsOnManyThreadsGiveWhatTheOneLineReadingGives) {
  const std::string stream = sorted_stream(4000, 11);
  // Two groups out of order: the only place to cut is where they meet.
  std::string falling;
  for (int k = 0; k < 4000; ++k)
    falling += (k < 2000 ? "5 1 " : "2 1 ") + std::to_string(k) + " 1\n";
  struct Case {
    const char* name;
    std::string stream;
  };
  const Case cases[] = {
      {"sorted", stream},
      {"one group", "3 4 1 1\n3 4 2 1\n\n3 4 3 1\n3 4 1 1\n"},
      {"empty", ""},
      {"out of order early", with_line(stream, 100, "0 -1 7 1")},
      {"out of order late", with_line(stream, 3500, "1 0 7 1")},
      {"out of order between groups", falling},
      {"malformed", with_line(stream, 2100, "4 x 7 1")},
      {"malformed first", with_line(stream, 0, "nonsense")},
      {"negative", with_line(stream, 1700, "-3 1 7 1")},
  };
  SketchParams hll;
  hll.kind = SketchKind::kHll;
  for (const Case& c : cases) {
    write_file(dir_.path("stream"), c.stream);
    for (const SketchParams& params : {pcsa_sketch(16, 24, true), hll}) {
      const Outcome expected = run_in_child(dir_, params, 1);
      for (int threads : {2, 3, 8}) {
        const Outcome got = run_in_child(dir_, params, threads);
        EXPECT_TRUE(got == expected)
            << c.name << ", " << sketch_name(params.kind) << ", " << threads << " threads: exit "
            << got.code << " vs " << expected.code << "\n"
            << got.printed << "---\n"
            << expected.printed;
      }
    }
  }
}

// A stream longer than one round of reading (8 MB a thread) is cut between
// rounds at group starts too.
TEST_F(ComputeSignaturesTest, ALongStreamGivesTheSameInSeveralRounds) {
  write_file(dir_.path("stream"), sorted_stream(1500000, 5));
  const SketchParams pcsa = pcsa_sketch(16, 24, true);
  const Outcome expected = run_in_child(dir_, pcsa, 1);
  EXPECT_EQ(expected.code, 0);
  EXPECT_TRUE(run_in_child(dir_, pcsa, 2) == expected);
}

// Inserts remembered by id, shared by builders, give the records that the
// family's own inserts give: ids met once and again, in several builders,
// below zero and past the remembered ones.
TEST(RememberedInsertsTest, BuildersGiveTheRecordsOfTheFamilysInserts) {
  std::mt19937 random(17);
  std::vector<StreamRecord> lines;
  for (int t = 0; t < 6; ++t) {
    for (int r = 0; r < 40; ++r) {
      for (int n = static_cast<int>(random() % 30); n > 0; --n) {
        const int pick = static_cast<int>(random() % 10);
        const int id = pick == 0   ? -static_cast<int>(random() % 5) - 1
                       : pick == 1 ? RememberedInserts::kIds + static_cast<int>(random() % 50) - 3
                                   : static_cast<int>(random() % 300);
        lines.push_back({t, r, id, 1});
      }
    }
  }
  for (const auto& [n, bitlen] : {std::pair{16, 24}, std::pair{1, 8}, std::pair{64, 32}}) {
    const SketchParams params = pcsa_sketch(n, bitlen, true);
    ASSERT_TRUE(RememberedInserts::applies(params, false));
    using Records = std::vector<std::vector<unsigned char>>;
    const auto sink_into = [&params](Records* records) {
      return [&params, records](std::int32_t t, std::int32_t r, const unsigned char* packed) {
        std::vector<unsigned char> record = {static_cast<unsigned char>(t),
                                             static_cast<unsigned char>(r)};
        record.insert(record.end(), packed, packed + params.payload_bytes());
        records->push_back(record);
      };
    };
    Records expected;
    SignatureBuilder plain(params, false, sink_into(&expected));
    for (const StreamRecord& line : lines) ASSERT_TRUE(plain.add(line));
    plain.finish();
    // Three builders over thirds of the lines (cut at group starts), one
    // memory of inserts.
    RememberedInserts remembered(params);
    Records got;
    std::size_t from = 0;
    for (int part = 1; part <= 3; ++part) {
      std::size_t to = lines.size() * part / 3;
      while (to < lines.size() && to > 0 && lines[to].timestamp == lines[to - 1].timestamp &&
             lines[to].region == lines[to - 1].region) {
        ++to;
      }
      SignatureBuilder builder(params, false, sink_into(&got));
      builder.remember_in(&remembered);
      for (std::size_t k = from; k < to; ++k) ASSERT_TRUE(builder.add(lines[k]));
      builder.finish();
      from = to;
    }
    EXPECT_EQ(got, expected) << n << " x " << bitlen;
  }
  EXPECT_FALSE(RememberedInserts::applies(pcsa_sketch(16, 24, false), false));
  EXPECT_FALSE(RememberedInserts::applies(pcsa_sketch(16, 24, true), true));
}

}  // namespace

}  // namespace stsketch
