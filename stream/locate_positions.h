#pragma once

// Real positions into a position stream: each observed position of a
// positions file (formats/position_csv.h), mapped into the universe with the
// regions' universe mapping, is answered by the R*-tree's nearest-region
// search, as the simulation's airplanes are (stream/moving_stream.h).

#include <climits>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/id_map.h"
#include "formats/position_csv.h"
#include "formats/universe_mapping.h"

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
  // The layer of a GIS file of points (GPX, GeoPackage, ...; the positions
  // file's name tells); empty: the first.
  std::string positions_layer;
  // The positions' coordinate reference system; empty: not given (a point
  // layer's own CRS, else EPSG:4326
  // when the regions name one, else the regions' own coordinates).
  std::string positions_crs;
  // The positions are in the regions' coordinates, whatever either names.
  bool assume_same_crs = false;
  // The largest share, in percent, of positions outside every region's
  // rectangle that the run accepts.
  double max_outside = 50.0;

  TimeForm time_form() const { return bucket > 0 ? TimeForm::kInstant : TimeForm::kInteger; }
};

// The positions' CRS when none is given and the regions name one.
inline constexpr const char* kDefaultPositionsCrs = "EPSG:4326";

// What a run wrote, for the stages after it.
struct LocateSummary {
  long long positions = 0;
  long long outside = 0;    // positions in no region's rectangle
  int last_timestamp = 0;   // the largest timestamp written
  long long objects = 0;    // one more than the largest object id written
  bool renumbered = false;  // ids mapped to 0, 1, ... (see "<stream>.objects.tsv")
};

// The locate stage's parameters, taken whole by locate_positions and by its
// distributed twin.
struct LocateParams {
  std::string regions;    // the region file with its .norm, `region_path` below
  std::string tree;       // the tree file built over the same regions, `tree_path` below
  std::string positions;  // the positions file, `positions_path` below
  std::string out;        // the position stream to write, `stream_path` below
  LocateOptions options;  // how the positions are read and located
};

// Reads the positions file `positions_path` twice: first to check every line
// (and find the first instant and whether the object ids are integers), then
// to write, per position in input order, the stream line
// "timestamp region object weight" to `stream_path` (atomically).
//
// Positions are mapped with "<region_path>.norm" (formats/universe_mapping.h,
// two dimensions), after they were transformed from their CRS into the one
// the .norm file names (see resolve_positions_crs). The region is the tree's nearest_object for the
// mapped point, made -1 with options.inside when the point lies outside that region's rectangle
// (the nearest one contains it whenever any does). Timestamps: the integers as they are; with a
// bucket of B seconds, floor(s / B) - floor(s0 / B) + 1 for an instant of s seconds, s0 the
// earliest instant, so that buckets are aligned to multiples of B since
// 1970 and numbered from 1. Object ids: kept when every id is an integer
// from 0 to 2^31 - 1 (and not options.renumber); otherwise numbered 0, 1, ...
// in order of first appearance and written with their source ids to
// "<stream_path>.objects.tsv" (formats/id_map.h), which is removed when the
// ids are kept. With a bucket, "<stream_path>.time.tsv" (formats/time_buckets.h)
// tells which instants each timestamp covers (else it is removed).
//
// The count and share of positions outside every region's rectangle go to
// standard error; above options.max_outside percent the run fails naming the
// likely causes, and no stream is written.
//
// Ends the process with status 1 and one line on standard error when a file
// cannot be opened, read or written, a line of the positions file is
// malformed (named by file and line), the mapping or the region file is
// damaged, the tree is not two-dimensional or holds another number of
// objects than the region file, or a timestamp passes 2^31 - 1. Nothing is
// written before every input has been checked. Progress goes to standard
// output.
LocateSummary locate_positions(const LocateParams& p);

// The pieces of locate_positions, for a run that reads the positions file in
// parts (stsketch-mpi). They report a fault with the message that
// locate_positions gives (without its "locate: ") instead of ending the
// process.

// The regions of a run: their universe mapping and rectangles, and the CRS
// transformation of the positions into the mapping's CRS.
struct LocateRegions {
  UniverseMapping mapping;
  std::vector<float> bounds;   // 4 floats a region: x-low, x-high, y-low, y-high
  std::string transform_from;  // both empty: positions are taken as they are
  std::string transform_to;
};

