#include "signature/signature_computation.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <string>
#include <vector>

#include "base/atomic_output.h"
#include "base/progress.h"
#include "base/report.h"
#include "formats/stream_file.h"
#include "signature/raw_io.h"
#include "signature/signature_file.h"
#include "signature/signature_meta.h"
#include "sketch/pcsa.h"
#include "signature/stream_checks.h"

namespace stsketch {

namespace {

// Groups the lines of the sorted stream at `stream_path` into the records of
// the signature file at `signature_path`, with its sidecar. `banner`: the
// stage's first line on standard output. REQUIRES: what SignatureBuilder
// requires of `params` and `bulk`.
void write_signature_file(const std::string& stream_path, const std::string& signature_path,
                          const SketchParams& params, bool bulk, const char* banner) {
  StreamReader stream(stream_path);
  if (!stream.is_open()) bail_out("could not open the input file\n");
  // Later jobs cannot tell a cut-off signature file from a whole one: it
  // appears under its name only once complete.
  AtomicOutput target(signature_path, {stream_path});
  require_open(target, "could not create the output file\n");
  SignatureFileWriter out(target.path(), params.payload_bytes());
  if (!out.is_open()) bail_out("could not create the output file\n");

  std::fputs(banner, stdout);
  SignatureBuilder builder(params, bulk,
                           [&out](std::int32_t t, std::int32_t r, const unsigned char* packed) {
                             out.write(t, r, packed);
                           });
  StreamRecord line;
  for (;;) {
    const StreamReader::Status status = stream.next(&line);
    if (status == StreamReader::Status::kEnd) break;
    if (status == StreamReader::Status::kMalformed) {
      bail_out((stream.message() + "\n").c_str());
    }
    if (line.timestamp < 0) {
      // -1 ends a signature file: a record of it would read as the end.
      bail_out(
          negative_timestamp_message(stream_path, stream.line_number(), line.timestamp).c_str());
    }
    if (line.timestamp > builder.timestamp()) {
      std::printf("timestamp %d...\n", line.timestamp);
      report_progress(line.timestamp, 0);
    }
    if (!builder.add(line)) bail_out("the file is not sorted\n");
  }
  builder.finish();
  if (!out.finish()) bail_out("could not write the output file\n");

  // The sidecar tells later readers the parameters.
  commit_with_sidecar(target, signature_path, meta_of(params, bulk), stream_path, {stream_path});
}

}  // namespace

SignatureBuilder::SignatureBuilder(const SketchParams& params, bool bulk, Sink sink)
    : params_(params),
      family_(&sketch_family(params.kind)),
      bulk_(bulk),
      sink_(std::move(sink)),
      memory_(static_cast<std::size_t>(params.memory_bytes())),
      packed_(static_cast<std::size_t>(params.payload_bytes())) {
  assert(!bulk || family_->insert_block != nullptr);
}

SignatureBuilder::SignatureBuilder(int n, int bitlen, bool pcsa, bool bulk, Sink sink)
    : SignatureBuilder(pcsa_sketch(n, bitlen, pcsa), bulk, std::move(sink)) {}

bool SignatureBuilder::add(const StreamRecord& line) {
  if (first_) {
    timestamp_ = line.timestamp;
    region_ = line.region;
    first_ = false;
  } else if (line.timestamp < timestamp_ ||
             (line.timestamp == timestamp_ && line.region < region_)) {
    return false;
  }
  if (line.timestamp != timestamp_ || line.region != region_) {
    finish();
    std::fill(memory_.begin(), memory_.end(), 0);
    timestamp_ = line.timestamp;
    region_ = line.region;
  }
  if (bulk_) {
    family_->insert_block(params_, memory_.data(), line.airplane, line.weight);
  } else {
    family_->insert(params_, memory_.data(), line.airplane);
  }
  return true;
}

void SignatureBuilder::finish() {
  // An empty group (no line added) packs to nothing and is not handed out.
  const bool empty = family_->to_file(params_, memory_.data(), packed_.data());
  if (!empty) sink_(timestamp_, region_, packed_.data());
}

void compute_signatures(const std::string& stream_path, const std::string& signature_path, int n,
                        int bitlen, bool pcsa, bool bulk) {
  check_signature_parameters(n, bitlen);
  const SketchParams params = pcsa_sketch(n, bitlen, pcsa);
  write_signature_file(stream_path, signature_path, params, bulk,
                       sketch_family(params.kind).banner);
}

void compute_sketches(const std::string& stream_path, const std::string& signature_path,
                      const SketchParams& params, bool bulk) {
  const SketchFamily& family = sketch_family(params.kind);
  const std::string problem = family.problem(params);
  if (!problem.empty()) bail_out((problem + "\n").c_str());
  if (bulk && family.insert_block == nullptr) bail_out("register sketches have no bulk mode\n");
  write_signature_file(stream_path, signature_path, params, bulk, family.banner);
}

}  // namespace stsketch
