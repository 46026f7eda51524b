#pragma once

// Real positions into a position stream: each observed position of a
// positions file (formats/position_csv.h), mapped into the universe with the
// regions' universe mapping, is answered by the R*-tree's nearest-region
// search, as the simulation's airplanes are (stream/moving_stream.h).

#include <string>

#include "formats/position_csv.h"

namespace stsketch {

struct LocateOptions {
  PositionColumns columns;
  // Seconds per timestamp over instants (ISO-8601 or epoch seconds); 0: the
  // time column holds the timestamps as integers.
  long long bucket = 0;
  // Region -1 for a position outside every region's rectangle (else the
  // nearest region, however far).
  bool inside = false;
  // Object ids 0, 1, ... in order of appearance even when they are integers.
  bool renumber = false;
  // Threads that search the tree; 0: one per core. The output does not depend on it.
  int threads = 0;
};

// What a run wrote, for the stages after it.
struct LocateSummary {
  long long positions = 0;
  long long outside = 0;   // positions in no region's rectangle
  int last_timestamp = 0;  // the largest timestamp written
  long long objects = 0;   // one more than the largest object id written
  bool renumbered = false; // ids mapped to 0, 1, ... (see "<stream>.objects.tsv")
};

// Reads the positions file `positions_path` twice: first to check every line
// (and find the first instant and whether the object ids are integers), then
// to write, per position in input order, the stream line
// "timestamp region object weight" to `stream_path` (atomically).
//
// Positions are mapped with "<region_path>.norm" (formats/universe_mapping.h,
// two dimensions). The region is the tree's nearest_object for the mapped
// point, made -1 with options.inside when the point lies outside that
// region's rectangle (the nearest one contains it whenever any does).
// Timestamps: the integers as they are; with a bucket of B seconds,
// floor(s / B) - floor(s0 / B) + 1 for an instant of s seconds, s0 the
// earliest instant, so that buckets are aligned to multiples of B since
// 1970 and numbered from 1. Object ids: kept when every id is an integer
// from 0 to 2^31 - 1 (and not options.renumber); otherwise numbered 0, 1, ...
// in order of first appearance and written with their source ids to
// "<stream_path>.objects.tsv" (formats/id_map.h), which is removed when the
// ids are kept.
//
// Ends the process with status 1 and one line on standard error when a file
// cannot be opened, read or written, a line of the positions file is
// malformed (named by file and line), the mapping or the region file is
// damaged, the tree is not two-dimensional or holds another number of
// objects than the region file, or a timestamp passes 2^31 - 1. Nothing is
// written before every input has been checked. Progress goes to standard
// output.
LocateSummary locate_positions(const std::string& region_path, const std::string& tree_path,
                               const std::string& positions_path, const std::string& stream_path,
                               const LocateOptions& options);

}  // namespace stsketch
