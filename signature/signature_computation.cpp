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

  // The sidecar tells later readers the parameters. The old sidecar goes
  // before the new file takes its name, and the new sidecar follows it, so
  // that a run stopped in between leaves a file without a sidecar (read as
  // before), never one with another file's sidecar.
  SignatureMeta meta;
  meta.n = n;
  meta.bitlen = bitlen;
  meta.pcsa = pcsa;
  meta.bulk = bulk;
  // A path the sidecar's lines cannot hold is not recorded.
  if (stream_path.find('\n') == std::string::npos) meta.stream = stream_path;
  struct stat status;
  if (stat(stream_path.c_str(), &status) == 0) meta.stream_bytes = status.st_size;
  AtomicOutput sidecar(signature_meta_path(signature_path), {stream_path});
  require_open(sidecar, "could not write the output file\n");
  {
    const std::string text = format_signature_meta(meta);
    std::FILE* file = std::fopen(sidecar.path().c_str(), "wb");
    if (file == nullptr) fail_writing(sidecar.path(), errno);
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
      fail_writing(sidecar.path(), errno);
    }
    if (std::fclose(file) != 0) fail_writing(sidecar.path(), errno);
  }
  std::remove(sidecar.resolved_target().c_str());
  commit_or_bail_out(target, "could not write the output file\n");
  commit_or_bail_out(sidecar, "could not write the output file\n");
}

}  // namespace stsketch
