#pragma once

#include <string>

namespace stsketch {

// The sample's parameters, taken whole by sample_dataset.
struct SampleDatasetParams {
  std::string in;    // the region file to sample, `source` below
  std::string out;   // the region file to write, `target` below
  int expected = 0;  // the regions the source holds, `expected_regions` below
  int size = 0;      // the sample's size, `sample_size` below
};

// Draws `sample_size` regions without replacement from the two-dimensional
// region file `source` and writes them to `target` (a region file, compact
// spacing), renumbered 0, 1, 2, ... in the order drawn.
//
// The population is read whole, in id order (the id of each line must equal
// its position from 0), with room for `expected_regions`. Each draw takes
// index digit_uniform_random(0, P) truncated (P itself counting as P - 1) among
// the P regions left; the drawn region leaves the population and the later
// ones move down one place.
//
// Beside the target it writes "<target>.ids.tsv" (formats/id_map.h): for each
// sampled region its id in the source, or, when the source has an id map
// "<source>.ids.tsv", the source's entry for it. A universe mapping
// "<source>.norm" is carried to "<target>.norm" unchanged (and an old
// "<target>.norm" removed when the source has none).
//
// Progress goes to the text sink (base/text_sink.h). The stage throws (stsketch::Error, status 1)
// on: a source that does not open (no target is created), a target that
// cannot be created, more regions than expected or ids out of sequence
// (standard error), a malformed line (standard error, naming file and line),
// a source id map that is damaged or describes another number of regions
// (standard error), an empty source, and a sample larger than the population read (after the
// reading messages, nothing sampled). Fewer regions than expected only warn.
void sample_dataset(const SampleDatasetParams& p);

}  // namespace stsketch
