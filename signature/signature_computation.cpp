#include "signature/signature_computation.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/atomic_output.h"
#include "base/report.h"
#include "formats/stream_file.h"
#include "signature/raw_io.h"
#include "signature/signature_file.h"
#include "signature/signature_generation.h"

namespace stsketch {

void compute_signatures(const std::string& stream_path, const std::string& signature_path, int n,
                        int bitlen, bool pcsa, bool bulk) {
  check_signature_parameters(n, bitlen);
  StreamReader stream(stream_path);
  if (!stream.is_open()) bail_out("could not open the input file\n");
  const int nbits = n * bitlen;
  const int nbytes = nbits / 8;
  // Later jobs cannot tell a cut-off signature file from a whole one: it
  // appears under its name only once complete.
  AtomicOutput target(signature_path);
  if (!target.is_open()) bail_out("could not create the output file\n");
  SignatureFileWriter out(target.path(), nbytes);
  if (!out.is_open()) bail_out("could not create the output file\n");

  std::fputs("computing the sigantures...\n", stdout);
  std::vector<unsigned char> unpacked(static_cast<std::size_t>(nbits));
  std::vector<unsigned char> packed(static_cast<std::size_t>(nbytes));
  int timestamp = -1;
  int region = 0;
  bool first = true;
  const auto flush = [&] {
    if (!pack_bits(unpacked.data(), packed.data(), nbits, nbytes)) {
      out.write(timestamp, region, packed.data());
    }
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
      std::fill(unpacked.begin(), unpacked.end(), 0);
      timestamp = line.timestamp;
      region = line.region;
    }
    if (bulk) {
      gen_bulk_signatures(unpacked.data(), bitlen, line.airplane, line.weight, n);
    } else {
      gen_singnatures(unpacked.data(), bitlen, line.airplane, n, pcsa);
    }
  }
  // With no line read the group is empty and flushing writes nothing.
  flush();
  if (!out.finish() || !target.commit()) bail_out("could not write the output file\n");
}

}  // namespace stsketch
