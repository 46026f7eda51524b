/*
 * Turns a rectangle and two times in a user's own units into the float bounds and timestamps of a
 * universe query. A request comes from parse_bbox, or line by line from read_real_queries, which
 * reuses parse_bbox for the corners and leaves the times as text. map_real_query then checks the
 * bounds, changes the coordinate system where needed, narrows to float, applies the universe
 * mapping and lastly resolves the times. Faults return false, with a message except from
 * parse_bbox; a query that merely misses the data gets warnings. universe_query_options writes the
 * result as command-line options.
 */
#include "workload/real_query.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/line_reader.h"
#include "datagen/gdal_crs.h"
#include "formats/position_csv.h"

namespace stsketch {

namespace {

// Both ends of an edge are included, so the step is 1/20 of its length. Corners alone would not
// do: a straight edge can turn into a curve that bulges past them.
constexpr int kEdgePoints = 21;

// False unless the entire text is one finite number: "1.5x" leaves a character over, and
// from_chars also accepts "inf" and "nan". The plus sign is removed because from_chars refuses
// one.
bool parse_double(std::string_view text, double* value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size() &&
         std::isfinite(*value);
}

// Without a precision, to_chars gives the fewest digits that read back as the same float. It
// writes no terminating zero, hence the end pointer.
std::string shortest(float value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// The box of the rectangle's edges moved from `from` into `to`.
bool transformed_box(const double b[4], const std::string& from, const std::string& to,
                     double out[4], std::string* message) {
  std::vector<double> x;
  std::vector<double> y;
  for (int k = 0; k < kEdgePoints; ++k) {
    const double f = static_cast<double>(k) / (kEdgePoints - 1);
    const double along_x = b[0] + f * (b[1] - b[0]);
    const double along_y = b[2] + f * (b[3] - b[2]);
    x.insert(x.end(), {along_x, along_x, b[0], b[1]});
    y.insert(y.end(), {b[2], b[3], along_y, along_y});
  }
  long failed = -1;
  if (!transform_points(from, to, x.data(), y.data(), static_cast<long>(x.size()), &failed,
                        message)) {
    if (failed >= 0) *message = "--bbox: a point of its edges " + *message;
    return false;
  }
  out[0] = *std::min_element(x.begin(), x.end());
  out[1] = *std::max_element(x.begin(), x.end());
  out[2] = *std::min_element(y.begin(), y.end());
  out[3] = *std::max_element(y.begin(), y.end());
  return true;
}

// The timestamp of a time of the query: its bucket, or the integer itself.
bool query_timestamp(const std::string& text, const char* option, const TimeBuckets* buckets,
                     long long* timestamp, std::string* message) {
  // With buckets the text must be an instant, without them an integer. The range is left to
  // map_real_query.
  if (buckets != nullptr) {
    long long seconds = 0;
    if (!parse_instant(text, &seconds)) {
      *message = std::string(option) + ": '" + text +
                 "' is neither epoch seconds nor an ISO-8601 date-time";
      return false;
    }
    *timestamp = buckets->timestamp(seconds);
    return true;
  }
  int value = 0;
  if (!parse_object_index(text, &value)) {
    *message = std::string(option) + ": '" + text +
               "' is not a timestamp (an integer; instants need the stream's time buckets, "
               "STREAM.time.tsv, which locate --bucket writes)";
    return false;
  }
  *timestamp = value;
  return true;
}

}  // namespace

bool parse_bbox(const std::string& text, RealQuery* query) {
  double v[4];
  std::size_t at = 0;
  for (int k = 0; k < 4; ++k) {
    // The fourth number takes all the remaining text, so "1,2,3,4,5" fails on "4,5".
    const std::size_t comma = k < 3 ? text.find(',', at) : text.size();
    if (comma == std::string::npos ||
        !parse_double(std::string_view(text).substr(at, comma - at), &v[k])) {
      return false;
    }
    at = comma + 1;
  }
  if (!(v[0] <= v[2]) || !(v[1] <= v[3])) return false;
  // Corner order becomes axis order: "1,2,3,4" gives bounds 1, 3, 2, 4. Nothing is stored before
  // all checks have passed.
  query->bounds[0] = v[0];
  query->bounds[1] = v[2];
  query->bounds[2] = v[1];
  query->bounds[3] = v[3];
  return true;
}

bool map_real_query(const RealQuery& query, const UniverseMapping& mapping,
                    const TimeBuckets* buckets, const float* extent, UniverseQuery* out,
                    std::string* message) {
  out->warnings.clear();
  if (mapping.dims() != 2) {
    *message =
        "the universe mapping has " + std::to_string(mapping.dims()) + " dimensions, a rectangle 2";
    return false;
  }
  double b[4] = {query.bounds[0], query.bounds[1], query.bounds[2], query.bounds[3]};
  // Written as negated <= so that a NaN bound is refused too; b[0] > b[1] would let it pass.
  if (!(b[0] <= b[1]) || !(b[2] <= b[3])) {
    *message = "--bbox: the low bounds must not exceed the high ones";
    return false;
  }
  if (!query.crs.empty() && query.crs != mapping.crs) {
    if (mapping.crs.empty()) {
      *message = "--bbox-crs " + query.crs +
                 ": the regions' mapping names no coordinate reference system to transform into";
      return false;
    }
    double moved[4];
    if (!transformed_box(b, query.crs, mapping.crs, moved, message)) return false;
    std::copy(moved, moved + 4, b);
  }
  for (int k = 0; k < 4; ++k) {
    // A bound such as 1e300 is finite as a double but not as a float, so the check must follow the
    // cast.
    const float value = static_cast<float>(b[k]);
    if (!std::isfinite(value)) {
      *message = "--bbox: a bound is not finite as a float";
      return false;
    }
    // k / 2 is the dimension, 0 for x and 1 for y. A later failure leaves these bounds in *out, so
    // use it only after true.
    out->bounds[k] = mapping.map(k / 2, value);
  }
  // The comparisons are strict: a rectangle that only touches the extent's border is not warned
  // of.
  if (extent != nullptr && (out->bounds[1] < extent[0] || out->bounds[0] > extent[1] ||
                            out->bounds[3] < extent[2] || out->bounds[2] > extent[3])) {
    out->warnings.push_back("the rectangle meets no region: it lies outside the data's extent");
  }
  long long first = 0;
  long long last = 0;
  if (!query_timestamp(query.from, "--from", buckets, &first, message) ||
      !query_timestamp(query.to, "--to", buckets, &last, message)) {
    return false;
  }
  if (first > last) {
    *message = "--from: must not come after --to";
    return false;
  }
  // Must precede the raise of first to 1: timestamps -3 and 0 are refused here, while -3 and 5
  // become [1, 5].
  if (last < 1) {
    *message = "--to: '" + query.to + "' ends before the first bucket of the stream";
    return false;
  }
  if (first < 1) {
    out->warnings.push_back("--from '" + query.from +
                            "' lies before the first bucket: the interval begins at timestamp 1");
    first = 1;
  }
  if (buckets != nullptr && first > buckets->last) {
    out->warnings.push_back("the interval begins after the stream's last timestamp, " +
                            std::to_string(buckets->last));
  }
  out->interval[0] = static_cast<float>(first);
  out->interval[1] = static_cast<float>(std::min<long long>(last, 2147483647LL));
  return true;
}

bool read_real_queries(const std::string& path, const std::string& crs,
                       std::vector<RealQuery>* queries, std::string* message) {
  queries->clear();
  LineReader lines(path);
  if (!lines.is_open()) {
    *message = path + ": cannot open the query file";
    return false;
  }
  const auto fail = [&](const std::string& reason) {
    *message = path + ":" + std::to_string(lines.line_number()) + ": " + reason;
    return false;
  };
  const auto fields_of = [](const char* begin, const char* end) {
    if (begin != end && end[-1] == '\r') --end;
    std::vector<std::string> fields;
    std::string field;
    // Runs one step past the last character so that the final field is stored too: an empty line
    // gives one empty field, the mark of a blank line below, and "a,b," gives three.
    for (const char* p = begin;; ++p) {
      if (p == end || *p == ',') {
        const std::size_t first = field.find_first_not_of(" \t");
        const std::size_t last = field.find_last_not_of(" \t");
        fields.push_back(first == std::string::npos ? "" : field.substr(first, last - first + 1));
        field.clear();
        if (p == end) break;
      } else {
        field += *p;
      }
    }
    return fields;
  };
  const char* begin;
  const char* end;
  bool header = false;
  while (lines.next_line(&begin, &end)) {
    const std::vector<std::string> fields = fields_of(begin, end);
    if (fields.size() == 1 && fields[0].empty()) continue;  // a blank line
    if (!header) {
      if (fields != std::vector<std::string>{"x1", "y1", "x2", "y2", "from", "to"}) {
        return fail("expected the header \"x1,y1,x2,y2,from,to\"");
      }
      header = true;
      continue;
    }
    if (fields.size() != 6) return fail("expected 6 fields, got " + std::to_string(fields.size()));
    RealQuery query;
    // The fields hold no commas, so joining them gives parse_bbox exactly four parts.
    if (!parse_bbox(fields[0] + "," + fields[1] + "," + fields[2] + "," + fields[3], &query)) {
      return fail("expected four numbers with x1 <= x2 and y1 <= y2");
    }
    query.crs = crs;
    query.from = fields[4];
    query.to = fields[5];
    // Queries already read stay in *queries when a later line fails.
    queries->push_back(query);
  }
  // next_line also returns false on a read error, so this must be asked before success is
  // reported.
  if (lines.failed()) return fail("read error");
  // Catches a file that is empty or all blank; a header without queries is a success with an empty
  // list.
  if (!header) return fail("expected the header \"x1,y1,x2,y2,from,to\"");
  return true;
}

std::string universe_query_options(const UniverseQuery& query) {
  return "--x-low " + shortest(query.bounds[0]) + " --x-high " + shortest(query.bounds[1]) +
         " --y-low " + shortest(query.bounds[2]) + " --y-high " + shortest(query.bounds[3]) +
         " --from " + shortest(query.interval[0]) + " --to " + shortest(query.interval[1]);
}

}  // namespace stsketch
