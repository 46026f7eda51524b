/*
 * Turns a CSV or GIS layer of timed positions into a stream file, giving each position the region
 * that the tree finds nearest. locate_positions() drives the work and reads the positions twice:
 * the first pass checks the rows and gathers their span of times, the second hands them in batches
 * to a PositionLocator, which searches on one or more threads and writes the lines in input order.
 * Regions, tree and coordinate systems are checked before the output is opened, and the output is
 * committed after the side files for time buckets and object ids.
 */
#include "stream/locate_positions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/atomic_output.h"
#include "base/error.h"
#include "base/mapped_file.h"
#include "base/report.h"
#include "base/temporaries.h"
#include "base/text_sink.h"
#include "datagen/gdal_crs.h"
#include "datagen/import_regions.h"
#include "formats/id_map.h"
#include "formats/region_file.h"
#include "formats/stream_file.h"
#include "formats/time_buckets.h"
#include "formats/universe_mapping.h"
#include "rtree/rtree.h"
#include "rtree/search_scratch.h"

namespace stsketch {

namespace {

// Positions read, mapped and located together: the batch bounds the memory
// whatever the size of the positions file.
constexpr int kBatch = 1 << 16;

// The most airplanes a query workload takes (the command line's bound).
constexpr long long kLargestWorkloadObjects = 100'000'000;

// Chunks per thread in one batch: small enough that faster threads take more.
constexpr int kChunksPerThread = 16;

[[noreturn]] void fail(const std::string& message) { throw Error(("locate: " + message + "\n")); }

// Rounds towards minus infinity, where C++ division rounds towards zero. Times before zero need
// this: with b = 60, a = -1 gives q = 0 and a remainder of -1, hence -1, so that -1 and 1 fall
// into different buckets. b must not be zero; the callers here test bucket > 0 first.
long long floor_div(long long a, long long b) {
  const long long q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The regions' rectangles, 4 floats each (x-low, x-high, y-low, y-high).
bool read_rectangles(const std::string& path, std::vector<float>* bounds, std::string* message) {
  RegionFileReader reader(path, 2, true);
  if (!reader.is_open()) {
    *message = "cannot open the region file " + path;
    return false;
  }
  int id;
  float b[4];
  for (;;) {
    const RegionFileReader::Status status = reader.next(&id, b);
    if (status == RegionFileReader::Status::kEnd) return true;
    if (status != RegionFileReader::Status::kRecord) {
      *message = reader.message();
      return false;
    }
    // The id is not kept: a rectangle's place in the file is its region number, and region k
    // starts at bounds[4 * k], which is how locate() finds it.
    bounds->insert(bounds->end(), b, b + 4);
  }
}

// The edges count as inside, so a point on the common border of two rectangles lies in both.
bool contains(const float* b, const float* point) {
  return b[0] <= point[0] && point[0] <= b[1] && b[2] <= point[1] && point[1] <= b[3];
}

// The positions file as the two passes read it: the file itself, or for a
// pipe or a device (read only once) a temporary copy of its bytes, made in
// one pass that refuses a line longer than a positions line may be (an
// endless device of zero bytes ends there).
class PositionsSource {
 public:
  explicit PositionsSource(const std::string& path, const LocateOptions& options) : path_(path) {
    if (looks_like_gis_file(path)) {
      from_point_layer(options);
      return;
    }
    struct stat status;
    // A regular file can be read twice as it is. A path that stat() cannot look up also passes
    // unchanged, and the attempt to open it in check_positions() gives the message.
    if (::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return;
    if (S_ISDIR(status.st_mode)) fail("cannot read the positions file " + path + ": a directory");
    std::string name = scratch_directory() + "/stsketch-positions-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
      fail("cannot copy the positions from " + path + " into " + name + ": " +
           std::strerror(errno));
    }
    copy_ = name;
    // Registered before the failure paths below: fail() throws out of this constructor, and the
    // destructor, which would remove the copy, does not run for an object whose constructor threw.
    register_temporary(copy_, false);
    std::FILE* out = ::fdopen(fd, "wb");
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) fail("cannot open the positions file " + path + ": " + std::strerror(errno));
    std::vector<char> buffer(1 << 16);
    std::size_t line = 0;
    long lines = 1;
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;) {
      for (std::size_t k = 0; k < got; ++k) {
        // Either character restarts the length count, but only the line feed counts a line, so a
        // CR LF pair adds one to the number in the message.
        if (buffer[k] == '\n' || buffer[k] == '\r') {
          line = 0;
          lines += buffer[k] == '\n';
        } else if (++line > kMaxPositionLine) {
          fail(path + ":" + std::to_string(lines) + ": a line longer than " +
               std::to_string(kMaxPositionLine) + " bytes: not a positions CSV");
        }
      }
      if (std::fwrite(buffer.data(), 1, got, out) != got) {
        fail("cannot copy the positions from " + path + " into " + copy_ + ": " +
             std::strerror(errno));
      }
    }
    // Asked before fclose(), after which the stream may no longer be used. Closing `out` flushes
    // its last bytes, so a full disk may show only there.
    const bool read_failed = std::ferror(in) != 0;
    std::fclose(in);
    if (std::fclose(out) != 0 || read_failed) {
      fail("cannot copy the positions from " + path + " into " + copy_);
    }
  }
  ~PositionsSource() {
    if (copy_.empty()) return;
    std::remove(copy_.c_str());
    forget_temporary(copy_);
  }
  PositionsSource(const PositionsSource&) = delete;
  PositionsSource& operator=(const PositionsSource&) = delete;

