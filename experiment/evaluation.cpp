/*
 * Turns a query file with exact answers into outcomes holding an estimate beside each answer.
 * Regions are read first, because both ways of preparing the signatures need the region table.
 * Signatures then come from an existing index file or are loaded from the signature file. All
 * queries are read before the first is estimated, so the work can be reordered while the result
 * keeps the file's order.
 */
#include "experiment/evaluation.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <utility>

#include "base/progress.h"
#include "base/report.h"
#include "formats/region_file.h"
#include "signature/index_file.h"
#include "signature/region_table.h"
#include "signature/signature_file.h"
#include "signature/signature_meta.h"
#include "signature/signature_set.h"
#include "workload/query_file.h"

namespace stsketch {

std::vector<QueryOutcome> evaluate_queries(const EvaluateParams& p) {
  check_sketch_for_reading(p.signatures, p.sketch);
  RegionFileReader region_reader(p.regions, 2, true);
  if (!region_reader.is_open())
    bail_out(("could not open the region file " + p.regions + "\n").c_str());
  QueryFileReader query_reader(p.queries);
  if (!query_reader.is_open())
    bail_out(("could not open the query file " + p.queries + "\n").c_str());

  const RegionTable regions = RegionTable::read(region_reader, p.expected);
  SignatureSet signatures(p.sketch);
  // An index file beside the signature file answers in place of the records.
  const std::string index_path = index_file_path(p.signatures);
  // Passing an error code keeps the existence test from throwing; a path that cannot be examined
  // counts as absent, and the records are loaded instead.
  std::error_code missing;
  if (p.index && std::filesystem::exists(index_path, missing)) {
    std::string problem;
    std::unique_ptr<IndexFile> file =
        IndexFile::open(index_path, p.signatures, p.regions, regions, p.sketch, &problem);
    if (file == nullptr) error(("stsketch evaluate: " + problem + "\n").c_str(), true);
    signatures.use_index_file(std::move(file));
  } else {
    if (!signatures.load(p.signatures, regions.size())) {
      bail_out((signatures.message() + "\n").c_str());
    }
    // Built only after the load has succeeded, since the index is made from the records then in
    // memory.
    if (p.index) signatures.build_index(regions, p.aggregate);
  }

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
    // Taken before the push, so it is the query's zero-based position in the file: the first gets
    // 0.
    outcome.query = static_cast<int>(outcomes.size());
    outcomes.push_back(outcome);
  }
  // Estimated in the order of their intervals, so that queries reading the
  // same timestamps follow one another while those records are in the cache;
  // each estimate is the same in any order.
  std::vector<std::size_t> order(outcomes.size());
  // Positions are sorted rather than outcomes, since comparison tables match sketches row by row.
  // First timestamps 7, NaN, 3 give the order 2, 0, 1; without the index, file order stays.
  for (std::size_t q = 0; q < order.size(); ++q) order[q] = q;
  if (p.index) {
    // NaN first timestamps (which meet nothing) go last.
    std::stable_sort(order.begin(), order.end(), [&outcomes](std::size_t a, std::size_t b) {
      const float x = outcomes[a].first;
      const float y = outcomes[b].first;
      return !std::isnan(x) && (std::isnan(y) || x < y);
    });
  }
  long long done = 0;
  for (const std::size_t q : order) {
    QueryOutcome& outcome = outcomes[q];
    outcome.estimate = static_cast<float>(
        signatures.estimate(regions, outcome.bounds, outcome.first, outcome.last));
    report_progress(++done, 0);
  }
  return outcomes;
}

}  // namespace stsketch
