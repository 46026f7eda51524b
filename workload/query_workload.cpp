/*
 * Draws the queries of a workload, counts their exact answers and writes the query file.
 * generate_queries opens inputs and output, reads the regions, draws queries from region corners
 * or from positions sampled in the stream, hands them to count_exact_answers and writes them with
 * their answers. ExactAnswers does the same count one record at a time.
 * choose_position_query_shape picks a side and length from a hash-based sample that leaves the
 * random source alone, while the drawing functions consume that source, so the order of their
 * calls decides the queries.
 */
#include "workload/query_workload.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "base/atomic_output.h"
#include "base/random_source.h"
#include "base/random_utils.h"
#include "base/report.h"
#include "base/text_scan.h"
#include "base/text_sink.h"
#include "formats/region_file.h"
#include "formats/stream_file.h"
#include "geometry/rect_geometry.h"
#include "signature/query_union.h"
#include "signature/region_table.h"
#include "signature/stream_checks.h"
#include "workload/exact_scan.h"
#include "workload/query_file.h"

namespace stsketch {

namespace {

Query draw_query(const RegionTable& regions, float side, int length, float timestamps) {
  const int n = regions.size();
  const int k = uniform_index(n);
  Query query;
  query.rect[0] = regions.bounds(k)[0];
  query.rect[1] = query.rect[0] + side;
  query.rect[2] = regions.bounds(k)[2];
  query.rect[3] = query.rect[2] + side;
  // Starts are drawn between 1 and h. With timestamps 100 and length 10, h is 92, so first is at
  // most 91 and its interval, 91 to 100, ends on the last timestamp.
  const float h = timestamps - static_cast<float>(length) + 2.0f;
  int first = static_cast<int>(uniform_random(1.0f, h));
  // The top base draws reach h; h - 1 is the last start whose interval ends
  // by `timestamps`.
  if (static_cast<float>(first) == h) first = static_cast<int>(h - 1.0f);
  query.first = static_cast<float>(first);
  query.last = static_cast<float>(length + first - 1);
  query.answer = 0;
  return query;
}

}  // namespace

std::vector<Query> draw_queries(const RegionTable& regions, float side, int length,
                                float timestamps, int count) {
  std::vector<Query> queries;
  queries.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
  for (int q = 0; q < count; ++q) queries.push_back(draw_query(regions, side, length, timestamps));
  return queries;
}

ExactAnswers::ExactAnswers(const RegionTable& regions, const std::vector<Query>& queries,
                           int airplanes)
    : regions_(regions),
      queries_(queries),
      row_(static_cast<std::size_t>(airplanes > 0 ? airplanes : 0)),
      seen_(queries.size() * row_) {
  // Builds a flat index from region to queries: those meeting region r are query_ids_[starts_[r]]
  // up to, but without, query_ids_[starts_[r + 1]]. If region 0 meets queries 0 and 2 and region 1
  // meets query 1, query_ids_ is {0, 2, 1} and starts_ is {0, 2, 3}. The extra entry after the
  // loop closes the last region's range.
  starts_.reserve(static_cast<std::size_t>(regions.size()) + 1);
  for (int r = 0; r < regions.size(); ++r) {
    starts_.push_back(static_cast<int>(query_ids_.size()));
    for (std::size_t q = 0; q < queries.size(); ++q) {
      if (mbr_intersection(2, queries[q].rect, regions.bounds(r)) != nullptr) {
        query_ids_.push_back(static_cast<int>(q));
      }
    }
  }
  starts_.push_back(static_cast<int>(query_ids_.size()));
}

// REQUIRES: line.airplane lies in [0, row_), as it is an offset into the query's row of a flat
// table. Setting a cell to 1 instead of counting up makes repeated sightings count once.
void ExactAnswers::add(const StreamRecord& line) {
  if (line.region < 0 || line.region >= regions_.size()) return;
  for (int i = starts_[line.region]; i < starts_[line.region + 1]; ++i) {
    const int q = query_ids_[i];
    const Query& query = queries_[q];
    if (timestamp_in(line.timestamp, query.first, query.last)) seen_[q * row_ + line.airplane] = 1;
  }
}

int ExactAnswers::answer(std::size_t q) const {
  int count = 0;
  const unsigned char* row = seen_.data() + q * row_;
  for (std::size_t a = 0; a < row_; ++a) count += row[a];
  return count;
}

namespace {

// The timestamp of the last line of a stream (written in timestamp order,
// sorted or not), read from its end; false when it has none.
bool last_timestamp(const std::string& path, int* timestamp) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char tail[4096];
  std::size_t got = 0;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    const long from =
        size > static_cast<long>(sizeof tail) ? size - static_cast<long>(sizeof tail) : 0;
    if (size > 0 && std::fseek(file, from, SEEK_SET) == 0)
      got = std::fread(tail, 1, sizeof tail, file);
  }
  std::fclose(file);
  std::size_t end = got;
  while (end > 0 && (tail[end - 1] == '\n' || text_scan::is_blank(tail[end - 1]))) --end;
  std::size_t begin = end;
  while (begin > 0 && tail[begin - 1] != '\n') --begin;
  StreamRecord record;
  // begin equals end when the file was empty, could not be read, or its tail holds nothing but
  // blanks and line breaks.
  if (begin == end || !parse_stream_line(tail + begin, tail + end, &record)) return false;
  *timestamp = record.timestamp;
  return true;
}

}  // namespace