  // The file to read.
  const std::string& path() const { return copy_.empty() ? path_ : copy_; }
  // The CRS of a GIS file's point layer; empty: unknown, or a CSV.
  const std::string& layer_crs() const { return layer_crs_; }

 private:
  // A GIS file's points, as the CSV that the reader takes: written into a
  // temporary file under the names of --columns.
  void from_point_layer(const LocateOptions& options) {
    std::string name = scratch_directory() + "/stsketch-points-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) fail("cannot create " + name + ": " + std::strerror(errno));
    ::close(fd);
    copy_ = name;
    register_temporary(copy_, false);
    const PositionColumns& c = options.columns;
    std::string message;
    if (!point_layer_to_csv(path_, options.positions_layer, c.object, c.time, c.x, c.y, c.weight,
                            copy_, &layer_crs_, &message)) {
      fail(message);
    }
  }

  std::string path_;
  std::string copy_;
  std::string layer_crs_;
};

// First pass over the positions: stops at the first malformed row, before any output exists, and
// returns the count, time range and id form that the second pass relies on. `path` is the file
// read and `name` the one the user gave; they differ when a temporary copy is read, and messages
// use `name`.
PositionSpan check_positions(const std::string& path, const std::string& name,
                             const LocateOptions& options) {
  PositionCsvReader reader(path, options.columns, options.time_form(), name);
  if (!reader.is_open()) {
    fail("cannot open the positions file " + name + ": " + std::strerror(errno));
  }
  PositionSpan span;
  PositionRecord record;
  for (;;) {
    const PositionCsvReader::Status status = reader.next(&record);
    if (status == PositionCsvReader::Status::kEnd) break;
    if (status == PositionCsvReader::Status::kMalformed) fail(reader.message());
    span.add(record);
  }
  const std::string fault = bucket_span_fault(name, span, options.bucket);
  if (!fault.empty()) fail(fault);
  return span;
}

}  // namespace

// One position ready for the tree: the mapped point and its stream fields.
struct PositionLocator::Position {
  float point[2];
  int timestamp;
  int object;
  int weight;
  double source[2];  // before the transformation into the regions' CRS
  long line;
};

// The tree and one search scratch per thread.
struct PositionLocator::Search {
  std::unique_ptr<RTree> tree;
  std::vector<std::unique_ptr<SearchScratch>> scratches;
};

