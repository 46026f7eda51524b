#pragma once

// Batch queries of a tree file, for scripts: `stsketch nearest` and
// `stsketch range`. Both open the tree read-only and silently, read and
// check their whole input before they write anything, and give the answers
// of RTree::nearest_object and RTree::range_search, one line per input line
// in input order.
//
// Input files: one query a line, numbers separated by blanks or tabs; lines
// that hold nothing but blanks are skipped. A point has d coordinates
// ("x y" for the usual two dimensions), a rectangle 2 * d bounds, lower then
// upper per dimension ("xlow xhigh ylow yhigh"). Numbers as a region file
// holds them (decimal, rounded to single precision).
//
// Output: to `out_path` through an atomic output (written under a temporary
// name and renamed when complete), or for "-" to the text sink
// (base/text_sink.h; standard output on the command line).
//
// A file that cannot be opened or read, a line that is not a query (named by
// file and line) or a tree file that does not describe a tree ends the
// process with status 1 and one line on standard error.

#include <string>

namespace stsketch {

// Per point the id of the nearest object, -1 when the tree holds none.
// `threads` search the tree at once, each with its own scratch (0: one per
// usable CPU); the output does not depend on it. Returns the point count.
long long nearest_batch(const std::string& tree_path, const std::string& points_path,
                        const std::string& out_path, int threads);

// Per rectangle the number of objects that meet it, or with `ids` the ids of
// those objects separated by blanks (an empty line for none), in the order
// of the vector form of RTree::range_search. Returns the rectangle count.
long long range_batch(const std::string& tree_path, const std::string& rects_path,
                      const std::string& out_path, bool ids);

}  // namespace stsketch