namespace {

// The centre of a region's rectangle.
void centre_of(const RegionTable& regions, int region, float centre[2]) {
  const float* b = regions.bounds(region);
  centre[0] = b[0] + (b[1] - b[0]) / 2.0f;
  centre[1] = b[2] + (b[3] - b[2]) / 2.0f;
}

struct PositionSample {
  float centre[2];
  int timestamp;
};

// The lines of the sorted stream that lie in a region, as samples; with
// `keep` > 0 only the `keep` of the smallest hash of their line number
// (deterministic, no draw), else drawn into a reservoir of `reservoir`
// lines with the random source.
std::vector<PositionSample> sample_stream(const RegionTable& regions,
                                          const std::string& stream_path, std::size_t keep,
                                          std::size_t reservoir) {
  std::vector<PositionSample> samples;
  std::vector<std::pair<std::uint64_t, PositionSample>> smallest;  // a max-heap on the hash
  StreamReader stream(stream_path);
  if (!stream.is_open()) bail_out("could not open the raw data file\n");
  StreamRecord line;
  long long seen = 0;
  // number advances for skipped lines too, so a record's hash depends on its place in the stream
  // and not on the region table.
  for (std::uint64_t number = 0;; ++number) {
    const StreamReader::Status status = stream.next(&line);
    if (status == StreamReader::Status::kEnd) break;
    if (status != StreamReader::Status::kRecord) {
      bail_out(("the stream is damaged: " + stream.message() + "\n").c_str());
    }
    if (line.region < 0 || line.region >= regions.size()) continue;  // outside every region
    PositionSample s;
    centre_of(regions, line.region, s.centre);
    s.timestamp = line.timestamp;
    if (keep > 0) {
      // Each step can be undone modulo 2^64 (odd factors, xor with the value's own right shift),
      // so different records get different hashes and no tie has to be broken.
      std::uint64_t z = (number + 1) * 0x9E3779B97F4A7C15ULL;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      z ^= z >> 31;
      // Despite its name this is a less-than on the hash, which is what the heap functions need to
      // keep the largest kept hash at the front. A smaller new hash evicts that one, so memory
      // stays at `keep` entries.
      const auto larger = [](const auto& x, const auto& y) { return x.first < y.first; };
      if (smallest.size() < keep) {
        smallest.emplace_back(z, s);
        std::push_heap(smallest.begin(), smallest.end(), larger);
      } else if (z < smallest.front().first) {
        std::pop_heap(smallest.begin(), smallest.end(), larger);
        smallest.back() = {z, s};
        std::push_heap(smallest.begin(), smallest.end(), larger);
      }
      continue;
    }
    ++seen;
    if (samples.size() < reservoir) {
      samples.push_back(s);
    } else {
      // Two 15-bit draws: an index of 30 bits (uniform_index is coarse past 32736).
      const long long draw = static_cast<long long>(random_draw()) << 15 | random_draw();
      // seen already includes this line, so it enters a full reservoir with a chance of about
      // reservoir / seen: with 10 places and 40 lines seen, k is 0 to 39 and the line is stored
      // when k is below 10.
      const long long k = draw % seen;
      if (static_cast<std::size_t>(k) < reservoir) samples[static_cast<std::size_t>(k)] = s;
    }
  }
  if (keep > 0) {
    // Leaves the samples in hash order instead of stream order, so a prefix of them is spread over
    // the whole stream; choose_position_query_shape takes its probes from such a prefix.
    std::sort(smallest.begin(), smallest.end(),
              [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& entry : smallest) samples.push_back(entry.second);
  }
  return samples;
}

}  // namespace

// A positive *side or *length is kept, and one that is zero or negative is replaced by a chosen
// value. If no line lies in a region, the replacement is 1.
void choose_position_query_shape(const RegionTable& regions, const std::string& stream_path,
                                 float* side, int* length) {
  const std::vector<PositionSample> sample = sample_stream(regions, stream_path, 1000, 0);
  if (sample.empty()) {
    if (*side <= 0.0f) *side = 1.0f;
    if (*length <= 0) *length = 1;
    return;
  }
  float low[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF};
  float high[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
  for (const PositionSample& s : sample) {
    const float v[3] = {s.centre[0], s.centre[1], static_cast<float>(s.timestamp)};
    for (int d = 0; d < 3; ++d) {
      low[d] = std::min(low[d], v[d]);
      high[d] = std::max(high[d], v[d]);
    }
  }
  const std::size_t probes = std::min<std::size_t>(sample.size(), 200);
  // Counts, for each probe, the samples within the window centred on it, and returns the median
  // count, the upper one for an even number of probes. A probe counts itself, so a count is at
  // least 1.
  const auto median_hits = [&](float half_side, float half_length) {
    std::vector<int> hits;
    for (std::size_t p = 0; p < probes; ++p) {
      const PositionSample& c = sample[p];
      int n = 0;
      for (const PositionSample& s : sample) {
        n += std::fabs(s.centre[0] - c.centre[0]) <= half_side &&
             std::fabs(s.centre[1] - c.centre[1]) <= half_side &&
             std::abs(s.timestamp - c.timestamp) <= half_length;
      }
      hits.push_back(n);
    }
    std::nth_element(hits.begin(), hits.begin() + hits.size() / 2, hits.end());
    return hits[hits.size() / 2];
  };
  if (*side > 0.0f && *length > 0) return;
  // The floor of 1 keeps the extent positive when the sampled centres coincide. The added 1 counts
  // both end timestamps: 5 to 20 is 16.
  const float space = std::max({high[0] - low[0], high[1] - low[1], 1.0f});
  const float time = high[2] - low[2] + 1.0f;
  const int wanted = std::min<int>(10, static_cast<int>(sample.size()));
  // The window starts at 1/64 of the sampled extent and doubles, at most six times, until the
  // median probe has `wanted` neighbours or the fraction reaches 1. For a space of 6400 the sides
  // tried are 100, 200, 400 and so on. A side or length given by the caller stays fixed meanwhile.
  float fraction = 1.0f / 64.0f;
  while (fraction < 1.0f &&
         median_hits(*side > 0.0f ? *side / 2.0f : space * fraction / 2.0f,
                     *length > 0 ? *length / 2.0f : time * fraction / 2.0f) < wanted) {
    fraction *= 2.0f;
  }
  if (*side <= 0.0f) *side = std::max(1.0f, std::round(space * fraction));
  if (*length <= 0) *length = std::max(1, static_cast<int>(std::lround(time * fraction)));
}

std::vector<Query> draw_position_queries(const RegionTable& regions, const std::string& stream_path,
                                         int count, float timestamps, float side, int length) {
  std::vector<Query> queries;
  if (count <= 0) return queries;
  const std::vector<PositionSample> reservoir =
      sample_stream(regions, stream_path, 0, static_cast<std::size_t>(count));
  if (reservoir.empty()) return draw_queries(regions, side, length, timestamps, count);
  const int span = std::max(1, static_cast<int>(timestamps));
  length = std::min(length, span);
  for (int q = 0; q < count; ++q) {
    // When fewer lines than queries were sampled, the samples are used again in turn.
    const PositionSample& s = reservoir[static_cast<std::size_t>(q) % reservoir.size()];
    Query query;
    query.rect[0] = s.centre[0] - side / 2.0f;
    query.rect[1] = query.rect[0] + side;
    query.rect[2] = s.centre[1] - side / 2.0f;
    query.rect[3] = query.rect[2] + side;
    // Centres the interval on the sample, then shifts it into 1 to span. For timestamp 50, length
    // 10 and span 52, first goes from 45 to 43 and the interval is 43 to 52. Since length was cut
    // to span, the second limit is never below 1.
    int first = std::max(1, s.timestamp - length / 2);
    first = std::min(first, span - length + 1);
    query.first = static_cast<float>(first);
    query.last = static_cast<float>(first + length - 1);
    query.answer = 0;
    queries.push_back(query);
  }
  return queries;
}

WorkloadReach workload_reach(const std::string& stream_path, const std::vector<Query>& queries) {
  WorkloadReach reach;
  reach.queries = queries.size();
  reach.known = last_timestamp(stream_path, &reach.last_timestamp);
  if (reach.known) {
    for (const Query& query : queries) {
      // A double holds both a float and a 32-bit int exactly; comparing as float could round a
      // large timestamp.
      reach.past += static_cast<double>(query.last) > reach.last_timestamp ? 1 : 0;
    }
  }
  return reach;
}

WorkloadReach generate_queries(const QueryWorkloadParams& p) {
  RegionFileReader region_file(p.regions, 2, true);
  if (!region_file.is_open()) bail_out("could not open the spatial data file\n");
  StreamReader stream(p.stream);
  if (!stream.is_open()) bail_out("could not open the raw data file\n");
  AtomicOutput target(p.out, {p.regions, p.stream});
  require_open(target, "could not create the query file\n");
  QueryFileWriter out(target.path());
  if (!out.is_open()) bail_out("could not create the query file\n");

  const RegionTable regions = RegionTable::read(region_file, p.expected);
  say("generating queries...\n");
  // Drawing picks a region by index, which needs at least one; a count of 0 draws nothing and may
  // go on without regions.
  if (p.count > 0 && regions.size() == 0) bail_out("the spatial file holds no regions\n");
  std::vector<Query> queries =
      p.from_positions
          ? draw_position_queries(regions, p.stream, p.count, p.timestamps, p.side, p.length)
          : draw_queries(regions, p.side, p.length, p.timestamps, p.count);

  say("attaching the actual results to the queries...\n");
  // count_exact_answers requires that the stream opens, which was checked above. Its answers are
  // in query order, so the loop below pairs them by index.
  const std::vector<int> answers =
      count_exact_answers(p.stream, regions, queries, p.airplanes, p.threads);

  for (std::size_t q = 0; q < queries.size(); ++q) {
    queries[q].answer = answers[q];
    out.write(queries[q]);
  }
  // A workload that reaches past the stream counts fewer timestamps than it
  // says: the file stays as the job writes it.
  const WorkloadReach reach = workload_reach(p.stream, queries);
  // The close comes before the commit because buffered lines may not reach target.path() until
  // then.
  if (!out.close()) bail_out("could not write the query file\n");
  commit_or_bail_out(target, "could not write the query file\n");
  return reach;
}

}  // namespace stsketch
