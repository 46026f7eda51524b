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
#include <utility>
#include <vector>

#include "base/atomic_output.h"
#include "base/mapped_file.h"
#include "base/progress.h"
#include "base/random_source.h"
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

// Creations that measure the draws per airplane for a share's estimate.
constexpr int kCreationSample = 16384;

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

// Locates airplanes [first, last) of `planes` (whose first is airplane
// `first_id`) at timestamp t with `index` (the tree's answers) and the
// calling thread's `scratch` and writes their stream lines to *lines;
// `points` and `regions` are the thread's buffers.
void locate(const NearestIndex& index, SearchScratch& scratch, const std::vector<Airplane>& planes,
            int first_id, int first, int last, int t, std::vector<char>* lines,
            std::vector<float>* points, std::vector<int>* regions) {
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
    const int region = (*regions)[static_cast<std::size_t>(p - first)];
    out = format_stream_line(out, {t, region, first_id + p, planes[p].weight});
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
                                               int threads, int first, int last,
                                               const CreationHandoff* handoff)
    : min_speed_(min_speed), max_speed_(max_speed), threads_(std::max(1, threads)) {
  const int count = std::max(0, airplanes);
  first_ = std::clamp(first, 0, count);
  last = last < 0 ? count : std::clamp(last, first_, count);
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
  // The index is built while the airplanes are created: the one reads the
  // tree, the other draws from the random source.
  std::future<std::unique_ptr<NearestIndex>> building;
  try {
    building = std::async(std::launch::async,
                          [this] { return std::make_unique<NearestIndex>(*tree_, threads_); });
  } catch (const std::system_error&) {
    index_ = std::make_unique<NearestIndex>(*tree_, threads_);  // no thread to be had
  }

  // "inital" as the job has always printed it: logs are compared line by line.
  say("generating the inital information of the airplanes...\n");
  planes_.resize(static_cast<std::size_t>(last - first_));
  const auto create = [&](Airplane* plane) {
    const Point start = centroids_[uniform_index(regions)];
    const Point destination = centroids_[uniform_index(regions)];
    begin_segment(plane, start, destination, 0.0f, min_speed, max_speed);
    plane->weight = static_cast<int>(zipf_random(1.0f, 10.0f, 0.8));
  };
  if (handoff == nullptr) {
    // The airplanes outside the share take their draws and are dropped: the
    // start and destination indices and the speed, then the weight's walk.
    auto replay = [](int planes) {
      for (int p = 0; p < planes; ++p) {
        skip_random(3);
        zipf_random(1.0f, 10.0f, 0.8);
      }
    };
    replay(first_);
    for (Airplane& plane : planes_) create(&plane);
    replay(count - last);
    creation_ = {first_, count};
  } else {
    create_share(*handoff, create);
  }
  if (building.valid()) index_ = building.get();
  say("now start generating data for subsequent timestamps...\n");
  pieces_ = threads_ == 1 ? 1 : threads_ * kChunksPerThread;
}

MovingStreamSimulation::~MovingStreamSimulation() = default;

void MovingStreamSimulation::create_share(const CreationHandoff& handoff,
                                          const std::function<void(Airplane*)>& create) {
  const std::uint32_t origin = random_state();
  const auto share = static_cast<long long>(planes_.size());
  creation_ = {};
  // The estimated sequence: from draw first * (mean draws per airplane)
  // less a margin of four standard deviations of the first airplanes' sum
  // (the weights' walks vary widely: about 53 draws on average, with a long
  // tail), the mean and deviation measured on a sample of creations from the
  // origin. A true start outside the margin costs time, never the result:
  // the share then walks from it until the sequences meet, or through.
  std::vector<std::uint32_t> states;  // states[i]: the start of estimated airplane i
  std::vector<Airplane> estimated;
  if (first_ > 0 && share > 0) {
    Airplane scratch;
    double sum = 0.0;
    double squares = 0.0;
    const int sample = std::min(first_, kCreationSample);
    for (int i = 0; i < sample; ++i) {
      const std::uint64_t before = random_draws();
      create(&scratch);
      const auto draws = static_cast<double>(random_draws() - before);
      sum += draws;
      squares += draws * draws;
    }
    creation_.created += sample;
    const double mean = sum / sample;
    const double deviation = std::sqrt(std::max(0.0, squares / sample - mean * mean));
    const double margin = 4.0 * deviation * std::sqrt(static_cast<double>(first_)) + 16.0 * mean;
    const double behind = std::max(0.0, static_cast<double>(first_) * mean - margin);
    seed_random(origin);
    skip_random(static_cast<std::uint64_t>(behind));
    const auto length = static_cast<std::size_t>(share + 2.0 * margin / mean + 64.0);
    states.reserve(length + 1);
    estimated.resize(length);
    for (Airplane& plane : estimated) {
      states.push_back(random_state());
      create(&plane);
    }
    states.push_back(random_state());
    creation_.created += static_cast<long long>(length);
  }
  // The estimated airplanes by their start state, for the meeting.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> by_state;
  by_state.reserve(estimated.size());
  for (std::size_t i = 0; i < estimated.size(); ++i) {
    by_state.emplace_back(states[i], static_cast<std::uint32_t>(i));
  }
  std::sort(by_state.begin(), by_state.end());
  const auto meets = [&by_state](std::uint32_t state, std::size_t* at) {
    const auto it = std::lower_bound(by_state.begin(), by_state.end(),
                                     std::pair<std::uint32_t, std::uint32_t>{state, 0});
    if (it == by_state.end() || it->first != state) return false;
    *at = it->second;
    return true;
  };

  // From the true start until the sequences meet, then the estimated
  // airplanes (more of them created when the share runs past their end).
  seed_random(first_ == 0 ? origin : handoff.start());
  long long j = 0;
  std::size_t at = 0;
  bool met = false;
  for (; j < share; ++j) {
    if (!estimated.empty() && meets(random_state(), &at)) {
      met = true;
      break;
    }
    create(&planes_[static_cast<std::size_t>(j)]);
  }
  creation_.walked = j;
  creation_.created += j;
  if (met) {
    seed_random(states.back());
    for (; j < share; ++j, ++at) {
      if (at < estimated.size()) {
        planes_[static_cast<std::size_t>(j)] = estimated[at];
      } else {
        create(&planes_[static_cast<std::size_t>(j)]);
        ++creation_.created;
      }
    }
    if (at < estimated.size()) seed_random(states[at]);
  }
  seed_random(handoff.end(random_state()));
}

