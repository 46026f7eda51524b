/*
 * Runs one input as a region file through two stages: read_all walks it with RegionFileReader, and
 * a readable file with finite bounds and at most two dimensions is then built into an RTree. The
 * number of records read is the yardstick for the tree's object count, and a disagreement ends in
 * harness_fault.
 */
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "formats/region_file.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz/harness_fault.h"
#include "rtree/rtree.h"
#include "testing/output_capture.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

constexpr const char* kHarness = "fuzz_region_file";

// Small blocks, so that a few dozen regions already make a tree of several
// levels: (256 - 5) / 20 = 12 slots in 2 dimensions.
constexpr int kTreeBlockLength = 256;

// Reads every record; false when the file is not readable as a whole.
bool read_all(const std::string& path, int dims, bool in_sequence, bool* finite, int* records) {
  RegionFileReader reader(path, dims, in_sequence);
  if (!reader.is_open()) harness_fault(kHarness, "cannot open the input file");
  std::vector<float> bounds(2 * dims);
  *finite = true;
  for (;;) {
    int id = 0;
    switch (reader.next(&id, bounds.data())) {
      case RegionFileReader::Status::kRecord:
        // Accumulates over the whole file: one infinite or NaN bound in any record keeps *finite
        // false.
        for (float b : bounds) *finite = *finite && std::isfinite(b);
        // Advances the harness's own count while comparing, so the reader's counter is checked
        // after each record.
        if (reader.records_read() != ++*records) {
          harness_fault(kHarness, "records_read() does not count the records handed out");
        }
        continue;
      case RegionFileReader::Status::kEnd:
        return true;
      case RegionFileReader::Status::kMalformed:
      case RegionFileReader::Status::kOutOfSequence:
        if (reader.message().rfind(path + ":", 0) != 0) {
          harness_fault(kHarness, "a rejection that does not name the file: " + reader.message());
        }
        return false;
    }
  }
}

}  // namespace

int fuzz_region_file(const std::uint8_t* data, std::size_t size) {
  static const ScratchDir dir("region-file");
  if (size < 1) return 0;
  // Byte 6, binary 110, gives 1 + 2 = 3 dimensions and ids in sequence; the range is 1 to 4.
  const int dims = 1 + (data[0] & 3);
  const bool in_sequence = (data[0] & 4) != 0;
  const std::string text_path = dir.path("regions.txt");
  const std::string tree_path = dir.path("regions.tree");
  // The directory is static and shared by all inputs of the process, so the previous input's tree
  // must go first.
  dir.clear();
  dir.write("regions.txt", data + 1, size - 1);

  bool finite = true;
  int records = 0;
  if (!read_all(text_path, dims, in_sequence, &finite, &records)) return 0;
  if (dims > 2 || !finite) return 0;

  const SilencedOutput quiet;
  try {
    RTree tree(text_path.c_str(), tree_path.c_str(), kTreeBlockLength, nullptr, dims);
    const std::string problem = tree.check_invariants();
    if (!problem.empty()) harness_fault(kHarness, "the built tree is not sound: " + problem);
    if (tree.object_count() != records) {
      harness_fault(kHarness, "the tree holds " + std::to_string(tree.object_count()) + " of " +
                                  std::to_string(records) + " regions");
    }
  } catch (const Error& stop) {
    // The reader has already accepted this file, so a stop here means the two stages disagree.
    harness_fault(kHarness, "a readable region file stopped the tree build: " + stop.text());
  }
  return 0;
}

}  // namespace stsketch