PositionLocator::PositionLocator(const std::string& tree_path, const LocateRegions& regions,
                                 bool inside, int threads)
    : regions_(regions), inside_(inside), search_(std::make_unique<Search>()) {
  // Only queried: opened read-only and left as it was.
  search_->tree = std::make_unique<RTree>(tree_path.c_str(), nullptr, true);
  // The caller must test ok() before locating: this return leaves no scratch, and locate() needs
  // at least one.
  if (search_->tree->dimensions() != 2) {
    message_ =
        tree_path + ": a tree of " + std::to_string(search_->tree->dimensions()) + " dimensions";
    return;
  }
  // Zero or less asks for one thread per available core; the result is kept within 1 to 256, so
  // 1000 becomes 256. Each thread needs a scratch of its own, and locate() takes their number as
  // its thread count.
  const int count = std::clamp(threads > 0 ? threads : available_cores(), 1, 256);
  for (int k = 0; k < count; ++k) search_->scratches.push_back(search_->tree->make_scratch());
  batch_.reserve(kBatch);
}

PositionLocator::~PositionLocator() = default;

// Maps the record's own x and y. When a transformation is set, locate() replaces this point with
// one computed from `source`, which keeps the untransformed values as doubles. Nothing here limits
// the batch: the caller must call locate() once full() is true.
void PositionLocator::add(const PositionRecord& record, int timestamp, int object, long line) {
  Position p;
  p.point[0] = regions_.mapping.map(0, record.x);
  p.point[1] = regions_.mapping.map(1, record.y);
  p.timestamp = timestamp;
  p.object = object;
  p.weight = record.weight;
  p.source[0] = record.source_x;
  p.source[1] = record.source_y;
  p.line = line;
  batch_.push_back(p);
}

bool PositionLocator::full() const { return batch_.size() >= static_cast<std::size_t>(kBatch); }

