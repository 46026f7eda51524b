#pragma once

#include <string>
#include <vector>

#include "report/accuracy_report.h"
#include "signature/sketch_params.h"

namespace stsketch {

// Estimates every query of a query file (with its exact answer) from a
// signature file loaded once into memory. Each estimate is the value the
// estimation job prints for that query and file.
//
// `n`, `bitlen`, `pcsa`: the parameters the signature file was computed with.
// `expected_regions`: the number of regions the region file holds. `index`:
// answer through the signature index (signature_index.h), with its
// aggregated signatures when `aggregate`; the estimates are the same either
// way, only faster. Gives up
// through bail_out, naming the file, when a file cannot be read or is damaged.
std::vector<QueryOutcome> evaluate_queries(const std::string& region_path,
                                           const std::string& signature_path,
                                           const std::string& query_path, int expected_regions,
                                           int n, int bitlen, bool pcsa, bool index = true,
                                           bool aggregate = false);

// The same for a signature file of any sketch kind.
std::vector<QueryOutcome> evaluate_queries(const std::string& region_path,
                                           const std::string& signature_path,
                                           const std::string& query_path, int expected_regions,
                                           const SketchParams& params, bool index = true,
                                           bool aggregate = false);

}  // namespace stsketch
