#include "signature/signature_merge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "signature/query_union.h"
#include "signature/signature_computation.h"
#include "signature/signature_file.h"
#include "signature/signature_set.h"
#include "sketch/register_sketch.h"
#include "testing/output_capture.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

SketchParams kind(SketchKind k, int registers = 64, int width = 6) {
  SketchParams p;
  p.kind = k;
  p.registers = registers;
  p.width = width;
  // One seed for the whole stream and its shards: an airplane seen in two files has to hash alike
  // in both, or their union would not be the sketch of the whole.
  p.hash_seed = 3;
  return p;
}

const SketchParams kSketches[] = {SketchParams(), kind(SketchKind::kHll),
                                  kind(SketchKind::kHll, 16, 5), kind(SketchKind::kUll, 48, 8)};

// A sorted stream of 8 timestamps over 30 regions with 400 airplanes (each
// at one random region per timestamp, a few absent), and its shards by
// airplane id modulo `shards`.
class MergeTest : public testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 gen(17);
    std::vector<std::string> whole;
    std::vector<std::vector<std::string>> parts(kShards);
    for (int t = 1; t <= 8; ++t) {
      std::vector<std::vector<int>> by_region(30);
      for (int a = 0; a < 400; ++a) {
        if (gen() % 10 == 0) continue;
        by_region[gen() % 30].push_back(a);
      }
      for (int r = 0; r < 30; ++r) {
        for (int a : by_region[r]) {
          const std::string line =
              std::to_string(t) + " " + std::to_string(r) + " " + std::to_string(a) + " 1\n";
          whole.push_back(line);
          parts[a % kShards].push_back(line);
        }
      }
    }
    const auto join = [](const std::vector<std::string>& lines) {
      std::string text;
      for (const std::string& l : lines) text += l;
      return text;
    };
    dir_.write("whole.sts", join(whole));
    for (int s = 0; s < kShards; ++s)
      dir_.write("part" + std::to_string(s) + ".sts", join(parts[s]));
  }

  std::string compute(const std::string& stream, const SketchParams& p) {
    const std::string out = dir_.path(stream + ".sig");
    testing::internal::CaptureStdout();
    compute_sketches({dir_.path(stream), out, p});
    testing::internal::GetCapturedStdout();
    return out;
  }

  static constexpr int kShards = 3;
  ScratchDir dir_{"signature_merge"};
};

TEST_F(MergeTest, ShardsMergeIntoTheWholeStreamsFile) {
  for (const SketchParams& p : kSketches) {
    const std::string whole = compute("whole.sts", p);
    std::vector<std::string> parts;
    for (int s = 0; s < kShards; ++s)
      parts.push_back(compute("part" + std::to_string(s) + ".sts", p));
    testing::internal::CaptureStdout();
    merge_signature_files(parts, dir_.path("merged.sig"), p);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(read_file(dir_.path("merged.sig")) == read_file(whole)) << sketch_name(p.kind);
    // Merging a file with itself changes nothing.
    testing::internal::CaptureStdout();
    merge_signature_files({whole, whole}, dir_.path("merged.sig"), p);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(read_file(dir_.path("merged.sig")) == read_file(whole)) << sketch_name(p.kind);
  }
}

// The estimates of the shards' union through the in-memory set, scanned and
// through the index, are those of the whole stream's file: the union of
// sketches is the sketch of the union at every level.
TEST_F(MergeTest, IndexAndScanGiveTheSameEstimatesForEverySketch) {
  std::vector<float> bounds;
  for (int r = 0; r < 30; ++r) {
    // Six columns and five rows of 8 × 8 squares, 10 apart: region 7 covers [10, 18] in x and in
    // y.
    const float x = static_cast<float>(r % 6) * 10.0f;
    const float y = static_cast<float>(r / 6) * 10.0f;
    bounds.insert(bounds.end(), {x, x + 8.0f, y, y + 8.0f});
  }
  const RegionTable regions(bounds);
  for (const SketchParams& p : kSketches) {
    SignatureSet set(p);
    ASSERT_TRUE(set.load(compute("whole.sts", p))) << set.message();
    SignatureSet indexed(p);
    ASSERT_TRUE(indexed.load(compute("whole.sts", p)));
    ASSERT_TRUE(indexed.build_index(regions, true));
    for (const float q : {0.0f, 15.0f, 25.0f}) {
      const float query[4] = {q, q + 20.0f, q / 2, q / 2 + 30.0f};
      // The stream ends at timestamp 8, so the interval [8, 12] tests one that runs past the last
      // record.
      for (const float first : {1.0f, 3.0f, 8.0f}) {
        const double scanned = set.estimate(regions, query, first, first + 4.0f);
        EXPECT_EQ(indexed.estimate(regions, query, first, first + 4.0f), scanned)
            << sketch_name(p.kind) << " " << q << " " << first;
        // Two estimates of zero would agree too; this shows that the query met some records.
        EXPECT_GT(scanned, 0.0);
      }
    }
  }
}