// Transforms, searches and writes the batch; on failure it returns false with the reason in
// message_. An empty batch succeeds, which the final call needs when the rows fill the last batch
// exactly, as 65536 rows do.
bool PositionLocator::locate(const LineSink& write) {
  if (batch_.empty()) return true;
  if (!regions_.transform_from.empty()) {
    const std::size_t n = batch_.size();
    std::vector<double> x(n);
    std::vector<double> y(n);
    for (std::size_t k = 0; k < n; ++k) {
      x[k] = batch_[k].source[0];
      y[k] = batch_[k].source[1];
    }
    // An index still below zero after a failure means that no single point is to blame, and the
    // message then names no line.
    long failed = -1;
    std::string why;
    if (!transform_points(regions_.transform_from, regions_.transform_to, x.data(), y.data(),
                          static_cast<long>(n), &failed, &why)) {
      if (failed < 0) {
        message_ = why;
      } else {
        const Position& p = batch_[static_cast<std::size_t>(failed)];
        char point[96];
        std::snprintf(point, sizeof point, "(%.9g, %.9g)", p.source[0], p.source[1]);
        message_ =
            positions_path_ + ":" + std::to_string(p.line) + ": the position " + point + " " + why;
      }
      return false;
    }
    // The rectangles are floats, so the transformed values are narrowed before they are mapped. A
    // double such as 1e39 exceeds the float range and is refused with its line number.
    for (std::size_t k = 0; k < n; ++k) {
      const float fx = static_cast<float>(x[k]);
      const float fy = static_cast<float>(y[k]);
      if (!std::isfinite(fx) || !std::isfinite(fy)) {
        message_ = positions_path_ + ":" + std::to_string(batch_[k].line) +
                   ": the transformed position is not finite as a float";
        return false;
      }
      batch_[k].point[0] = regions_.mapping.map(0, fx);
      batch_[k].point[1] = regions_.mapping.map(1, fy);
    }
  }
  const RTree& tree = *search_->tree;
  const std::vector<float>& bounds = regions_.bounds;
  const int regions = static_cast<int>(bounds.size() / 4);
  const int threads = static_cast<int>(search_->scratches.size());
  const int count = static_cast<int>(batch_.size());
  // One thread takes the batch as one chunk; more threads get 16 chunks each. The share is rounded
  // up so that the chunks cover the batch: 4 threads make 64 chunks, and 100 positions give a
  // share of (100 + 63) / 64 = 2, so chunks 0 to 49 hold two each and the rest are empty.
  const int chunks = threads == 1 ? 1 : threads * kChunksPerThread;
  const int share = std::max(1, (count + chunks - 1) / chunks);
  // Each chunk has its own lines, outside count and foreign region, so the threads write to
  // separate elements and need no lock.
  std::vector<std::vector<char>> lines(chunks);
  std::vector<long long> outside(chunks, 0);
  std::vector<int> foreign(chunks, -1);
  // Locates positions [first, last) into the chunk's lines; notes a region
  // that the tree answered but the region file does not hold.
  auto locate_range = [&](SearchScratch& scratch, int c, int first, int last) {
    lines[c].resize(static_cast<std::size_t>(last - first) * kMaxStreamLine);
    char* out = lines[c].data();
    for (int k = first; k < last; ++k) {
      const Position& p = batch_[k];
      int region = -1;
      tree.nearest_object(p.point, &region, scratch);
      // bounds has no rectangle for such a region. Setting -1 keeps the test below from reading
      // past the end, and the noted number makes locate() fail once the threads are done.
      if (region >= regions) {
        foreign[c] = region;
        region = -1;
      }
      // The nearest region need not contain the point. Such a position counts as outside but keeps
      // its region, unless inside_ is set, when the stream gets -1.
      if (region < 0 || !contains(&bounds[4 * static_cast<std::size_t>(region)], p.point)) {
        ++outside[c];
        if (inside_) region = -1;
      }
      out = format_stream_line(out, {p.timestamp, region, p.object, p.weight});
    }
    lines[c].resize(out - lines[c].data());
  };
  std::atomic<int> next_chunk{0};
  auto work = [&](SearchScratch* scratch) {
    // The shared counter gives each chunk to exactly one thread, and quick threads come back for
    // more.
    for (int c = next_chunk++; c < chunks; c = next_chunk++) {
      // Clamped because c * share can pass the end: with 100 positions and a share of 2, chunk 63
      // would start at 126, so its range becomes [100, 100).
      const int from = std::min(count, c * share);
      locate_range(*scratch, c, from, std::min(count, from + share));
    }
  };
  std::vector<std::future<void>> done;
  for (int k = 1; k < threads; ++k) {
    done.push_back(std::async(std::launch::async, work, search_->scratches[k].get()));
  }
  work(search_->scratches[0].get());
  // Waits for the workers and rethrows what one of them threw. batch_ may be cleared and the
  // chunks' results read only after this.
  for (std::future<void>& d : done) d.get();
  located_ += count;
  batch_.clear();
  // Checked before the first write, so a batch with a foreign region puts none of its lines into
  // the stream.
  for (const int id : foreign) {
    if (id >= 0) {
      message_ = "the tree answered region " + std::to_string(id) +
                 ", which the region file does not hold: build the tree over these regions";
      return false;
    }
  }
  // Written by chunk number and not in order of completion, which keeps the stream in the order of
  // the positions for any number of threads.
  for (int c = 0; c < chunks; ++c) {
    if (!lines[c].empty()) write(lines[c].data(), lines[c].size());
    outside_ += outside[c];
  }
  return true;
}

