#pragma once

#include <string>
#include <vector>

#include "report/accuracy_report.h"
#include "signature/estimation.h"
#include "sketch/sketch_params.h"

namespace stsketch {

// Estimates every query of the query file `p.queries` (with its exact answer)
// from the signature file `p.signatures` loaded once into memory. Each
// estimate is the value the estimation job prints for that query and file.
//
// `p.sketch`: the sketch the signature file was computed with. `p.expected`:
// the number of regions the region file holds. `p.index`: answer through the
// signature index (signature_index.h), with its aggregated signatures when
// `p.aggregate`; the estimates are the same either way, only faster.
// `p.csv` and `p.airplanes` are not read. Gives up through bail_out, naming
// the file, when a file cannot be read or is damaged.
std::vector<QueryOutcome> evaluate_queries(const EvaluateParams& p);

}  // namespace stsketch
