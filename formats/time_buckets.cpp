/*
 * Maps instants to numbered buckets of equal length and keeps that mapping in a text file of three
 * keyed lines. The reader takes the lines in the order the writer puts them, checks them all and
 * fills the result last, so a failed read leaves the caller's buckets as they were. Carrying a
 * mapping to another stream goes through both.
 */
#include "formats/time_buckets.h"

#include <sys/stat.h>

#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/atomic_output.h"
#include "base/line_reader.h"
#include "base/output_transaction.h"

namespace stsketch {

namespace {

// Division in C++ rounds toward zero, so an inexact quotient of operands with different signs is
// lowered by one: -1 / 3600 gives 0, this gives -1.
long long floor_div(long long a, long long b) {
  const long long q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The number must fill the whole text, so "2x", a leading blank or a plus sign is refused.
bool parse_integer(std::string_view text, long long* value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
}

}  // namespace

// With origin -7200 and bucket 3600, instant -3601 gives 3599 / 3600 = 0 and so timestamp 1, while
// -7201 gives -1 and so 0. The bucket must not be 0, its value by default.
long long TimeBuckets::timestamp(long long seconds) const {
  return floor_div(seconds - origin, bucket) + 1;
}

bool write_time_buckets(const std::string& path, const TimeBuckets& buckets) {
  return write_file_atomically(path, "bucket\t" + std::to_string(buckets.bucket) + "\norigin\t" +
                                         std::to_string(buckets.origin) + "\nlast\t" +
                                         std::to_string(buckets.last) + "\n");
}

bool read_time_buckets(const std::string& path, TimeBuckets* buckets, std::string* message) {
  struct stat status;
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    *message = path + ": the time buckets are not a regular file";
    return false;
  }
  LineReader lines(path);
  if (!lines.is_open()) {
    *message = path +
               ": cannot open the time buckets (written beside the stream by locate "
               "--bucket)";
    return false;
  }
  const auto fail = [&](const std::string& reason) {
    *message = path + ":" + std::to_string(lines.line_number()) + ": " + reason;
    return false;
  };
  const char* keys[3] = {"bucket", "origin", "last"};
  long long values[3];
  for (int k = 0; k < 3; ++k) {
    const char* begin;
    const char* end;
    if (!lines.next_line(&begin, &end)) {
      return fail(lines.failed() ? "read error" : std::string("expected the line ") + keys[k]);
    }
    const std::string_view line(begin, end - begin);
    const std::string key = std::string(keys[k]) + "\t";
    if (line.substr(0, key.size()) != key || !parse_integer(line.substr(key.size()), &values[k])) {
      return fail(std::string("expected \"") + keys[k] + "<TAB>integer\"");
    }
  }
  const char* begin;
  const char* end;
  if (lines.next_line(&begin, &end)) return fail("nothing may follow the line last");
  // The bucket is tested first, which keeps floor_div from dividing by 0. An origin of 30 with
  // bucket 60 floors to 0, and 0 * 60 is not 30, so it is refused. The upper limit on last makes
  // the cast to int below exact.
  if (values[0] < 1 || values[2] < 1 || values[2] > 2147483647LL ||
      floor_div(values[1], values[0]) * values[0] != values[1]) {
    return fail(
        "expected a bucket and a last timestamp of at least 1, an origin a multiple of "
        "the bucket");
  }
  buckets->bucket = values[0];
  buckets->origin = values[1];
  buckets->last = static_cast<int>(values[2]);
  return true;
}

bool carry_time_buckets(const std::string& from, const std::string& to, std::string* message) {
  std::error_code ec;
  if (!std::filesystem::exists(time_buckets_path(from), ec)) {
    remove_output(time_buckets_path(to));
    return true;
  }
  TimeBuckets buckets;
  // Parsing and writing anew, instead of copying bytes, keeps a malformed file from being passed
  // on.
  if (!read_time_buckets(time_buckets_path(from), &buckets, message)) return false;
  if (write_time_buckets(time_buckets_path(to), buckets)) return true;
  *message = "cannot write " + time_buckets_path(to);
  return false;
}

}  // namespace stsketch
