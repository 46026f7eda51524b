/*
 * Turns a region file, a signature file and a query file into one QueryOutcome per query, pairing
 * the exact answer stored with the query with an estimate computed from the signatures. The
 * shorter overload packs n, bitlen and pcsa into a SketchParams and forwards to the other, which
 * does the work. Control runs in a fixed order: the sketch check, the readers, the region table,
 * the signatures, the optional index, then one pass over the queries. Failures detected here leave
 * through bail_out, so no partial list is returned.
 */
#include "driver/evaluation.h"

#include "base/progress.h"
#include "base/report.h"
#include "formats/region_file.h"
#include "signature/query_file.h"
#include "signature/region_table.h"
#include "signature/signature_file.h"
#include "signature/signature_meta.h"
#include "signature/signature_set.h"

namespace stsketch {

std::vector<QueryOutcome> evaluate_queries(const std::string& region_path,
                                           const std::string& signature_path,
                                           const std::string& query_path, int expected_regions,
                                           int n, int bitlen, bool pcsa, bool index,
                                           bool aggregate) {
  SketchParams params;
  params.n = n;
  params.bitlen = bitlen;
  params.pcsa = pcsa;
  return evaluate_queries(region_path, signature_path, query_path, expected_regions, params, index,
                          aggregate);
}

std::vector<QueryOutcome> evaluate_queries(const std::string& region_path,
                                           const std::string& signature_path,
                                           const std::string& query_path, int expected_regions,
                                           const SketchParams& params, bool index,
                                           bool aggregate) {
  check_sketch_for_reading(signature_path, params);
  RegionFileReader region_reader(region_path, 2, true);
  if (!region_reader.is_open())
    bail_out(("could not open the region file " + region_path + "\n").c_str());
  QueryFileReader query_reader(query_path);
  if (!query_reader.is_open())
    bail_out(("could not open the query file " + query_path + "\n").c_str());

  const RegionTable regions = RegionTable::read(region_reader, expected_regions);
  SignatureSet signatures(params);
  // Needs the table read above, because the load is given the number of regions it holds rather
  // than expected_regions.
  if (!signatures.load(signature_path, regions.size())) bail_out((signatures.message() + "\n").c_str());
  if (index) signatures.build_index(regions, aggregate);

  std::vector<QueryOutcome> outcomes;
  Query query;
  for (;;) {
    const QueryFileReader::Status status = query_reader.next(&query);
    if (status == QueryFileReader::Status::kEnd) break;
    if (status == QueryFileReader::Status::kMalformed) {
      bail_out((query_reader.message() + "\n").c_str());
    }
    QueryOutcome outcome;
    for (int k = 0; k < 4; ++k) outcome.bounds[k] = query.rect[k];
    outcome.first = query.first;
    outcome.last = query.last;
    outcome.actual = query.answer;
    outcome.estimate =
        static_cast<float>(signatures.estimate(regions, query.rect, query.first, query.last));
    // The size before push_back is the query's zero-based position, so the first query gets 0,
    // while the progress report after the push counts it as 1.
    outcome.query = static_cast<int>(outcomes.size());
    outcomes.push_back(outcome);
    report_progress(static_cast<long long>(outcomes.size()), 0);
  }
  return outcomes;
}

}  // namespace stsketch
