#include "signature/signature_merge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "signature/query_union.h"
#include "sketch/register_sketch.h"
#include "signature/signature_computation.h"
#include "signature/signature_set.h"
#include "testing/output_capture.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

SketchParams kind(SketchKind k, int registers = 64, int width = 6) {
  SketchParams p;
  p.kind = k;
  p.registers = registers;
  p.width = width;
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
    for (int s = 0; s < kShards; ++s) dir_.write("part" + std::to_string(s) + ".sts", join(parts[s]));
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
    for (int s = 0; s < kShards; ++s) parts.push_back(compute("part" + std::to_string(s) + ".sts", p));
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
      for (const float first : {1.0f, 3.0f, 8.0f}) {
        const double scanned = set.estimate(regions, query, first, first + 4.0f);
        EXPECT_EQ(indexed.estimate(regions, query, first, first + 4.0f), scanned)
            << sketch_name(p.kind) << " " << q << " " << first;
        EXPECT_GT(scanned, 0.0);
      }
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
