#include "signature/estimation.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/report.h"
#include "formats/region_file.h"
#include "formats/stream_file.h"
#include "signature/query_union.h"
#include "signature/region_table.h"
#include "signature/signature_file.h"
#include "signature/signature_meta.h"
#include "signature/signature_set.h"
#include "signature/stream_checks.h"

namespace stsketch {

namespace {

// The estimate of the scan: the records in file order until the first one
// past the interval.
float scan_estimate(SignatureFileReader& signatures, const std::vector<unsigned char>& region_flags,
                    const float interval[2], int n, int bitlen, bool pcsa) {
  QueryUnion matching(region_flags, interval[0], interval[1], n, bitlen);
  std::vector<unsigned char> packed(static_cast<std::size_t>(n) * bitlen / 8);
  while (!matching.done()) {
    std::int32_t t;
    std::int32_t r;
    const SignatureFileReader::Status status = signatures.next(&t, &r, packed.data());
    if (status == SignatureFileReader::Status::kEnd) break;
    if (status == SignatureFileReader::Status::kDamaged) {
      bail_out(("the signature file is damaged: " + signatures.message() + "\n").c_str());
    }
    matching.add(t, r, packed.data());
  }
  return matching.estimate(pcsa);
}

}  // namespace

void estimate_from_signatures(const std::string& region_path, const std::string& signature_path,
                              const std::string& stream_path, const float query[4],
                              const float interval[2], int expected_regions, int airplanes, int n,
                              int bitlen, bool pcsa, bool index) {
  check_signature_parameters(n, bitlen);
  check_signature_meta(signature_path, n, bitlen, pcsa);
  RegionFileReader region_file(region_path, 2, true);
  if (!region_file.is_open()) bail_out("could not open the spatial data file\n");
  SignatureFileReader signatures(signature_path, n * bitlen / 8);
  if (!signatures.is_open()) {
    if (!signatures.message().empty()) std::fprintf(stderr, "%s\n", signatures.message().c_str());
    bail_out("could not open the signature file\n");
  }
  StreamReader stream(stream_path);
  if (!stream.is_open()) bail_out("could not open the raw data file\n");

  const RegionTable regions = RegionTable::read(region_file, expected_regions);
  const std::vector<unsigned char> region_flags = regions.meeting(query);
  // The scan below stops after the interval: the whole file is checked first,
  // so that a damaged file gets the verdict the evaluation gives it.
  if (const std::string problem = signature_file_problem(signature_path, n * bitlen / 8,
                                                         regions.size());
      !problem.empty()) {
    bail_out(("the signature file is damaged: " + problem + "\n").c_str());
  }
  signatures.check_records(regions.size());

  std::fputs("scanning the signature file...\n", stdout);
  if (index) {
    SignatureSet set(n, bitlen);
    if (!set.load(signature_path, regions.size())) {
      bail_out(("the signature file is damaged: " + set.message() + "\n").c_str());
    }
    set.build_index(regions, false);
    std::printf("\test=%f\n", set.estimate(regions, query, interval[0], interval[1], pcsa));
  } else {
    std::printf("\test=%f\n", scan_estimate(signatures, region_flags, interval, n, bitlen, pcsa));
  }
  std::fputs("scanning the raw file...\n", stdout);
  std::vector<unsigned char> counted(static_cast<std::size_t>(airplanes > 0 ? airplanes : 0));
  int count = 0;
  StreamRecord line;
  while (next_checked_line(stream, stream_path, airplanes, &line)) {
    if (RegionTable::matches(region_flags, line.region) &&
        timestamp_in(line.timestamp, interval[0], interval[1]) && counted[line.airplane] == 0) {
      counted[line.airplane] = 1;
      ++count;
    }
    if (static_cast<double>(line.timestamp) > static_cast<double>(interval[1])) break;
  }
  std::printf("\tact=%d\n", count);
}

}  // namespace stsketch
