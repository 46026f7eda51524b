#pragma once

#include <string>

#include "sketch/sketch_params.h"

namespace stsketch {

// The estimate stage's parameters, taken whole by estimate_from_sketches.
struct EstimateParams {
  std::string regions;       // the region file
  std::string signatures;    // the signature file
  std::string stream;        // the sorted position stream; empty: no exact count
  float query[4] = {};       // x-low, x-high, y-low, y-high; boundaries included
  float interval[2] = {};    // first and last timestamp, both included
  int expected = 0;          // the number of regions the region file holds (at most)
  int airplanes = 0;         // every airplane id lies below this
  SketchParams sketch = {};  // the sketch the signature file holds
  bool index = false;        // through the index of the whole signature file
};

// Answers one query twice. The estimate: the sketches in the signature file
// `p.signatures` (of the sketch `p.sketch`) of the groups whose region (from
// the region file `p.regions`) meets `p.query` and whose timestamp lies in
// [p.interval[0], p.interval[1]] are united, and the union's estimate is
// printed as "\test=%f\n" and returned. The exact answer: the distinct
// airplanes of the matching lines of the sorted stream `p.stream`, printed as
// "\tact=%d\n" (not without a stream: the sketches alone answer). The scans
// stop after the first record or line past the interval.
//
// With `p.index`, the whole signature file is read into a SignatureSet and
// the estimate comes from its (timestamp, region) index: the same number, but
// a damaged record anywhere in the file ends the job, not only where the scan
// reads.
//
// `p.expected` bounds the region table; `p.airplanes` bounds the airplane
// ids. Gives up through bail_out on wrong sketch parameters (before any file
// is opened), a file that cannot be opened, a damaged signature file, a
// stream line that does not hold four integers or whose airplane id lies
// outside [0, airplanes); through `error` on the region file's faults.
double estimate_from_sketches(const EstimateParams& p);

// The evaluate stage's parameters: every query of a query file estimated from
// one signature file (experiment/evaluation.h, and its distributed twin).
struct EvaluateParams {
  std::string regions;       // the region file
  std::string signatures;    // the signature file
  std::string queries;       // the query file with exact answers
  int expected = 0;          // the number of regions the region file holds (at most)
  SketchParams sketch = {};  // the sketch the signature file holds
  bool index = true;         // through the signature index (signature_index.h)
  bool aggregate = false;    // the index with aggregated signatures
  std::string csv = {};      // the CSV of the outcomes, for the command that writes it
  int airplanes = 0;         // the stream's airplanes, for the summary's warning (0: unknown)
};

}  // namespace stsketch
