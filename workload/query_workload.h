#pragma once

#include <string>
#include <vector>

#include "formats/stream_file.h"
#include "signature/region_table.h"
#include "workload/query_file.h"

namespace stsketch {

// The `count` queries of generate_queries, drawn as it draws them, with
// answer 0. REQUIRES: regions.size() > 0 when count > 0.
std::vector<Query> draw_queries(const RegionTable& regions, float side, int length,
                                float timestamps, int count);

// The exact answers of generate_queries, line by line: one flag per query and
// airplane, set when a line puts the airplane in a region that meets the
// query's square during its interval. A caller that sees only a part of the
// stream gets that part's flags; the flags of all parts OR-ed give the
// answers of the whole stream.
class ExactAnswers {
 public:
  // Both `regions` and `queries` must outlive the object.
  ExactAnswers(const RegionTable& regions, const std::vector<Query>& queries, int airplanes);

  // REQUIRES: 0 <= line.airplane < airplanes.
  void add(const StreamRecord& line);

  // queries.size() rows of `airplanes` flags (0 or 1), query by query.
  std::vector<unsigned char>& flags() { return seen_; }

  // The number of flags set in query q's row.
  int answer(std::size_t q) const;

 private:
  const RegionTable& regions_;
  const std::vector<Query>& queries_;
  std::size_t row_;
  std::vector<int> starts_;     // the queries of region r: query_ids_[starts_[r] .. starts_[r+1])
  std::vector<int> query_ids_;  // in query order
  std::vector<unsigned char> seen_;
};

// The queries stage's parameters, taken whole by generate_queries and by its
// distributed twin.
struct QueryWorkloadParams {
  std::string out;          // the query file to write
  float side = 0.0f;        // side of each query square
  int length = 0;           // timestamps per query interval
  float spare = 0.0f;       // not read (kept for the job's argument list)
  float timestamps = 0.0f;  // the last timestamp of the stream
  int count = 0;            // queries
  int airplanes = 0;        // every airplane id lies below this
  std::string regions;      // the region file
  std::string stream;       // the sorted position stream
  int expected = 0;         // the number of regions the region file holds (at most)
  int threads = 0;          // threads that read the stream; 0: one per core
  // The queries lie where the data are: each is centred on a position drawn
  // from the stream (draw_position_queries).
  bool from_positions = false;
};

// How far a workload reaches: the queries whose interval ends past the
// stream's last timestamp count fewer timestamps than they say (the command
// line warns of them).
struct WorkloadReach {
  int past = 0;             // queries whose last timestamp lies past the stream's
  std::size_t queries = 0;  // queries drawn
  int last_timestamp = 0;   // the stream's last timestamp; valid when `known`
  bool known = false;       // the stream's last line could be read
};

// How far `queries` reach past the last timestamp of the stream at `stream_path`.
WorkloadReach workload_reach(const std::string& stream_path, const std::vector<Query>& queries);

// `count` queries centred on positions of the sorted stream `stream_path`
// (lines in a region): a reservoir of `count` lines is drawn in one pass
// (two draws of the random source per line past the reservoir's size), each
// query takes the next line of the reservoir in turn, its square of `side`
// centred on the centre of the line's region and its interval of `length`
// on the line's timestamp, within [1, timestamps]. Such a query is never
// empty. Without such lines, the queries of draw_queries. Gives up through
// bail_out on a stream line that does not hold four integers.
std::vector<Query> draw_position_queries(const RegionTable& regions, const std::string& stream_path,
                                         int count, float timestamps, float side, int length);

// A query shape that the data ask for, where *side or *length is 0 (the
// other is kept): the smallest of 1/64, 1/32, ..., 1 of the extent, in space
// and in time, of a sample of 1000 stream lines in a region (those of the
// smallest hash of their line number: the same for any seed) for which a box
// of that size around the sampled lines holds at least 10 of them at the
// median. Gives up as draw_position_queries does.
void choose_position_query_shape(const RegionTable& regions, const std::string& stream_path,
                                 float* side, int* length);

// The query workload: draws `p.count` queries and writes them with their exact answers to the
// query file at `p.out` (format in query_file.h). Each query is a square
// of side `p.side` at the lower corner of a region drawn from the region file
// `p.regions`, with an interval of `p.length` timestamps inside
// [1, p.timestamps]; its answer is the number of distinct airplanes of the
// stream `p.stream` seen during the interval in a region that meets the
// square (boundaries included). `p.spare` is not read.
//
// Draws from the process-wide source: per query the region, then the
// interval. Gives up through bail_out when a file cannot be opened or
// created, a stream line does not hold four integers or its airplane id lies
// outside [0, p.airplanes), or queries are asked of an empty region file;
// through `error` on the region file's faults. The query file is written only
// after the whole stream has been read. The stream is read by `p.threads`
// threads (0: one per core; count_exact_answers), with the same answers for
// any count.
WorkloadReach generate_queries(const QueryWorkloadParams& p);

}  // namespace stsketch
