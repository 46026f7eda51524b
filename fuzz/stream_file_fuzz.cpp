#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "formats/stream_file.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz/harness_fault.h"
#include "fuzz/in_directory.h"
#include "signature/signature_computation.h"
#include "signature/signature_file.h"
#include "sort/external_sort.h"
#include "testing/output_capture.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

constexpr const char* kHarness = "fuzz_stream_lines";

// The signature shape of the computation: 2 bit vectors of 32 bits. An
// airplane whose level falls outside its bit vector stops the computation by
// design; with 32 bits that is rare.
constexpr int kVectors = 2;
constexpr int kBitlen = 32;

// Weights are compared exactly, so the sort must carry them through its files without rounding.
bool same(const StreamRecord& a, const StreamRecord& b) {
  return a.timestamp == b.timestamp && a.region == b.region && a.airplane == b.airplane &&
         a.weight == b.weight;
}

// Every record of a stream file; false when a line is not a record.
bool read_stream(const std::string& path, std::vector<StreamRecord>* records) {
  StreamReader reader(path);
  if (!reader.is_open()) harness_fault(kHarness, "cannot open " + path);
  StreamRecord record;
  for (;;) {
    switch (reader.next(&record)) {
      case StreamReader::Status::kRecord:
        // Records are appended, so the caller passes an empty vector. After a malformed line it
        // still holds the records before that line.
        records->push_back(record);
        continue;
      case StreamReader::Status::kEnd:
        return true;
      case StreamReader::Status::kMalformed:
        if (reader.message().rfind(path + ":", 0) != 0) {
          harness_fault(kHarness, "a rejection that does not name the file: " + reader.message());
        }
        return false;
    }
  }
}

// The signature file must hold its (timestamp, region) groups in strictly
// increasing order and end with its terminator.
void check_signature_file(const std::string& path) {
  // The packed signature of one record takes 2 * 32 / 8 = 8 bytes.
  SignatureFileReader reader(path, kVectors * kBitlen / 8);
  if (!reader.is_open()) harness_fault(kHarness, "the signature file is missing");
  std::vector<unsigned char> packed(kVectors * kBitlen / 8);
  bool first = true;
  std::int32_t last_t = 0;
  std::int32_t last_r = 0;
  for (;;) {
    std::int32_t t;
    std::int32_t r;
    const SignatureFileReader::Status status = reader.next(&t, &r, packed.data());
    if (status == SignatureFileReader::Status::kEnd) return;
    if (status == SignatureFileReader::Status::kDamaged) {
      harness_fault(kHarness, "the computed signature file is damaged: " + reader.message());
    }
    // A repeated group is a fault as well: (3, 1) after (3, 1) fails on the region, while (4, 0)
    // after (3, 9) passes. The flag spares the first record, which has no predecessor.
    if (!first && (t < last_t || (t == last_t && r <= last_r))) {
      harness_fault(kHarness, "signature records out of order");
    }
    first = false;
    last_t = t;
    last_r = r;
  }
}

// The descriptors the process holds: a refused sort must close its files,
// or a long run ends with none to be had (and the space of the deleted
// inputs held).
int open_descriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

}  // namespace

int fuzz_stream_lines(const std::uint8_t* data, std::size_t size) {
  static const ScratchDir dir("stream-lines");
  if (size < 1) return 0;
  const int run_size = 1 + (data[0] & 7);
  SortStreamOptions options;
  options.threads = 1;
  options.merge_width = 2 + ((data[0] >> 3) & 3) % 3;
  dir.clear();
  dir.write("stream.st", data + 1, size - 1);
  const std::string source = dir.path("stream.st");
  const std::string sorted = dir.path("stream.sts");
  const std::string signatures = dir.path("stream.sig");

  std::vector<StreamRecord> records;
  const bool readable = read_stream(source, &records);

  const SilencedOutput quiet;
  const InDirectory inside(dir.root());
  const int descriptors = open_descriptors();
  try {
    sort_stream({source, sorted, run_size, options});
  } catch (const Error& stop) {
    if (readable) harness_fault(kHarness, "the sort refused a readable stream: " + stop.text());
    if (open_descriptors() != descriptors) {
      harness_fault(kHarness, "the refused sort left a file open");
    }
    return 0;
  }
  if (!readable) harness_fault(kHarness, "the sort took a stream that the reader refuses");

  std::vector<StreamRecord> result;
  if (!read_stream(sorted, &result)) harness_fault(kHarness, "the sorted stream is not readable");
  std::stable_sort(records.begin(), records.end(),
                   [](const StreamRecord& a, const StreamRecord& b) {
                     return compare_stream_records(a, b) < 0;
                   });
  if (!std::equal(records.begin(), records.end(), result.begin(), result.end(), same)) {
    harness_fault(kHarness, "the sorted stream is not the stable sort of the source");
  }

  // A stream may hold negative timestamps; a signature file may not (-1 ends
  // it), so the computation refuses exactly those streams.
  const bool negative = std::any_of(records.begin(), records.end(),
                                    [](const StreamRecord& r) { return r.timestamp < 0; });
  try {
    compute_signatures(sorted, signatures, kVectors, kBitlen, true, false);
  } catch (const Error& stop) {
    if (stop.text().find("lies outside a bit vector") != std::string::npos) return 0;
    if (negative && stop.text().find("is negative") != std::string::npos) return 0;
    harness_fault(kHarness, "the signature computation refused a sorted stream: " + stop.text());
  }
  if (negative) harness_fault(kHarness, "the signature computation took a negative timestamp");
  check_signature_file(signatures);
  return 0;
}

}  // namespace stsketch
