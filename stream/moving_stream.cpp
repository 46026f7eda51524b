#include "stream/moving_stream.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/atomic_output.h"
#include "base/mapped_file.h"
#include "base/progress.h"
#include "base/random_utils.h"
#include "base/report.h"
#include "base/text_sink.h"
#include "formats/region_file.h"
#include "formats/stream_file.h"
#include "rtree/nearest_index.h"
#include "rtree/rtree.h"
#include "rtree/search_scratch.h"

namespace stsketch {

namespace {

// Chunks per lookup thread in one timestamp: small enough that threads whose
// lookups run faster take more of them.
constexpr int kChunksPerThread = 16;

using Point = MovingStreamSimulation::Point;

// Starts a segment of `plane` from `start` to `destination` at `start_time`;
// draws the speed. A segment of length 0 has velocity 0, so the airplane
// stays at its centroid, and ends where it starts.
void begin_segment(Airplane* plane, Point start, Point destination, float start_time,
                   float min_speed, float max_speed) {
  plane->start_x = start.x;
  plane->start_y = start.y;
  plane->destination_x = destination.x;
  plane->destination_y = destination.y;
  const float dx = destination.x - start.x;
  const float dy = destination.y - start.y;
  plane->length = std::sqrt(dx * dx + dy * dy);
  plane->speed = uniform_random(min_speed, max_speed);
  if (plane->length > 0.0f) {
    plane->velocity_x = dx * plane->speed / plane->length;
    plane->velocity_y = dy * plane->speed / plane->length;
  } else {
    plane->velocity_x = 0.0f;
    plane->velocity_y = 0.0f;
  }
  plane->segment_start = start_time;
  plane->arrival = start_time + plane->length / plane->speed;
}

// Locates airplanes [first, last) at timestamp t with `index` (the tree's
// answers) and the calling thread's `scratch` and writes their stream lines
// to *lines; `points` and `regions` are the thread's buffers.
void locate(const NearestIndex& index, SearchScratch& scratch, const std::vector<Airplane>& planes,
            int first, int last, int t, std::vector<char>* lines, std::vector<float>* points,
            std::vector<int>* regions) {
  const int n = last - first;
  lines->resize(static_cast<std::size_t>(n) * kMaxStreamLine);
  points->resize(2 * static_cast<std::size_t>(n));
  regions->assign(static_cast<std::size_t>(n), -1);
  const float time = static_cast<float>(t);
  for (int p = first; p < last; ++p) {
    const Airplane& a = planes[p];
    const float elapsed = time - a.segment_start;
    float* point = points->data() + 2 * static_cast<std::size_t>(p - first);
    point[0] = elapsed * a.velocity_x + a.start_x;
    point[1] = elapsed * a.velocity_y + a.start_y;
  }
  index.nearest_objects(points->data(), n, regions->data(), scratch);
  char* out = lines->data();
  for (int p = first; p < last; ++p) {
    out = format_stream_line(
        out, {t, (*regions)[static_cast<std::size_t>(p - first)], p, planes[p].weight});
  }
  lines->resize(out - lines->data());
}

// Reads the regions' centroids; gives up as generate_moving_stream documents.
std::vector<Point> read_centroids(RegionFileReader* reader, int expected_regions) {
  std::vector<Point> centroids;
  int id;
  float b[4];
  for (;;) {
    const RegionFileReader::Status status = reader->next(&id, b);
    if (status == RegionFileReader::Status::kEnd) break;
    if (static_cast<int>(centroids.size()) == expected_regions) {
      // On standard output, unlike the other stops of this reader: the job's
      // own choice, kept so that its outputs stay as they were.
      bail_out("the spatial dataset is larger than you thought...\n");
    }
    if (status == RegionFileReader::Status::kOutOfSequence) {
      error("the spatial file is not sorted according to id\n", true);
    }
    if (status == RegionFileReader::Status::kMalformed) {
      bail_out((reader->message() + "\n").c_str());
    }
    if (static_cast<int>(centroids.size()) == kMaxStreamRegions) {
      std::fprintf(stderr,
                   "%s%s: more than %d regions, more than the stream's draws reach; draw "
                   "a sample first (%s)\n",
                   program_prefix().c_str(), reader->path().c_str(), kMaxStreamRegions,
                   program_command("sample --size " + std::to_string(kMaxStreamRegions)).c_str());
      bail_out("the spatial dataset holds more than 32767 regions, more than the draws reach\n");
    }
    centroids.push_back({(b[0] + b[1]) / 2.0f, (b[2] + b[3]) / 2.0f});
  }
  return centroids;
}

}  // namespace

MovingStreamSimulation::MovingStreamSimulation(RegionFileReader* reader,
                                               const std::string& tree_path, int expected_regions,
                                               int airplanes, float min_speed, float max_speed,
                                               int threads)
    : min_speed_(min_speed), max_speed_(max_speed), threads_(std::max(1, threads)) {
  // The stream only queries the tree: it is opened read-only and left as it was.
  tree_ = std::make_unique<RTree>(tree_path.c_str(), nullptr, true);
  if (tree_->dimensions() != 2) {
    formatted_error("%s: the tree holds regions of %d dimensions; the stream needs a tree of 2\n",
                    tree_path.c_str(), tree_->dimensions());
  }
  // One scratch per thread: the threads query the one tree at once.
  for (int k = 0; k < threads_; ++k) scratches_.push_back(tree_->make_scratch());

  say("reading the spatial dataset...\n");
  centroids_ = read_centroids(reader, expected_regions);
  const int regions = static_cast<int>(centroids_.size());
  sayf("\tread %d regions\n", regions);
  if (regions < expected_regions) {
    say("\twarning: the dataset is smaller than you thought\n");
  }
  if (regions == 0) bail_out("the spatial dataset holds no regions\n");
  if (tree_->object_count() != regions) {
    formatted_error(
        "%s: the tree holds %d regions, the region file %s %d: build the tree from this region "
        "file (stsketch build-tree)\n",
        tree_path.c_str(), tree_->object_count(), reader->path().c_str(), regions);
  }
  say("taking the centroids...\n");
  index_ = std::make_unique<NearestIndex>(*tree_, threads_);

  // "inital" as the job has always printed it: logs are compared line by line.
  say("generating the inital information of the airplanes...\n");
  planes_.resize(static_cast<std::size_t>(std::max(0, airplanes)));
  for (Airplane& plane : planes_) {
    const Point start = centroids_[uniform_index(regions)];
    const Point destination = centroids_[uniform_index(regions)];
    begin_segment(&plane, start, destination, 0.0f, min_speed, max_speed);
    plane.weight = static_cast<int>(zipf_random(1.0f, 10.0f, 0.8));
  }
  say("now start generating data for subsequent timestamps...\n");
  lines_.resize(threads_ == 1 ? 1 : threads_ * kChunksPerThread);
}

MovingStreamSimulation::~MovingStreamSimulation() = default;

const std::vector<std::vector<char>>& MovingStreamSimulation::lines(int t, int first, int last) {
  // The airplanes in chunks of consecutive ids, claimed by the threads in turn
  // (each with its own scratch) and handed out in chunk order.
  const int count = std::max(0, last - first);
  const int chunks = static_cast<int>(lines_.size());
  const int share = std::max(1, (count + chunks - 1) / chunks);
  std::atomic<int> next_chunk{0};
  auto work = [&](SearchScratch* scratch) {
    std::vector<float> points;
    std::vector<int> regions;
    for (int c = next_chunk++; c < chunks; c = next_chunk++) {
      const int from = first + std::min(count, c * share);
      const int to = first + std::min(count, c * share + share);
      locate(*index_, *scratch, planes_, from, to, t, &lines_[c], &points, &regions);
    }
  };
  std::vector<std::future<void>> done;
  for (int k = 1; k < threads_; ++k) {
    try {
      done.push_back(std::async(std::launch::async, work, scratches_[k].get()));
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the threads running take every chunk
    }
  }
  work(scratches_[0].get());
  for (std::future<void>& d : done) d.get();
  return lines_;
}

void MovingStreamSimulation::advance(int t) {
  const int regions = static_cast<int>(centroids_.size());
  const float time = static_cast<float>(t);
  for (Airplane& plane : planes_) {
    if (!(plane.arrival <= time)) continue;
    const Point start = {plane.destination_x, plane.destination_y};
    const Point destination = centroids_[uniform_index(regions)];
    begin_segment(&plane, start, destination, time, min_speed_, max_speed_);
  }
}

void generate_moving_stream(const MovingStreamParams& p) {
  RegionFileReader reader(p.regions, 2, true);
  if (!reader.is_open()) bail_out("could not open the spatial ds\n");
  // The output is checked before anything is read, and written only once the
  // inputs have been read and found to fit each other.
  if (const std::string refused = check_output_target(p.out, {p.regions, p.tree});
      !refused.empty()) {
    formatted_error("%s%s\n", program_prefix().c_str(), refused.c_str());
  }

  const int threads =
      std::clamp(p.threads > 0 ? p.threads : available_cores(), 1, std::max(1, p.airplanes));
  {
    MovingStreamSimulation simulation(&reader, p.tree, p.expected, p.airplanes, p.min_speed,
                                      p.max_speed, threads);
    AtomicOutput target(p.out, {p.regions, p.tree});
    require_open(target, "could not create the output file\n");
    StreamWriter writer(target.path());
    if (!writer.is_open()) bail_out("could not create the output file\n");
    const int count = simulation.airplanes();
    for (int t = 1; t <= p.timestamps; ++t) {
      sayf("\ttimestamp %d...\n", t);
      for (const std::vector<char>& chunk_lines : simulation.lines(t, 0, count)) {
        if (!chunk_lines.empty()) writer.write_formatted(chunk_lines.data(), chunk_lines.size());
      }
      if (writer.failed()) fail_writing(writer.path(), writer.error_number());
      simulation.advance(t);
      report_progress(t, p.timestamps);
    }
    if (!writer.close()) fail_writing(writer.path(), writer.error_number());
    commit_or_bail_out(target, "could not create the output file\n");
  }
}

bool confirm_moving_stream() {
  // The question is the job's own text, typo included: answers are scripted
  // against it.
  say("reall generate moving ds? (y/n)");
  say_flush();
  const int answer = std::getchar();
  std::getchar();
  return answer == 'y';
}

}  // namespace stsketch
