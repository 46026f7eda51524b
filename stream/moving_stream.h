#pragma once

// The moving-object simulation that writes the position stream
// (formats/stream_file.h): airplanes fly in straight lines at constant speed
// between region centroids, and at every timestamp the R*-tree over the
// regions names the region each airplane is in.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/region_file.h"

namespace stsketch {

// The most regions a stream can visit: the index draw uniform_random(0, R) is
// built on a 15-bit base draw, so it reaches at most 32767 distinct regions.
inline constexpr int kMaxStreamRegions = 32767;

class NearestIndex;
class RTree;
class SearchScratch;

// One simulated airplane. Everything but the weight is single precision.
struct Airplane {
  float start_x = 0.0f;  // where the current segment began (a centroid)
  float start_y = 0.0f;
  float destination_x = 0.0f;  // the centroid the airplane flies to
  float destination_y = 0.0f;
  float length = 0.0f;      // Euclidean length of the segment
  float speed = 0.0f;       // distance covered per timestamp within the segment
  float velocity_x = 0.0f;  // displacement per timestamp: (destination - start) * speed / length;
  float velocity_y = 0.0f;  // 0 on a segment of length 0
  float segment_start = 0.0f;  // timestamp at which the segment began
  float arrival = 0.0f;        // segment_start + length / speed
  int weight = 0;              // drawn once at creation, never changed
};

// The stream stage's parameters, taken whole by generate_moving_stream and by
// its distributed twin.
struct MovingStreamParams {
  std::string regions;  // the region file
  std::string tree;     // the tree file built over the same regions
  std::string out;      // the position stream to write
  int expected = 0;     // the number of regions the region file holds (at most)
  int airplanes = 0;
  int timestamps = 0;
  float min_speed = 0.0f;  // speeds are drawn from [min_speed, max_speed]
  float max_speed = 0.0f;
  // Threads that answer one timestamp's tree lookups on the one opened tree;
  // 0: one per core. Neither the stream nor standard output depends on it.
  int threads = 0;
};

// The stream's confirmation: writes "reall generate moving ds? (y/n)", reads the
// answer's first character and discards one more (normally the line break).
// True only for a lower-case y.
bool confirm_moving_stream();

// Reads the regions of `p.regions` (ids 0, 1, ... in order; at most
// `p.expected`), opens the tree in `p.tree` (built over the same regions,
// without a cache), creates `p.airplanes` airplanes and writes, for
// t = 1 .. `p.timestamps` and each airplane in order, the line
// "t region airplane weight" to `p.out`, region being the tree's
// nearest_object for the airplane's position at t. Speeds are drawn from
// [p.min_speed, p.max_speed]. Progress goes to the text sink (base/text_sink.h).
//
// Random draws, all from the process-wide source: per airplane at creation
// the start index, the destination index, the speed and the weight; then per
// timestamp, after its lines, per airplane (in order) whose arrival is not
// after t, a new destination index and a new speed.
//
// Gives up through bail_out when a file cannot be opened or created, a region
// line is malformed, the file holds more than `p.expected` regions,
// none, or more than 32767 (the index draw reaches no more); through error
// when an id is out of sequence.
void generate_moving_stream(const MovingStreamParams& p);

// The simulation of generate_moving_stream one timestamp at a time, for a
// caller that writes the lines of only a share of the airplanes (one process
// of a distributed run). The draws form one sequence over all airplanes, but
// an airplane's flight depends only on its own draws: at creation every
// airplane takes the start index, the destination index and the speed (one
// base draw each) and the weight (a Zipf walk of a varying number of draws);
// after timestamp t every airplane whose arrival is not after t takes exactly
// kDrawsPerSegment draws. So a share replays the creation draws of the other
// airplanes (counting them needs the walks), keeps only its own airplanes,
// and after each timestamp makes only its own airplanes' draws: the caller
// places the random source at the share's first draw (skip_random over the
// draws of the airplanes before it, due() summed over the shares before) and
// afterwards past every share's draws.
class MovingStreamSimulation {
 public:
  // The draws of one new segment after a timestamp: destination and speed.
  static constexpr int kDrawsPerSegment = 2;