// Decides whether positions must be transformed; both transform names stay empty when they need
// not be, which is what locate() tests. Assumed equality ends the question at once. Regions
// without a CRS accept only positions that name none either, and otherwise unnamed positions count
// as being in kDefaultPositionsCrs.
bool resolve_positions_crs(const std::string& region_path, const LocateOptions& options,
                           LocateRegions* regions, std::string* message) {
  regions->transform_from.clear();
  regions->transform_to.clear();
  if (options.assume_same_crs) return true;
  const std::string& target = regions->mapping.crs;
  if (target.empty()) {
    if (options.positions_crs.empty()) return true;
    *message = universe_mapping_path(region_path) +
               " names no coordinate reference system (a region file of normalise or of text), "
               "the positions are in " +
               options.positions_crs +
               ": give --assume-same-crs when they are in the regions' own coordinates";
    return false;
  }
  const std::string from =
      options.positions_crs.empty() ? kDefaultPositionsCrs : options.positions_crs;
  // Equal names settle it without GDAL. Different names can still mean the same system, which
  // check_crs_pair() reports through `same`.
  if (from == target) return true;
  if (!gdal_built()) {
    if (options.positions_crs.empty()) return true;  // without GDAL: the regions' coordinates
    *message = "--positions-crs " + from +
               ": this stsketch was built without GDAL and cannot "
               "transform positions (they are taken in the regions' own coordinates without "
               "--positions-crs)";
    return false;
  }
  bool same = false;
  const std::string problem = check_crs_pair(from, target, &same);
  if (!problem.empty()) {
    *message = (options.positions_crs.empty() ? universe_mapping_path(region_path)
                                              : std::string("--positions-crs")) +
               ": " + problem;
    return false;
  }
  if (!same) {
    regions->transform_from = from;
    regions->transform_to = target;
  }
  return true;
}

// Returns an empty string when the run may go on, else the error text. Outside positions are
// reported on standard error even when their share is accepted. Three outside of 200 make 1.5 %,
// which passes with max_outside 1.5 and fails with 1. The first test also keeps zero positions out
// of the division.
std::string outside_fault(const LocateSummary& summary, const LocateOptions& options,
                          const LocateRegions& regions, const std::string& region_path) {
  if (summary.outside == 0 || summary.positions == 0) return "";
  const double share =
      100.0 * static_cast<double>(summary.outside) / static_cast<double>(summary.positions);
  std::fprintf(stderr,
               "locate: %lld of %lld positions (%.1f %%) lie outside every region's "
               "rectangle\n",
               summary.outside, summary.positions, share);
  if (share <= options.max_outside) return "";
  char text[160];
  std::snprintf(text, sizeof text,
                "%.1f %% of the positions lie outside every region's "
                "rectangle, more than --max-outside %g %%",
                share, options.max_outside);
  const std::string crs =
      regions.mapping.crs.empty() ? std::string("names no CRS") : "names " + regions.mapping.crs;
  return std::string(text) + ": are the positions in the regions' coordinate reference system " +
         "(--positions-crs; " + universe_mapping_path(region_path) + " " + crs +
         "), are x and y the right columns (--columns " + options.columns.object + "," +
         options.columns.time + "," + options.columns.x + "," + options.columns.y +
         ") and not swapped? No stream written";
}

// Reads the mapping first, since the CRS decision and the check for two dimensions rest on it,
// then the rectangles, whose number must equal the tree's object count.
bool read_locate_regions(const std::string& region_path, const std::string& tree_path,
                         const LocateOptions& options, LocateRegions* regions,
                         std::string* message) {
  if (!read_universe_mapping(universe_mapping_path(region_path), &regions->mapping, message)) {
    return false;
  }
  if (!resolve_positions_crs(region_path, options, regions, message)) return false;
  if (regions->mapping.dims() != 2) {
    *message = universe_mapping_path(region_path) + ": maps " +
               std::to_string(regions->mapping.dims()) + " dimensions, positions have 2";
    return false;
  }
  if (!read_rectangles(region_path, &regions->bounds, message)) return false;
  const int count = static_cast<int>(regions->bounds.size() / 4);
  const int stored = stored_object_count(tree_path.c_str());
  if (stored < 0) {
    *message = "cannot open the tree file " + tree_path;
    return false;
  }
  // Equal numbers do not prove that the tree was built over these regions, so locate() still
  // refuses an answer beyond the last one.
  if (stored != count) {
    *message = tree_path + " holds " + std::to_string(stored) + " objects, " + region_path + " " +
               std::to_string(count) + " regions: build the tree over these regions (build-tree)";
    return false;
  }
  return true;
}