// Reads "<region_path>.norm" and the region file, checks the tree file's
// object count against them and decides the positions' transformation
// (resolve_positions_crs). False with *message on the first fault.
bool read_locate_regions(const std::string& region_path, const std::string& tree_path,
                         const LocateOptions& options, LocateRegions* regions,
                         std::string* message);

// How positions reach the regions' CRS: none with options.assume_same_crs;
// when the .norm file names no CRS, positions are taken as they are, and a
// positions CRS given is refused (false with *message) unless assumed the
// same; else from options.positions_crs (or EPSG:4326) into the regions'
// CRS, nothing when both are the same. Refused too: an unknown CRS, a pair
// without a transformation, or a build without GDAL asked for one.
bool resolve_positions_crs(const std::string& region_path, const LocateOptions& options,
                           LocateRegions* regions, std::string* message);

// Empty when at most options.max_outside percent of the positions lie
// outside every region's rectangle, else the failure naming the likely
// causes. Writes the count and share to standard error when any lies outside.
std::string outside_fault(const LocateSummary& summary, const LocateOptions& options,
                          const LocateRegions& regions, const std::string& region_path);

// What the checking pass learns about positions: of a whole file, or of the
// parts of one taken together (sums, minimum, maximum, and).
struct PositionSpan {
  long long positions = 0;
  long long earliest = LLONG_MAX;  // the times, as read
  long long latest = LLONG_MIN;
  bool integer_ids = true;  // every object id one that parse_object_index keeps

  void add(const PositionRecord& record);
};

// Empty when the times of `span` fit in 2^31 - 1 buckets of `bucket` seconds
// (or the times are integers), else the fault, naming `path`.
std::string bucket_span_fault(const std::string& path, const PositionSpan& span, long long bucket);

// The timestamp of a position at `time`, `earliest` being the file's earliest
// time (see locate_positions).
int position_timestamp(long long time, long long earliest, long long bucket);

// The lines that locate_positions prints after the check and at the end.
void print_checked(long long positions, const std::string& positions_path);
void print_located(const LocateSummary& summary, bool inside, const std::string& stream_path);

// Writes "<stream_path>.objects.tsv" from `objects` when the ids were
// renumbered, else removes a map that an earlier run left there. False
// (with *message) when it cannot be written.
bool store_object_ids(const std::string& stream_path, bool renumbered, const IdMap& objects,
                      std::string* message);

// Writes "<stream_path>.time.tsv" for a run with a bucket of seconds whose
// earliest instant is `earliest` and largest timestamp `last`, else removes
// a file that an earlier run left there. False (with *message) when it
// cannot be written.
bool store_time_buckets(const std::string& stream_path, long long bucket, long long earliest,
                        int last, std::string* message);

// Maps positions into the universe and finds their regions with the tree, on
// several threads a batch at a time; the lines come out in the order the
// positions went in, whatever the number of threads.
class PositionLocator {
 public:
  // Opens the tree read-only, with `threads` threads (0: one per core) and
  // the region -1 rule of `inside`. ok() is false (see message()) when the
  // tree is not two-dimensional. `regions` must outlive the locator.
  PositionLocator(const std::string& tree_path, const LocateRegions& regions, bool inside,
                  int threads);
  ~PositionLocator();
  PositionLocator(const PositionLocator&) = delete;
  PositionLocator& operator=(const PositionLocator&) = delete;

  bool ok() const { return message_.empty(); }
  const std::string& message() const { return message_; }

  // Adds a position with its stream fields (and its line in `positions`,
  // for a message); full() tells when to locate().
  void add(const PositionRecord& record, int timestamp, int object, long line = 0);
  void set_positions_path(const std::string& path) { positions_path_ = path; }
  bool full() const;

  // Locates the positions added since the last call and hands their lines,
  // in order, to `write` in one or more pieces. False (see message()) when
  // a position does not transform into the regions' CRS or the tree
  // answered a region that the region file does not hold.
  using LineSink = std::function<void(const char* data, std::size_t size)>;
  bool locate(const LineSink& write);

  // The positions located so far, and those outside every region's rectangle.
  long long located() const { return located_; }
  long long outside() const { return outside_; }

 private:
  struct Position;
  struct Search;

  const LocateRegions& regions_;
  bool inside_;
  std::unique_ptr<Search> search_;
  std::vector<Position> batch_;
  long long located_ = 0;
  long long outside_ = 0;
  std::string message_;
  std::string positions_path_;
};

}  // namespace stsketch
