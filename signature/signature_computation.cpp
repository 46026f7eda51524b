#include "signature/signature_computation.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "base/atomic_output.h"
#include "base/progress.h"
#include "base/report.h"
#include "formats/stream_file.h"
#include "signature/raw_io.h"
#include "signature/register_sketch.h"
#include "signature/signature_file.h"
#include "signature/signature_meta.h"
#include "signature/signature_generation.h"

namespace stsketch {

SignatureBuilder::SignatureBuilder(int n, int bitlen, bool pcsa, bool bulk, Sink sink)
    : n_(n),
      bitlen_(bitlen),
      pcsa_(pcsa),
      bulk_(bulk),
      sink_(std::move(sink)),
      unpacked_(static_cast<std::size_t>(n) * bitlen),
      packed_(static_cast<std::size_t>(n) * bitlen / 8) {}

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
    std::fill(unpacked_.begin(), unpacked_.end(), 0);
    timestamp_ = line.timestamp;
    region_ = line.region;
  }
  if (bulk_) {
    gen_bulk_signatures(unpacked_.data(), bitlen_, line.airplane, line.weight, n_);
  } else {
    gen_singnatures(unpacked_.data(), bitlen_, line.airplane, n_, pcsa_);
  }
  return true;
}

void SignatureBuilder::finish() {
  const int nbits = n_ * bitlen_;
  // An empty group (no line added) packs to nothing and is not handed out.
  if (!pack_bits(unpacked_.data(), packed_.data(), nbits, nbits / 8)) {
    sink_(timestamp_, region_, packed_.data());
  }
}

void compute_signatures(const std::string& stream_path, const std::string& signature_path, int n,
                        int bitlen, bool pcsa, bool bulk) {
  check_signature_parameters(n, bitlen);
  StreamReader stream(stream_path);
  if (!stream.is_open()) bail_out("could not open the input file\n");
  const int nbytes = n * bitlen / 8;
  // Later jobs cannot tell a cut-off signature file from a whole one: it
  // appears under its name only once complete.
  AtomicOutput target(signature_path, {stream_path});
  require_open(target, "could not create the output file\n");
  SignatureFileWriter out(target.path(), nbytes);
  if (!out.is_open()) bail_out("could not create the output file\n");

  std::fputs("computing the sigantures...\n", stdout);
  SignatureBuilder builder(n, bitlen, pcsa, bulk,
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
      const std::string message = stream_path + ":" + std::to_string(stream.line_number()) +
                                  ": timestamp " + std::to_string(line.timestamp) +
                                  " is negative; a stream's timestamps are 0 or more\n";
      bail_out(message.c_str());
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
  SketchParams params;
  params.n = n;
  params.bitlen = bitlen;
  params.pcsa = pcsa;
  commit_with_sidecar(target, signature_path, meta_of(params, bulk), stream_path, {stream_path});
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
  StreamReader stream(stream_path);
  if (!stream.is_open()) bail_out("could not open the input file\n");
  AtomicOutput target(signature_path, {stream_path});
  require_open(target, "could not create the output file\n");
  SignatureFileWriter out(target.path(), params.payload_bytes());
  if (!out.is_open()) bail_out("could not create the output file\n");

  std::fputs("computing the registers...\n", stdout);
  RegisterSketch sketch(params);
  std::vector<unsigned char> packed(static_cast<std::size_t>(params.payload_bytes()));
  int timestamp = -1;
  int region = 0;
  bool first = true;
  const auto flush = [&] {
    if (!sketch.pack(packed.data())) out.write(timestamp, region, packed.data());
  };
  StreamRecord line;
  for (;;) {
    const StreamReader::Status status = stream.next(&line);
    if (status == StreamReader::Status::kEnd) break;
    if (status == StreamReader::Status::kMalformed) {
      bail_out((stream.message() + "\n").c_str());
    }
    if (line.timestamp > timestamp) std::printf("timestamp %d...\n", line.timestamp);
    if (first) {
      timestamp = line.timestamp;
      region = line.region;
      first = false;
    } else if (line.timestamp < timestamp ||
               (line.timestamp == timestamp && line.region < region)) {
      bail_out("the file is not sorted\n");
    }
    if (line.timestamp != timestamp || line.region != region) {
      flush();
      sketch.clear();
      timestamp = line.timestamp;
      region = line.region;
    }
    sketch.add(line.airplane);
  }
  flush();
  if (!out.finish()) bail_out("could not write the output file\n");
  commit_with_sidecar(target, signature_path, meta_of(params, false), stream_path, {stream_path});
}

}  // namespace stsketch
