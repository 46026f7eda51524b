#pragma once

#include <string>

namespace stsketch {

// The normalisation's parameters, taken whole by normalise_dataset.
struct NormaliseDatasetParams {
  std::string in;     // the real data set, `source` below
  std::string out;    // the region file to write, `target` below
  int dims = 0;       // dimensions, `dimensions` below
  double side = 0.0;  // the universe [0, side] in every dimension
  int layout = 0;     // the source's layout, 1 to 5 (below)
};

// Maps a real rectangle data set into the universe [0, side] in every
// dimension and writes it as a region file (compact spacing) with ids
// renumbered 0, 1, 2, ... in input order.
//
// Each dimension is stretched on its own: the smallest lower bound of the data
// becomes 0 and the largest upper bound becomes `side`. The mapping is computed
// in double precision and stored in single precision; the universe test runs on
// the stored values. The source is read twice (extents, then mapping). The
// mapping is written beside the target as "<target>.norm"
// (formats/universe_mapping.h), once the target is complete.
//
// Source layouts, one record per line, values separated by blanks:
//
//   layout | a line holds                                  | id
//   -------+-----------------------------------------------+------------------
//   1      | id, lower corner x y, upper corner x y        | read and ignored
//   2      | per dimension low high                        | none
//   3      | one coordinate per dimension (both bounds)    | none
//   4      | id, per dimension low high (the region file)  | read and ignored
//   5      | lower corner x y, upper corner x y            | none
//
// Blank lines carry no record. Layouts 1 and 5 exist for two dimensions only.
//
// Progress goes to the text sink (base/text_sink.h); every failure is a stop
// (stsketch::Error, status 1) shown on standard output, on: a layout outside 1 to 5 or a corner
// layout with other than two dimensions (before anything is read), a source that does not open
// ("file not exists!"), a target that cannot be created, a malformed line (named by file and line),
// a lower bound above its upper bound ("data inconsistency captured") and a mapped bound outside
// the universe
// ("exceeding the universe ..."; the lines written before it stay).
void normalise_dataset(const NormaliseDatasetParams& p);

}  // namespace stsketch