  // How shares created at once learn where their creation draws begin. The
  // draws of airplane p's creation begin where those of p - 1 end, so a
  // share's start depends on every airplane before it; but two sequences of
  // creations begun at nearby points of the random sequence soon meet (an
  // airplane of one begins at the very state of an airplane of the other)
  // and go on together. So a share first creates its airplanes from an
  // estimated start (behind the true one by a margin), then `start()` gives
  // the true state (the end of the share before it), from which it creates
  // airplanes only until it meets its estimated sequence, whose airplanes
  // from there on are the true ones; `end(state)` hands the state after the
  // share's last airplane on and returns the state after every airplane's
  // creation (the same on every share).
  struct CreationHandoff {
    std::function<std::uint32_t()> start;
    std::function<std::uint32_t(std::uint32_t end)> end;
  };

  // What the last creation did: the airplanes created from the true start
  // before the estimated sequence was met, and the airplanes created at all.
  struct CreationCount {
    long long walked = 0;
    long long created = 0;
  };

  // Reads the centroids from `regions` (opened by the caller), opens the tree
  // and creates the airplanes with their draws, keeping airplanes [first,
  // last) (every airplane when last is -1); the progress lines and the faults
  // are those of generate_moving_stream, up to "now start generating data for
  // subsequent timestamps...". `threads`: lookup threads, >= 1. Without
  // `handoff` the share replays the creation of every other airplane; with
  // it, it creates its own as described above (the random source stands at
  // the creation's first draw on every share when called, and after the last
  // airplane's when it returns).
  MovingStreamSimulation(RegionFileReader* regions, const std::string& tree_path,
                         int expected_regions, int airplanes, float min_speed, float max_speed,
                         int threads, int first = 0, int last = -1,
                         const CreationHandoff* handoff = nullptr);

  const CreationCount& creation() const { return creation_; }
  ~MovingStreamSimulation();
  MovingStreamSimulation(const MovingStreamSimulation&) = delete;
  MovingStreamSimulation& operator=(const MovingStreamSimulation&) = delete;

  // The share's airplanes: [first(), first() + airplanes()).
  int first() const { return first_; }
  int airplanes() const { return static_cast<int>(planes_.size()); }

  // The stream lines at timestamp t of the share's airplanes, in airplane
  // order, split into consecutive pieces (some possibly empty). Valid until
  // the next call.
  const std::vector<std::vector<char>>& lines(int t);
  // Hands the lines of the last call to lines() over to *lines, which the
  // next call no longer touches, and takes the buffers *lines held (their
  // contents not kept) for the calls after.
  void take_lines(std::vector<std::vector<char>>* lines);
  // The same into the caller's *pieces (resized to the pieces' count), so
  // that a caller can keep one timestamp's lines while it makes the next.
  void lines(int t, std::vector<std::vector<char>>* pieces);

  // The share's airplanes that begin a new segment after timestamp t (their
  // arrival is not after t): each takes kDrawsPerSegment draws in advance(t).
  // Counted by advance(t - 1) as it passes over the airplanes; a scan for
  // any other t.
  long long due(int t) const;

  // The draws after timestamp t's lines: a new destination and speed for
  // every airplane of the share (in order) whose arrival is not after t,
  // from the random source where it stands.
  void advance(int t);

  struct Point {
    float x;
    float y;
  };

 private:
  // The share's airplanes created with `handoff` (see its comment).
  void create_share(const CreationHandoff& handoff, const std::function<void(Airplane*)>& create);

  std::unique_ptr<RTree> tree_;
  std::unique_ptr<NearestIndex> index_;                    // the tree's nearest answers, sooner
  std::vector<std::unique_ptr<SearchScratch>> scratches_;  // one per thread
  std::vector<Point> centroids_;
  std::vector<Airplane> planes_;
  float min_speed_;
  float max_speed_;
  int threads_;
  int first_ = 0;
  CreationCount creation_;
  std::vector<std::vector<char>> lines_;
  int pieces_ = 1;        // the pieces of one timestamp's lines
  int counted_time_ = 0;  // the timestamp whose due() advance() counted (0: none)
  long long counted_due_ = 0;
};

}  // namespace stsketch