// Once one id fails to parse, integer_ids stays false and later ids are not tried;
// locate_positions() then numbers the objects itself.
void PositionSpan::add(const PositionRecord& record) {
  ++positions;
  earliest = std::min(earliest, record.time);
  latest = std::max(latest, record.time);
  int ignored;
  if (integer_ids && !parse_object_index(record.object, &ignored)) integer_ids = false;
}

// Bucketed timestamps are ints counted from 1, so the last one equals the number of buckets from
// earliest to latest, both included, and must fit. With bucket 60, times 130 to 250 take buckets 2
// to 4, which makes 3. No positions, or a bucket of zero or less, give no fault.
std::string bucket_span_fault(const std::string& path, const PositionSpan& span, long long bucket) {
  if (span.positions > 0 && bucket > 0 &&
      floor_div(span.latest, bucket) - floor_div(span.earliest, bucket) + 1 > INT_MAX) {
    return path + ": the times span more than 2147483647 buckets of " + std::to_string(bucket) +
           " s";
  }
  return "";
}

// Numbers the buckets from 1 at the earliest time: with earliest 130 and bucket 60, time 250 gives
// 4 - 2 + 1 = 3. The cast relies on bucket_span_fault() having accepted the span. Without a bucket
// the time itself is the timestamp.
int position_timestamp(long long time, long long earliest, long long bucket) {
  return bucket > 0 ? static_cast<int>(floor_div(time, bucket) - floor_div(earliest, bucket) + 1)
                    : static_cast<int>(time);
}

void print_checked(long long positions, const std::string& positions_path) {
  sayf("checked %lld positions of %s\n", positions, positions_path.c_str());
}

void print_located(const LocateSummary& summary, bool inside, const std::string& stream_path) {
  sayf("located %lld positions, %lld outside every region's rectangle%s\n", summary.positions,
       summary.outside, inside ? " (region -1)" : " (given the nearest region)");
  if (summary.renumbered) {
    sayf("%lld objects numbered in order of appearance: %s\n", summary.objects,
         stream_objects_path(stream_path).c_str());
  }
  // What the later stages ask for (queries --timestamps, --airplanes).
  sayf("timestamps up to %d, object ids below %lld\n", summary.last_timestamp, summary.objects);
  // summary.objects is the highest id plus one, so without renumbering a single object 500000000
  // is enough to bring this note.
  if (summary.objects > kLargestWorkloadObjects) {
    sayf(
        "object ids up to %lld are more than the %lld airplanes that queries and evaluate "
        "take: locate --renumber numbers them 0, 1, ... in order of appearance\n",
        summary.objects - 1, kLargestWorkloadObjects);
  }
}

// Records the bucket length, the start of the first bucket and the last timestamp. With bucket 60,
// earliest 130 stores the start 120 and earliest -10 stores -60. Without a bucket, or with a last
// timestamp below 1, a file left from an earlier run is removed, since it would describe another
// stream.
bool store_time_buckets(const std::string& stream_path, long long bucket, long long earliest,
                        int last, std::string* message) {
  const std::string path = time_buckets_path(stream_path);
  std::error_code ignored;
  if (bucket <= 0 || last < 1) {
    std::filesystem::remove(path, ignored);
    return true;
  }
  if (write_time_buckets(path, {bucket, floor_div(earliest, bucket) * bucket, last})) return true;
  *message = "cannot write " + path;
  return false;
}

bool store_object_ids(const std::string& stream_path, bool renumbered, const IdMap& objects,
                      std::string* message) {
  const std::string path = stream_objects_path(stream_path);
  if (renumbered) {
    if (write_id_map(path, objects)) return true;
    *message = "cannot write " + path;
    return false;
  }
  // A map left from an earlier run would not describe these ids.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return true;
}

