#include "stream/locate_positions.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/atomic_output.h"
#include "base/report.h"
#include "base/mapped_file.h"
#include "formats/id_map.h"
#include "formats/region_file.h"
#include "formats/stream_file.h"
#include "formats/universe_mapping.h"
#include "rtree/rtree.h"
#include "rtree/search_scratch.h"

namespace stsketch {

namespace {

// Positions read, mapped and located together: the batch bounds the memory
// whatever the size of the positions file.
constexpr int kBatch = 1 << 16;

// Chunks per thread in one batch: small enough that faster threads take more.
constexpr int kChunksPerThread = 16;

[[noreturn]] void fail(const std::string& message) {
  error(("locate: " + message + "\n").c_str(), true);
  std::abort();  // error() with exit_now does not return
}

long long floor_div(long long a, long long b) {
  const long long q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// One position ready for the tree: the mapped point and its stream fields.
struct Position {
  float point[2];
  int timestamp;
  int object;
  int weight;
};

// What the checking pass learns about the whole file.
struct FirstPass {
  long long positions = 0;
  long long earliest = LLONG_MAX;
  long long latest = LLONG_MIN;
  bool integer_ids = true;
};

TimeForm time_form(const LocateOptions& options) {
  return options.bucket > 0 ? TimeForm::kInstant : TimeForm::kInteger;
}

FirstPass check_positions(const std::string& path, const LocateOptions& options) {
  PositionCsvReader reader(path, options.columns, time_form(options));
  if (!reader.is_open()) fail("cannot open the positions file " + path);
  FirstPass pass;
  PositionRecord record;
  for (;;) {
    const PositionCsvReader::Status status = reader.next(&record);
    if (status == PositionCsvReader::Status::kEnd) break;
    if (status == PositionCsvReader::Status::kMalformed) fail(reader.message());
    ++pass.positions;
    pass.earliest = std::min(pass.earliest, record.time);
    pass.latest = std::max(pass.latest, record.time);
    int ignored;
    if (pass.integer_ids && !parse_object_index(record.object, &ignored)) {
      pass.integer_ids = false;
    }
  }
  if (pass.positions > 0 && options.bucket > 0 &&
      floor_div(pass.latest, options.bucket) - floor_div(pass.earliest, options.bucket) + 1 >
          INT_MAX) {
    fail(path + ": the times span more than 2147483647 buckets of " +
         std::to_string(options.bucket) + " s");
  }
  return pass;
}

// The regions' rectangles, 4 floats each (x-low, x-high, y-low, y-high).
std::vector<float> read_rectangles(const std::string& path) {
  RegionFileReader reader(path, 2, true);
  if (!reader.is_open()) fail("cannot open the region file " + path);
  std::vector<float> bounds;
  int id;
  float b[4];
  for (;;) {
    const RegionFileReader::Status status = reader.next(&id, b);
    if (status == RegionFileReader::Status::kEnd) break;
    if (status != RegionFileReader::Status::kRecord) fail(reader.message());
    bounds.insert(bounds.end(), b, b + 4);
  }
  return bounds;
}

bool contains(const float* b, const float* point) {
  return b[0] <= point[0] && point[0] <= b[1] && b[2] <= point[1] && point[1] <= b[3];
}

// Locates positions [first, last) and writes their stream lines to *lines;
// counts those outside every rectangle in *outside. Sets *foreign_id to an id
// that the tree answered but the region file does not hold (else leaves it).
void locate_range(const RTree& tree, SearchScratch& scratch, const std::vector<float>& bounds,
                  bool inside, const std::vector<Position>& positions, int first, int last,
                  std::vector<char>* lines, long long* outside, int* foreign_id) {
  lines->resize(static_cast<std::size_t>(last - first) * kMaxStreamLine);
  char* out = lines->data();
  *outside = 0;
  const int regions = static_cast<int>(bounds.size() / 4);
  for (int k = first; k < last; ++k) {
    const Position& p = positions[k];
    int region = -1;
    tree.nearest_object(p.point, &region, scratch);
    if (region >= regions) {
      *foreign_id = region;
      region = -1;
    }
    if (region < 0 || !contains(&bounds[4 * static_cast<std::size_t>(region)], p.point)) {
      ++*outside;
      if (inside) region = -1;
    }
    out = format_stream_line(out, {p.timestamp, region, p.object, p.weight});
  }
  lines->resize(out - lines->data());
}

// Locates one batch on `threads` threads (each with its own scratch) and
// appends the lines to `writer` in input order.
long long locate_batch(const RTree& tree, std::vector<std::unique_ptr<SearchScratch>>& scratches,
                       const std::vector<float>& bounds, bool inside,
                       const std::vector<Position>& batch, StreamWriter* writer) {
  const int threads = static_cast<int>(scratches.size());
  const int count = static_cast<int>(batch.size());
  const int chunks = threads == 1 ? 1 : threads * kChunksPerThread;
  const int share = std::max(1, (count + chunks - 1) / chunks);
  std::vector<std::vector<char>> lines(chunks);
  std::vector<long long> outside(chunks, 0);
  std::vector<int> foreign(chunks, -1);
  std::atomic<int> next_chunk{0};
  auto work = [&](SearchScratch* scratch) {
    for (int c = next_chunk++; c < chunks; c = next_chunk++) {
      const int from = std::min(count, c * share);
      const int to = std::min(count, from + share);
      locate_range(tree, *scratch, bounds, inside, batch, from, to, &lines[c], &outside[c],
                   &foreign[c]);
    }
  };
  std::vector<std::future<void>> done;
  for (int k = 1; k < threads; ++k) {
    done.push_back(std::async(std::launch::async, work, scratches[k].get()));
  }
  work(scratches[0].get());
  for (std::future<void>& d : done) d.get();
  for (const int id : foreign) {
    if (id >= 0) {
      fail("the tree answered region " + std::to_string(id) +
           ", which the region file does not hold: build the tree over these regions");
    }
  }
  long long total = 0;
  for (int c = 0; c < chunks; ++c) {
    if (!lines[c].empty()) writer->write_formatted(lines[c].data(), lines[c].size());
    total += outside[c];
  }
  return total;
}

}  // namespace

LocateSummary locate_positions(const std::string& region_path, const std::string& tree_path,
                               const std::string& positions_path, const std::string& stream_path,
                               const LocateOptions& options) {
  // Every input is checked before the stream is touched.
  UniverseMapping mapping;
  std::string message;
  if (!read_universe_mapping(universe_mapping_path(region_path), &mapping, &message)) {
    fail(message);
  }
  if (mapping.dims() != 2) {
    fail(universe_mapping_path(region_path) + ": maps " + std::to_string(mapping.dims()) +
         " dimensions, positions have 2");
  }
  const std::vector<float> bounds = read_rectangles(region_path);
  const int regions = static_cast<int>(bounds.size() / 4);
  const int stored = stored_object_count(tree_path.c_str());
  if (stored < 0) fail("cannot open the tree file " + tree_path);
  if (stored != regions) {
    fail(tree_path + " holds " + std::to_string(stored) + " objects, " + region_path + " " +
         std::to_string(regions) + " regions: build the tree over these regions (build-tree)");
  }
  const FirstPass pass = check_positions(positions_path, options);
  std::printf("checked %lld positions of %s\n", pass.positions, positions_path.c_str());
  const bool renumber = options.renumber || !pass.integer_ids;

  // Only queried: opened read-only and left as it was.
  auto tree = std::make_unique<RTree>(tree_path.c_str(), nullptr, true);
  if (tree->dims != 2) fail(tree_path + ": a tree of " + std::to_string(tree->dims) + " dimensions");
  const int threads = std::clamp(
      options.threads > 0 ? options.threads : available_cores(),
      1, 256);
  std::vector<std::unique_ptr<SearchScratch>> scratches;
  for (int k = 0; k < threads; ++k) scratches.push_back(tree->make_scratch());

  AtomicOutput output(stream_path, {region_path, tree_path, positions_path});
  if (!output.is_open()) fail(output.error());
  StreamWriter writer(output.path());
  if (!writer.is_open()) fail("cannot create " + stream_path);

  PositionCsvReader reader(positions_path, options.columns, time_form(options));
  if (!reader.is_open()) fail("cannot open the positions file " + positions_path);
  LocateSummary summary;
  summary.renumbered = renumber;
  IdMap objects;
  objects.kind = "object";
  std::unordered_map<std::string, int> object_ids;
  std::vector<Position> batch;
  batch.reserve(kBatch);
  PositionRecord record;
  for (;;) {
    const PositionCsvReader::Status status = reader.next(&record);
    if (status == PositionCsvReader::Status::kMalformed) fail(reader.message());
    if (status == PositionCsvReader::Status::kRecord) {
      Position p;
      p.point[0] = mapping.map(0, record.x);
      p.point[1] = mapping.map(1, record.y);
      p.timestamp = options.bucket > 0 ? static_cast<int>(floor_div(record.time, options.bucket) -
                                                          floor_div(pass.earliest, options.bucket) +
                                                          1)
                                       : static_cast<int>(record.time);
      if (!renumber) {
        parse_object_index(record.object, &p.object);
      } else {
        const auto [at, added] =
            object_ids.emplace(record.object, static_cast<int>(objects.entries.size()));
        if (added) objects.entries.push_back({record.object, ""});
        p.object = at->second;
      }
      p.weight = record.weight;
      summary.last_timestamp = std::max(summary.last_timestamp, p.timestamp);
      summary.objects = std::max(summary.objects, p.object + 1LL);
      batch.push_back(p);
    }
    const bool end = status == PositionCsvReader::Status::kEnd;
    if (batch.size() == static_cast<std::size_t>(kBatch) || (end && !batch.empty())) {
      summary.outside += locate_batch(*tree, scratches, bounds, options.inside, batch, &writer);
      summary.positions += static_cast<long long>(batch.size());
      batch.clear();
    }
    if (end) break;
  }
  if (summary.positions != pass.positions) fail(positions_path + " changed while it was read");
  scratches.clear();
  tree.reset();
  if (!writer.close()) fail("cannot write " + stream_path);
  const std::string objects_path = stream_objects_path(stream_path);
  if (renumber) {
    if (!write_id_map(objects_path, objects)) fail("cannot write " + objects_path);
  } else {
    // A map left from an earlier run would not describe these ids.
    std::error_code ignored;
    std::filesystem::remove(objects_path, ignored);
  }
  if (!output.commit()) fail("cannot write " + stream_path);
  std::printf("located %lld positions, %lld outside every region's rectangle%s\n",
              summary.positions, summary.outside,
              options.inside ? " (region -1)" : " (given the nearest region)");
  if (renumber) {
    std::printf("%lld objects numbered in order of appearance: %s\n", summary.objects,
                objects_path.c_str());
  }
  // What the later stages ask for (queries --timestamps, --airplanes).
  std::printf("timestamps up to %d, object ids below %lld\n", summary.last_timestamp,
              summary.objects);
  return summary;
}

}  // namespace stsketch