// A file loaded in K parts (each part reading only its records): the parts'
// unions unite into the whole file's estimates, and a damaged file fails in
// the lowest part that holds the damage with the message of a whole load,
// the parts before it loading.
TEST_F(MergeTest, PartsReadOnlyTheirRecordsAndTellTheFirstDamage) {
  std::vector<float> bounds;
  for (int r = 0; r < 30; ++r) bounds.insert(bounds.end(), {0.0f, 1.0f, 0.0f, 1.0f});
  const RegionTable regions(bounds);
  const std::vector<unsigned char> everything(30, 1);
  const SketchParams p = kind(SketchKind::kHll, 16, 5);
  const std::string path = compute("whole.sts", p);
  const std::string good = read_file(path);
  const std::size_t record = kSignatureRecordHeader + p.payload_bytes();
  const std::size_t records = (good.size() - 4) / record;
  ASSERT_GT(records, 40u);
  SignatureSet whole(p);
  ASSERT_TRUE(whole.load(path, 30));
  for (std::size_t parts = 1; parts <= 4; ++parts) {
    QueryUnion united(everything, 2.0f, 6.0f, p);
    std::size_t kept = 0;
    for (std::size_t k = 0; k < parts; ++k) {
      SignatureSet part(p);
      ASSERT_TRUE(part.load_part(path, 30, records * k / parts, records * (k + 1) / parts));
      part.gather(0, part.size(), &united);
      kept += part.size();
    }
    EXPECT_EQ(kept, records);
    EXPECT_EQ(united.estimate(), whole.estimate(everything, 2.0f, 6.0f)) << parts << " parts";
  }

  // Damage at byte `at`, given as the bytes there; `cut`: the file ends there.
  auto put_int = [](std::string* bytes, std::size_t at, std::int32_t value) {
    for (int b = 0; b < 4; ++b) (*bytes)[at + b] = static_cast<char>((value >> (8 * b)) & 0xff);
  };
  struct Damage {
    const char* name;
    std::string bytes;
  };
  std::vector<Damage> damages;
  // A record of region 0 at the timestamp of the one before it: out of order
  // exactly where four parts meet (record records / 2 starts part 2 of 4).
  std::string disorder = good;
  const auto before = static_cast<std::int32_t>(good[(records / 2 - 1) * record]);
  put_int(&disorder, records / 2 * record, before);
  put_int(&disorder, records / 2 * record + 4, 0);
  damages.push_back({"out of order at a cut", disorder});
  std::string outside = good;
  put_int(&outside, (records * 3 / 4 + 1) * record + 4, 30);
  damages.push_back({"a region outside", outside});
  std::string early_end = good;
  put_int(&early_end, records / 3 * record, kSignatureTerminator);
  damages.push_back({"a terminator inside", early_end});
  damages.push_back({"cut inside the last record", good.substr(0, good.size() - 7)});
  damages.push_back({"no terminator", good.substr(0, good.size() - 4)});
  damages.push_back({"bytes after the terminator", good + "x"});
  for (const Damage& d : damages) {
    dir_.write("damaged.sig", d.bytes);
    const std::string damaged = dir_.path("damaged.sig");
    SignatureSet one(p);
    ASSERT_FALSE(one.load(damaged, 30)) << d.name;
    const std::size_t announced = (d.bytes.size() - 4) / record;
    for (std::size_t parts = 2; parts <= 4; ++parts) {
      std::string message;
      for (std::size_t k = 0; k < parts && message.empty(); ++k) {
        SignatureSet part(p);
        if (!part.load_part(damaged, 30, announced * k / parts, announced * (k + 1) / parts)) {
          message = part.message();
        }
      }
      EXPECT_EQ(message, one.message()) << d.name << ", " << parts << " parts";
    }
  }
}

TEST_F(MergeTest, RecordsOutOfOrderAreRefused) {
  const SketchParams p = kind(SketchKind::kHll);
  const std::string good = compute("whole.sts", p);
  // The whole file twice, one after the other: the second copy goes back.
  std::string bytes = read_file(good);
  bytes.resize(bytes.size() - 4);
  dir_.write("twice.sig", bytes + read_file(good));
  EXPECT_DEATH(as_program([&] {
                 stdout_to_stderr();
                 merge_signature_files({good, dir_.path("twice.sig")}, dir_.path("m.sig"), p);
               }),
               "twice.sig: record [0-9]+: not after the record before it");
  EXPECT_DEATH(as_program([&] {
                 stdout_to_stderr();
                 merge_signature_files({good, dir_.path("missing.sig")}, dir_.path("m.sig"), p);
               }),
               "could not open the signature file .*missing.sig");
  // An output that is an input is refused before anything is written.
  EXPECT_DEATH(as_program([&] {
                 stdout_to_stderr();
                 merge_signature_files({good, dir_.path("twice.sig")}, good, p);
               }),
               "whole.sts.sig");
  EXPECT_FALSE(std::filesystem::exists(dir_.path("m.sig")));
}

}  // namespace

}  // namespace stsketch
