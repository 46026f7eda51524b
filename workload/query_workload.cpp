#include "workload/query_workload.h"

#include <cstdio>
#include <vector>

#include "base/atomic_output.h"
#include "base/random_utils.h"
#include "base/report.h"
#include "base/text_scan.h"
#include "formats/region_file.h"
#include "formats/stream_file.h"
#include "geometry/rect_geometry.h"
#include "workload/exact_scan.h"
#include "workload/query_file.h"
#include "signature/query_union.h"
#include "signature/region_table.h"
#include "signature/stream_checks.h"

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
    const long from = size > static_cast<long>(sizeof tail) ? size - static_cast<long>(sizeof tail) : 0;
    if (size > 0 && std::fseek(file, from, SEEK_SET) == 0) got = std::fread(tail, 1, sizeof tail, file);
  }
  std::fclose(file);
  std::size_t end = got;
  while (end > 0 && (tail[end - 1] == '\n' || text_scan::is_blank(tail[end - 1]))) --end;
  std::size_t begin = end;
  while (begin > 0 && tail[begin - 1] != '\n') --begin;
  StreamRecord record;
  if (begin == end || !parse_stream_line(tail + begin, tail + end, &record)) return false;
  *timestamp = record.timestamp;
  return true;
}

}  // namespace

void generate_queries(const QueryWorkloadParams& p) {
  RegionFileReader region_file(p.regions, 2, true);
  if (!region_file.is_open()) bail_out("could not open the spatial data file\n");
  StreamReader stream(p.stream);
  if (!stream.is_open()) bail_out("could not open the raw data file\n");
  AtomicOutput target(p.out, {p.regions, p.stream});
  require_open(target, "could not create the query file\n");
  QueryFileWriter out(target.path());
  if (!out.is_open()) bail_out("could not create the query file\n");

  const RegionTable regions = RegionTable::read(region_file, p.expected);
  std::fputs("generating queries...\n", stdout);
  if (p.count > 0 && regions.size() == 0) bail_out("the spatial file holds no regions\n");
  std::vector<Query> queries = draw_queries(regions, p.side, p.length, p.timestamps, p.count);

  std::fputs("attaching the actual results to the queries...\n", stdout);
  const std::vector<int> answers =
      count_exact_answers(p.stream, regions, queries, p.airplanes, p.threads);

  for (std::size_t q = 0; q < queries.size(); ++q) {
    queries[q].answer = answers[q];
    out.write(queries[q]);
  }
  // A workload that reaches past the stream counts fewer timestamps than it
  // says: told on standard error, the file stays as the job writes it.
  int last = 0;
  if (last_timestamp(p.stream, &last)) {
    int past = 0;
    for (const Query& query : queries) past += static_cast<double>(query.last) > last ? 1 : 0;
    if (past > 0) {
      std::fprintf(stderr,
                   "stsketch queries: warning: %d of %zu query intervals reach past the last "
                   "timestamp %d of %s (--timestamps %g)\n",
                   past, queries.size(), last, p.stream.c_str(),
                   static_cast<double>(p.timestamps));
    }
  }
  if (!out.close()) bail_out("could not write the query file\n");
  commit_or_bail_out(target, "could not write the query file\n");
}

}  // namespace stsketch