void MovingStreamSimulation::take_lines(std::vector<std::vector<char>>* lines) {
  lines->resize(lines_.size());
  std::swap(*lines, lines_);
}

const std::vector<std::vector<char>>& MovingStreamSimulation::lines(int t) {
  lines(t, &lines_);
  return lines_;
}

void MovingStreamSimulation::lines(int t, std::vector<std::vector<char>>* pieces) {
  // The airplanes in chunks of consecutive ids, claimed by the threads in turn
  // (each with its own scratch) and handed out in chunk order.
  const int count = airplanes();
  const int chunks = pieces_;
  pieces->resize(static_cast<std::size_t>(chunks));
  std::vector<std::vector<char>>& out = *pieces;
  const int share = std::max(1, (count + chunks - 1) / chunks);
  std::atomic<int> next_chunk{0};
  auto work = [&](SearchScratch* scratch) {
    std::vector<float> points;
    std::vector<int> regions;
    for (int c = next_chunk++; c < chunks; c = next_chunk++) {
      const int from = std::min(count, c * share);
      const int to = std::min(count, c * share + share);
      locate(*index_, *scratch, planes_, first_, from, to, t, &out[c], &points, &regions);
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
}

long long MovingStreamSimulation::due(int t) const {
  if (t == counted_time_) return counted_due_;
  const float time = static_cast<float>(t);
  long long count = 0;
  for (const Airplane& plane : planes_) count += plane.arrival <= time ? 1 : 0;
  return count;
}

void MovingStreamSimulation::advance(int t) {
  const int regions = static_cast<int>(centroids_.size());
  const float time = static_cast<float>(t);
  // The arrivals not after t + 1, counted on the way: the next due().
  const float next = static_cast<float>(t + 1);
  long long next_due = 0;
  for (Airplane& plane : planes_) {
    if (plane.arrival <= time) {
      const Point start = {plane.destination_x, plane.destination_y};
      const Point destination = centroids_[uniform_index(regions)];
      begin_segment(&plane, start, destination, time, min_speed_, max_speed_);
    }
    next_due += plane.arrival <= next ? 1 : 0;
  }
  counted_time_ = t + 1;
  counted_due_ = next_due;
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
    // A timestamp's lines are written on a thread of their own while the
    // next timestamp's are made; its progress line, and a failed write's
    // stop, come before the next timestamp's line, as they would unthreaded.
    std::vector<std::vector<char>> written;  // the lines being written
    const auto write = [&writer, &written] {
      for (const std::vector<char>& chunk_lines : written) {
        if (!chunk_lines.empty()) writer.write_formatted(chunk_lines.data(), chunk_lines.size());
      }
    };
    std::future<void> writing;
    const auto finish = [&](int t) {
      if (writing.valid()) writing.get();
      if (writer.failed()) fail_writing(writer.path(), writer.error_number());
      report_progress(t, p.timestamps);
    };
    for (int t = 1; t <= p.timestamps; ++t) {
      simulation.lines(t);
      if (t > 1) finish(t - 1);
      sayf("\ttimestamp %d...\n", t);
      simulation.take_lines(&written);
      try {
        writing = std::async(std::launch::async, write);
      } catch (const std::system_error&) {
        write();  // no thread to be had
      }
      simulation.advance(t);
    }
    if (p.timestamps >= 1) finish(p.timestamps);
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
