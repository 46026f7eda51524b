#pragma once

// The time buckets of a located stream, "<stream>.time.tsv": which instants
// each timestamp of the stream stands for, so that an interval in the
// positions' own times (ISO-8601 or epoch seconds) becomes the timestamps
// that locate gave them. Written by locate when it buckets instants
// (--bucket SECONDS) and carried along by sort beside the sorted stream.
//
// Text, key and value separated by one tab, lines by '\n', in this order:
//
//   key      | value                                      | form
//   ---------+--------------------------------------------+----------------------
//   bucket   | seconds per timestamp                      | integer >= 1
//   origin   | the instant at which timestamp 1 begins,   | integer (may be
//            | in seconds since 1970-01-01T00:00:00Z      | negative), a multiple
//            |                                            | of bucket
//   last     | the stream's largest timestamp             | integer >= 1
//
// Timestamp t covers the instants [origin + (t - 1) bucket,
// origin + t bucket).

#include <string>

namespace stsketch {

struct TimeBuckets {
  long long bucket = 0;
  long long origin = 0;
  int last = 1;

  // The timestamp of the instant `seconds`; 0 or less before the first
  // bucket.
  long long timestamp(long long seconds) const;
};

inline std::string time_buckets_path(const std::string& stream) { return stream + ".time.tsv"; }

// Writes `buckets` to `path` atomically. False when it cannot be written.
bool write_time_buckets(const std::string& path, const TimeBuckets& buckets);

// Reads the file at `path`. On failure returns false with *message set to one
// line "path:line: reason" (or "path: reason").
bool read_time_buckets(const std::string& path, TimeBuckets* buckets, std::string* message);

// Makes "<to>.time.tsv" a copy of "<from>.time.tsv", or removes it when
// `from` has none (a file left by an earlier run would not describe `to`).
// False with *message when it cannot be written.
bool carry_time_buckets(const std::string& from, const std::string& to, std::string* message);

}  // namespace stsketch
