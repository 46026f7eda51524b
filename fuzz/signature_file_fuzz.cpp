/*
 * Treats one input as a signature file and compares separate ways of reading it. plain_estimate
 * scans the records through a QueryUnion and must agree with a loaded SignatureSet, both on damage
 * and on the estimate's bits. The estimation job must then accept or refuse the file just as a
 * load given the region count does. The region file and stream are written once, while the
 * signature file is replaced for each input.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz/harness_fault.h"
#include "signature/estimation.h"
#include "signature/query_union.h"
#include "signature/signature_file.h"
#include "signature/signature_set.h"
#include "testing/output_capture.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

constexpr const char* kHarness = "fuzz_signature_file";

// A packed signature takes n * bitlen / 8 bytes, so each product must be a multiple of 8: {16, 24}
// gives 48 bytes, {1, 8} gives one.
struct Shape {
  int n;
  int bitlen;
};
// The jobs' own shape first, then smaller ones that let short inputs hold
// several records.
constexpr Shape kShapes[] = {{16, 24}, {1, 8}, {4, 16}, {2, 32}};

// Four regions of the fixture region file, two of which meet the query.
constexpr const char* kRegions =
    "0 0 10 0 10\n"
    "1 20 30 20 30\n"
    "2 5 25 5 25\n"
    "3 100 110 100 110\n";
constexpr const char* kStream =
    "1 0 0 1\n"
    "1 2 1 1\n"
    "2 1 2 3\n"
    "3 3 0 1\n";
// Low and high per dimension, as in the region lines: 0 to 12 meets regions 0 (0 to 10) and 2 (5
// to 25).
constexpr float kQuery[4] = {0, 12, 0, 12};
constexpr int kRegionCount = 4;
constexpr int kAirplanes = 3;

struct Interval {
  float first;
  float last;
};
// A short range, a single time, a very wide range and one whose first exceeds its last; the two
// estimates must agree on each.
constexpr Interval kIntervals[] = {{1, 2}, {2, 2}, {-1e9f, 1e9f}, {5, 3}};

// The estimate of a plain scan of the file through QueryUnion, record by
// record; false when the file is damaged.
bool plain_estimate(const std::string& path, const Shape& shape,
                    const std::vector<unsigned char>& flags, const Interval& interval, float* out) {
  SignatureFileReader reader(path, shape.n * shape.bitlen / 8);
  QueryUnion matching(flags, interval.first, interval.last, shape.n, shape.bitlen);
  std::vector<unsigned char> packed(static_cast<std::size_t>(shape.n * shape.bitlen / 8));
  bool damaged = false;
  for (;;) {
    std::int32_t t;
    std::int32_t r;
    const SignatureFileReader::Status status = reader.next(&t, &r, packed.data());
    if (status == SignatureFileReader::Status::kDamaged) damaged = true;
    if (status != SignatureFileReader::Status::kRecord) break;
    // Once the union is done, records are still read but no longer added, so damage further on is
    // still found.
    if (!matching.done()) matching.add(t, r, packed.data());
  }
  *out = matching.estimate(true);
  return !damaged;
}

// The scratch directory with the fixture region file and stream.
const ScratchDir& fixture_dir() {
  static const ScratchDir dir("signature-file");
  static const bool written = [] {
    dir.write("regions.txt", kRegions);
    dir.write("stream.sts", kStream);
    return true;
  }();
  (void)written;
  return dir;
}

}  // namespace

int fuzz_signature_file(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const ScratchDir& dir = fixture_dir();
  // Byte 5 gives 5 mod 4 = 1, the shape {1, 8}.
  const Shape& shape = kShapes[data[0] % std::size(kShapes)];
  const std::string path = dir.path("file.sig");
  dir.write("file.sig", data + 1, size - 1);

  // All four regions, the two that meet kQuery, and a vector without any flag.
  std::vector<std::vector<unsigned char>> flag_sets = {
      std::vector<unsigned char>(kRegionCount, 1), {1, 0, 1, 0}, {}};
  SignatureSet set(shape.n, shape.bitlen);
  const bool loaded = set.load(path);
  for (const std::vector<unsigned char>& flags : flag_sets) {
    for (const Interval& interval : kIntervals) {
      float plain = 0;
      const bool whole = plain_estimate(path, shape, flags, interval, &plain);
      if (whole != loaded) {
        harness_fault(kHarness, std::string("the set and the reader disagree on damage: ") +
                                    (loaded ? "the set loaded it" : set.message()));
      }
      if (!loaded) continue;
      const float from_set = set.estimate(flags, interval.first, interval.last, true);
      // Compares bits, so a NaN matches the same NaN, which == would deny, while 0 and -0 count as
      // different.
      if (std::memcmp(&from_set, &plain, sizeof plain) != 0) {
        harness_fault(kHarness, "the set's estimate " + std::to_string(from_set) +
                                    " differs from the plain scan's " + std::to_string(plain));
      }
    }
  }

  // Job 4 checks the records against the region file as evaluate's load
  // does: both must give the same verdict.
  SignatureSet checked(shape.n, shape.bitlen);
  const bool valid = checked.load(path, kRegionCount);
  const SilencedOutput quiet;
  EstimateParams job = {dir.path("regions.txt"), path, dir.path("stream.sts")};
  std::copy_n(kQuery, 4, job.query);
  job.interval[0] = 1;
  job.interval[1] = 2;
  job.expected = kRegionCount;
  job.airplanes = kAirplanes;
  // The job must use the shape the file was loaded with, or its record size would differ and the
  // verdicts could not be compared.
  job.sketch = pcsa_sketch(shape.n, shape.bitlen, true);
  bool refused = false;
  try {
    estimate_from_sketches(job);
  } catch (const Error& stop) {
    refused = true;
    if (valid) harness_fault(kHarness, "the estimation refused a valid file: " + stop.text());
  }
  // The opposite case: a file the checked load refused has to end in an Error, not in an estimate.
  if (!valid && !refused) {
    harness_fault(kHarness,
                  "the estimation accepted a file the checked load refused: " + checked.message());
  }
  return 0;
}

}  // namespace stsketch
