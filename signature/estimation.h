#pragma once

#include <string>

#include "sketch/sketch_params.h"

namespace stsketch {

// Job 4: answers one query twice. The estimate: the signatures in the file at
// `signature_path` (n bit vectors of `bitlen` bits) of the groups whose region
// (from the region file at `region_path`) meets `query` (x-low, x-high, y-low,
// y-high; boundaries included) and whose timestamp lies in
// [interval[0], interval[1]] are OR-ed, and the union's Flajolet–Martin
// estimate is printed as "\test=%f\n". The exact answer: the distinct
// airplanes of the matching lines of the sorted stream at `stream_path`,
// printed as "\tact=%d\n". The scans stop after the first record or line past
// the interval.
//
// With `index`, the whole signature file is read into a SignatureSet and the
// estimate comes from its (timestamp, region) index: the same number, but a
// damaged record anywhere in the file ends the job, not only where the scan
// reads.
//
// `expected_regions` bounds the region table; `airplanes` bounds the airplane
// ids. Gives up through bail_out on wrong signature parameters (before any
// file is opened), a file that cannot be opened, a damaged signature file, a
// stream line that does not hold four integers or whose airplane id lies
// outside [0, airplanes); through `error` on the region file's faults.
void estimate_from_signatures(const std::string& region_path, const std::string& signature_path,
                              const std::string& stream_path, const float query[4],
                              const float interval[2], int expected_regions, int airplanes, int n,
                              int bitlen, bool pcsa, bool index = false);

// The same for a signature file of any sketch kind (`params`, which give up
// through bail_out, before any file is opened, unless valid); the estimate is
// printed the same way and returned.
double estimate_from_sketches(const std::string& region_path, const std::string& signature_path,
                              const std::string& stream_path, const float query[4],
                              const float interval[2], int expected_regions, int airplanes,
                              const SketchParams& params, bool index = false);

}  // namespace stsketch
