#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/stream_file.h"
#include "sketch/sketch_family.h"
#include "sketch/sketch_params.h"

namespace stsketch {

// What PCSA's insert (with stochastic averaging, one id a line) sets for each
// id below kIds, taken once and shared by the builders of one run on any
// number of threads: such an insert ORs one bit into the payload, and which
// bit depends on the id alone, so that a builder meeting an id again sets it
// without drawing it.
class RememberedInserts {
 public:
  static constexpr std::int32_t kIds = 1 << 20;

  // Whether inserts of `params` (and `bulk`) are remembered.
  static bool applies(const SketchParams& params, bool bulk);

  // REQUIRES: applies(params, false).
  explicit RememberedInserts(const SketchParams& params);
  RememberedInserts(const RememberedInserts&) = delete;
  RememberedInserts& operator=(const RememberedInserts&) = delete;

  // ORs what the family's insert of `id` sets into `memory` (a memory
  // payload); `empty`: a payload of zeros of the same size, left as zeros,
  // for an id met for the first time.
  void insert(std::int32_t id, unsigned char* memory, unsigned char* empty);

 private:
  SketchParams params_;
  const SketchFamily* family_;
  // Per id: the byte it sets (index << 8 | its bits), 0 while not known, -1
  // when the insert set other than one byte.
  std::vector<std::atomic<std::int32_t>> bytes_;
};

// The records of compute_sketches, built from the lines of a sorted stream
// offered in order. A caller holding a part of the stream that starts at a
// new (timestamp, region) group gets that part's records.
class SignatureBuilder {
 public:
  // Takes each finished non-empty group: its timestamp, region and packed
  // sketch (params.payload_bytes() bytes).
  using Sink =
      std::function<void(std::int32_t timestamp, std::int32_t region, const unsigned char* packed)>;

  // REQUIRES: parameters that pass sketch_parameter_problem; bulk only for a
  // kind with a bulk mode (SketchFamily::insert_block).
  SignatureBuilder(const SketchParams& params, bool bulk, Sink sink);
  // PCSA signatures of n bit vectors of `bitlen` bits.
  SignatureBuilder(int n, int bitlen, bool pcsa, bool bulk, Sink sink);

  // The timestamp of the group being built; -1 before the first line.
  int timestamp() const { return timestamp_; }

  // Adds `line`. False, adding nothing, when it comes before the previous
  // line in stream order (the stream is not sorted).
  bool add(const StreamRecord& line);

  // Hands out the last group, when it is not empty.
  void finish();

  // Inserts through `remembered` (which must outlive the builder) from here
  // on. REQUIRES: RememberedInserts::applies for the builder's parameters.
  void remember_in(RememberedInserts* remembered);

 private:
  SketchParams params_;
  const SketchFamily* family_;
  bool bulk_;
  Sink sink_;
  std::vector<unsigned char> memory_;  // the group's memory payload (sketch_family.h)
  std::vector<unsigned char> packed_;
  RememberedInserts* remembered_ = nullptr;
  std::vector<unsigned char> empty_;  // zeros, for remembered_
  int timestamp_ = -1;
  int region_ = 0;
  bool first_ = true;
};

// The signatures: reads the sorted position stream at `stream_path`, groups its lines
// by (timestamp, region), adds each line's airplane to its group's signature
// of n bit vectors of `bitlen` bits (gen_singnatures with `pcsa`, or
// gen_bulk_signatures with the line's weight as the block size when `bulk`),
// and writes one record per non-empty group, then the terminator, to the
// signature file at `signature_path` (format in signature_file.h).
//
// Progress goes to the text sink (base/text_sink.h). Gives up through bail_out, before any file
// is opened, when bitlen is not a positive multiple of 8 or n is below 1; and
// when a file cannot be opened or created, a stream line does not hold four
// integers, or the stream is not sorted. The signature file is written under a
// temporary name beside it and takes its name only when complete
// (base/atomic_output.h): a run that stops or is killed leaves an earlier
// file of that name as it was.
//
// `threads` (0: one per core): a stream in a regular file is cut at group
// starts into parts computed on that many threads and written in order; the
// file, standard output and the faults do not depend on it.
void compute_signatures(const std::string& stream_path, const std::string& signature_path, int n,
                        int bitlen, bool pcsa, bool bulk, int threads = 0);

// The signatures stage's parameters, taken whole by compute_sketches and by
// its distributed twin.
struct SignaturesParams {
  std::string stream;        // the sorted position stream
  std::string out;           // the signature file to write
  SketchParams sketch = {};  // the sketch of every record
  bool bulk = false;         // PCSA: each line's weight as a block of airplanes
  int threads = 0;           // as compute_signatures' (not read by the distributed twin)
};

// The same for any sketch kind (compute_signatures is PCSA's): each line's
// airplane joins its group's sketch through the kind's row of the sketch
// table (sketch/sketch_family.h; the weight is read in bulk mode only, which
// PCSA alone has), and the records' payload is the sketch's file payload. Progress and failures as
// compute_signatures; the parameters must pass sketch_parameter_problem
// (bail_out otherwise, before any file is opened).
void compute_sketches(const SignaturesParams& p);

}  // namespace stsketch
