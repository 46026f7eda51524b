#include "signature/signature_computation.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/atomic_output.h"
#include "base/progress.h"
#include "base/report.h"
#include "base/text_sink.h"
#include "formats/stream_file.h"
#include "signature/raw_io.h"
#include "signature/register_sketch.h"
#include "signature/signature_file.h"
#include "signature/signature_generation.h"
#include "signature/signature_meta.h"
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

  say(banner);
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
      sayf("timestamp %d...\n", line.timestamp);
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
      bulk_(bulk),
      sink_(std::move(sink)),
      packed_(static_cast<std::size_t>(params.payload_bytes())) {
  if (params.kind == SketchKind::kPcsa) {
    unpacked_.resize(static_cast<std::size_t>(params.n) * params.bitlen);
  } else {
    registers_.emplace(params);
  }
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
    if (registers_) {
      registers_->clear();
    } else {
      std::fill(unpacked_.begin(), unpacked_.end(), 0);
    }
    timestamp_ = line.timestamp;
    region_ = line.region;
  }
  if (registers_) {
    registers_->add(line.airplane);
  } else if (bulk_) {
    gen_bulk_signatures(unpacked_.data(), params_.bitlen, line.airplane, line.weight, params_.n);
  } else {
    gen_singnatures(unpacked_.data(), params_.bitlen, line.airplane, params_.n, params_.pcsa);
  }
  return true;
}

void SignatureBuilder::finish() {
  // An empty group (no line added) packs to nothing and is not handed out.
  const int nbits = params_.n * params_.bitlen;
  const bool empty = registers_ ? registers_->pack(packed_.data())
                                : pack_bits(unpacked_.data(), packed_.data(), nbits, nbits / 8);
  if (!empty) sink_(timestamp_, region_, packed_.data());
}

void compute_signatures(const std::string& stream_path, const std::string& signature_path, int n,
                        int bitlen, bool pcsa, bool bulk) {
  check_signature_parameters(n, bitlen);
  write_signature_file(stream_path, signature_path, pcsa_sketch(n, bitlen, pcsa), bulk,
                       "computing the sigantures...\n");
}

void compute_sketches(const std::string& stream_path, const std::string& signature_path,
                      const SketchParams& params, bool bulk) {
  if (params.kind == SketchKind::kPcsa) {
    compute_signatures(stream_path, signature_path, params.n, params.bitlen, params.pcsa, bulk);
    return;
  }
  const std::string problem = sketch_parameter_problem(params);
  if (!problem.empty()) bail_out((problem + "\n").c_str());
  if (bulk) bail_out("register sketches have no bulk mode\n");
  write_signature_file(stream_path, signature_path, params, false,
                       "computing the registers...\n");
}

}  // namespace stsketch
