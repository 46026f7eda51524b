/*
 * Answers one region-and-interval query from stored sketches and, when a stream is given, also
 * counts the exact answer. Parameters and inputs are checked first; the region table then yields
 * one flag per region, which both the record scan and the exact count use to pick matches. The
 * estimate comes from an index file if one lies beside the signatures, else from an index built in
 * memory on request, else from a scan of the records. The exact count runs last and does not
 * affect the returned value.
 */
#include "signature/estimation.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/report.h"
#include "base/text_sink.h"
#include "formats/region_file.h"
#include "formats/stream_file.h"
#include "signature/index_file.h"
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
double scan_estimate(SignatureFileReader& signatures,
                     const std::vector<unsigned char>& region_flags, const float interval[2],
                     const SketchParams& params) {
  // The union receives the region flags and the interval, so the loop hands it each record
  // unfiltered and asks it when to stop.
  QueryUnion matching(region_flags, interval[0], interval[1], params);
  std::vector<unsigned char> packed(static_cast<std::size_t>(params.payload_bytes()));
  std::vector<unsigned char> payload(static_cast<std::size_t>(params.memory_bytes()));
  while (!matching.done()) {
    std::int32_t t;
    std::int32_t r;
    const SignatureFileReader::Status status = signatures.next(&t, &r, packed.data());
    if (status == SignatureFileReader::Status::kEnd) break;
    if (status == SignatureFileReader::Status::kDamaged) {
      bail_out(("the signature file is damaged: " + signatures.message() + "\n").c_str());
    }
    std::string reason;
    if (!to_memory_payload(params, packed.data(), payload.data(), &reason)) {
      bail_out(("the signature file is damaged: " + reason + "\n").c_str());
    }
    matching.add(t, r, payload.data());
  }
  // An empty union does not give zero: 16 empty PCSA vectors estimate 20.684929.
  return matching.estimate();
}

}  // namespace

double estimate_from_sketches(const EstimateParams& p) {
  // Must come first, because the record size passed to the reader below is derived from these
  // parameters.
  check_sketch_for_reading(p.signatures, p.sketch);
  RegionFileReader region_file(p.regions, 2, true);
  if (!region_file.is_open()) bail_out("could not open the spatial data file\n");
  SignatureFileReader signatures(p.signatures, p.sketch.payload_bytes());
  if (!signatures.is_open()) {
    if (!signatures.message().empty()) std::fprintf(stderr, "%s\n", signatures.message().c_str());
    bail_out("could not open the signature file\n");
  }
  // Without a stream the sketches alone answer: no exact count.
  std::unique_ptr<StreamReader> stream;
  // Opened before any scanning, so that a missing stream ends the job before an estimate is
  // printed.
  if (!p.stream.empty()) {
    stream = std::make_unique<StreamReader>(p.stream);
    if (!stream->is_open()) bail_out("could not open the raw data file\n");
  }

  const RegionTable regions = RegionTable::read(region_file, p.expected);
  const std::vector<unsigned char> region_flags = regions.meeting(p.query);
  // The scan below stops after the interval: the whole file is checked first,
  // so that a damaged file gets the verdict the evaluation gives it.
  if (const std::string problem =
          signature_file_problem(p.signatures, p.sketch.payload_bytes(), regions.size());
      !problem.empty()) {
    bail_out(("the signature file is damaged: " + problem + "\n").c_str());
  }
  // The reader was opened before the region count was known, so it gets the bound here, ahead of
  // its first record.
  signatures.check_records(regions.size());

  say("scanning the signature file...\n");
  double estimate;
  const std::string index_path = index_file_path(p.signatures);
  std::error_code missing;
  // With the error code argument, a failed lookup counts as absent instead of throwing. An
  // existing index file takes precedence over `p.index`.
  if (std::filesystem::exists(index_path, missing)) {
    // The index file answers as the scan does, without the records.
    std::string problem;
    std::unique_ptr<IndexFile> file =
        IndexFile::open(index_path, p.signatures, p.regions, regions, p.sketch, &problem);
    if (file == nullptr) error((program_prefix("estimate") + problem + "\n").c_str(), true);
    SignatureSet set(p.sketch);
    set.use_index_file(std::move(file));
    estimate = set.estimate(regions, p.query, p.interval[0], p.interval[1]);
  } else if (p.index) {
    SignatureSet set(p.sketch);
    if (!set.load(p.signatures, regions.size())) {
      bail_out(("the signature file is damaged: " + set.message() + "\n").c_str());
    }
    set.build_index(regions, false);
    estimate = set.estimate(regions, p.query, p.interval[0], p.interval[1]);
  } else {
    estimate = scan_estimate(signatures, region_flags, p.interval, p.sketch);
  }
  sayf("\test=%f\n", estimate);
  if (stream == nullptr) return estimate;
  say("scanning the raw file...\n");
  // One flag per airplane id; a negative count becomes 0 rather than a huge size.
  std::vector<unsigned char> counted(static_cast<std::size_t>(p.airplanes > 0 ? p.airplanes : 0));
  int count = 0;
  StreamRecord line;
  while (next_checked_line(*stream, p.stream, p.airplanes, &line)) {
    // Each airplane counts once: with interval [2, 4], airplane 2 seen at timestamps 2 and 3 and
    // airplane 4 at 4 give 2.
    if (RegionTable::matches(region_flags, line.region) &&
        timestamp_in(line.timestamp, p.interval[0], p.interval[1]) && counted[line.airplane] == 0) {
      counted[line.airplane] = 1;
      ++count;
    }
    // Stopping here relies on the stream being sorted by timestamp. Double keeps 32-bit timestamps
    // exact, where float would round 16777217 to 16777216.
    if (static_cast<double>(line.timestamp) > static_cast<double>(p.interval[1])) break;
  }
  sayf("\tact=%d\n", count);
  return estimate;
}

}  // namespace stsketch