LocateSummary locate_positions(const LocateParams& p) {
  const std::string& region_path = p.regions;
  const std::string& tree_path = p.tree;
  const std::string& positions_path = p.positions;
  const std::string& stream_path = p.out;
  const LocateOptions& options = p.options;
  // Every input is checked before the stream is touched.
  const PositionsSource source(positions_path, options);
  LocateOptions crs_options = options;
  // The layer's own CRS is used only when the options neither name one nor assume that both are
  // the same.
  if (crs_options.positions_crs.empty() && !crs_options.assume_same_crs) {
    crs_options.positions_crs = source.layer_crs();  // a point layer names its own
  }
  LocateRegions regions;
  std::string message;
  if (!read_locate_regions(region_path, tree_path, crs_options, &regions, &message)) {
    fail(message);
  }
  const PositionSpan span = check_positions(source.path(), positions_path, options);
  print_checked(span.positions, positions_path);
  // One id that is not an integer index forces the numbering for all objects, even when it was not
  // asked for.
  const bool renumber = options.renumber || !span.integer_ids;

  PositionLocator locator(tree_path, regions, options.inside, options.threads);
  if (!locator.ok()) fail(locator.message());
  locator.set_positions_path(positions_path);

  AtomicOutput output(stream_path, {region_path, tree_path, positions_path});
  if (!output.is_open()) fail(output.error());
  StreamWriter writer(output.path());
  if (!writer.is_open()) fail("cannot create " + stream_path + ": " + std::strerror(errno));
  const PositionLocator::LineSink write = [&writer](const char* data, std::size_t size) {
    writer.write_formatted(data, size);
  };

  PositionCsvReader reader(source.path(), options.columns, options.time_form(), positions_path);
  if (!reader.is_open()) {
    fail("cannot open the positions file " + positions_path + ": " + std::strerror(errno));
  }
  LocateSummary summary;
  summary.renumbered = renumber;
  IdMap objects;
  objects.kind = "object";
  std::unordered_map<std::string, int> object_ids;
  PositionRecord record;
  for (;;) {
    const PositionCsvReader::Status status = reader.next(&record);
    if (status == PositionCsvReader::Status::kMalformed) fail(reader.message());
    if (status == PositionCsvReader::Status::kEnd) break;
    int object;
    if (!renumber) {
      parse_object_index(record.object, &object);
    } else {
      // The next number is the count of entries so far, and a known id keeps its own: b7, a2, b7
      // become 0, 1, 0. Adding an entry only for a new id keeps entry i the name of object i.
      const auto [at, added] =
          object_ids.try_emplace(record.object, static_cast<int>(objects.entries.size()));
      if (added) objects.entries.push_back({record.object, ""});
      object = at->second;
    }
    const int timestamp = position_timestamp(record.time, span.earliest, options.bucket);
    summary.last_timestamp = std::max(summary.last_timestamp, timestamp);
    // 1LL widens the sum, so that the largest int id does not overflow.
    summary.objects = std::max(summary.objects, object + 1LL);
    locator.add(record, timestamp, object, reader.line_number());
    if (locator.full() && !locator.locate(write)) fail(locator.message());
  }
  if (!locator.locate(write)) fail(locator.message());
  summary.positions = locator.located();
  summary.outside = locator.outside();
  // The renumbering choice, the earliest time and the bucket check all come from the first pass,
  // so a different row count in the second makes the result invalid.
  if (summary.positions != span.positions) fail(positions_path + " changed while it was read");
  if (const std::string fault = outside_fault(summary, options, regions, region_path);
      !fault.empty()) {
    fail(fault);
  }
  // Closed before the commit so that a failed last write is still reported in time; the side files
  // must succeed before it too.
  if (!writer.close()) fail("cannot write " + stream_path + ": " + std::strerror(errno));
  if (!store_object_ids(stream_path, renumber, objects, &message)) fail(message);
  if (!store_time_buckets(stream_path, options.bucket, span.earliest, summary.last_timestamp,
                          &message)) {
    fail(message);
  }
  if (!output.commit()) fail(output.error());
  print_located(summary, options.inside, stream_path);
  return summary;
}

}  // namespace stsketch
