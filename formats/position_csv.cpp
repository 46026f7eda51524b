/*
 * Reads positions from a CSV file one record at a time. The header line is matched against the
 * wanted column names once and gives the field indexes; each later line is split into fields,
 * which are picked by those indexes and parsed strictly, so that trailing text in a number or time
 * is an error. A second reader can be built from one that has read the header, to read a byte
 * range of the same file. Failures are kept as a line number and a reason, from which message()
 * builds the text.
 */
#include "formats/position_csv.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>

#include "base/text_scan.h"

namespace stsketch {

namespace {

constexpr long long kSecondsPerDay = 86400;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `width` digits at text[*at] into *value.
bool fixed_digits(std::string_view text, std::size_t* at, int width, int* value) {
  // Checked before any digit is read, so the loop stays inside the text. The position moves only
  // on success.
  if (*at + width > text.size()) return false;
  *value = 0;
  for (int k = 0; k < width; ++k) {
    const char c = text[*at + k];
    if (!is_digit(c)) return false;
    *value = *value * 10 + (c - '0');
  }
  *at += width;
  return true;
}

// Steps over `c` when it comes next and otherwise leaves the position alone, which lets callers
// try optional characters in turn.
bool take(std::string_view text, std::size_t* at, char c) {
  if (*at < text.size() && text[*at] == c) {
    ++*at;
    return true;
  }
  return false;
}

// Epoch seconds: an optional sign, digits, an optional fraction.
bool parse_epoch(std::string_view text, long long* seconds) {
  std::size_t at = 0;
  const bool negative = take(text, &at, '-');
  if (!negative) take(text, &at, '+');
  const std::size_t digits = at;
  long long whole = 0;
  while (at < text.size() && is_digit(text[at])) {
    // Tested before the multiplication: at or below this bound, whole * 10 + 9 still fits a long
    // long.
    if (whole > (LLONG_MAX - 9) / 10) return false;
    whole = whole * 10 + (text[at++] - '0');
  }
  // At least one digit must stand before the point, so "-" and ".5" are refused.
  if (at == digits) return false;
  // Whether any digit after the point is non-zero, needed to round down for negative times too:
  // "1.9" gives 1, "-1.5" gives -2 and "-1.0" stays -1.
  bool fraction = false;
  if (take(text, &at, '.')) {
    const std::size_t first = at;
    while (at < text.size() && is_digit(text[at])) fraction |= text[at++] != '0';
    if (at == first) return false;
  }
  if (at != text.size()) return false;
  *seconds = negative ? -whole - (fraction ? 1 : 0) : whole;
  return true;
}

// A date alone means its midnight, and a time without a zone is taken as UTC. For
// "1970-01-02T01:00+01:00" the date gives 1 day, the time 3600 - 3600 = 0, and the result is
// 86400.
bool parse_iso(std::string_view text, long long* seconds) {
  std::size_t at = 0;
  int year, month, day;
  if (!fixed_digits(text, &at, 4, &year) || !take(text, &at, '-') ||
      !fixed_digits(text, &at, 2, &month) || !take(text, &at, '-') ||
      !fixed_digits(text, &at, 2, &day)) {
    return false;
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                         std::chrono::day(day)};
  // Refuses dates the calendar lacks, such as 30 February.
  if (year < 1 || !date.ok()) return false;
  long long time_of_day = 0;
  if (take(text, &at, 'T') || take(text, &at, 't') || take(text, &at, ' ')) {
    int hour, minute, second = 0;
    if (!fixed_digits(text, &at, 2, &hour) || !take(text, &at, ':') ||
        !fixed_digits(text, &at, 2, &minute)) {
      return false;
    }
    if (take(text, &at, ':')) {
      if (!fixed_digits(text, &at, 2, &second)) return false;
      // The fraction is checked for digits and dropped. As the seconds count up from midnight,
      // this rounds down before 1970 as well, in line with parse_epoch.
      if (take(text, &at, '.') || take(text, &at, ',')) {
        const std::size_t first = at;
        while (at < text.size() && is_digit(text[at])) ++at;
        if (at == first) return false;
      }
    }
    // Second 60 is let through for leap seconds and counts as the first second of the next minute.
    if (hour > 23 || minute > 59 || second > 60) return false;
    time_of_day = hour * 3600LL + minute * 60LL + second;
    if (take(text, &at, 'Z') || take(text, &at, 'z')) {
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
      const int sign = text[at++] == '+' ? 1 : -1;
      int zone_hours, zone_minutes = 0;
      if (!fixed_digits(text, &at, 2, &zone_hours)) return false;
      // The zone's minutes and their colon are optional: "+02", "+0200" and "+02:00" mean the
      // same.
      if (at < text.size()) {
        take(text, &at, ':');
        if (!fixed_digits(text, &at, 2, &zone_minutes)) return false;
      }
      if (zone_hours > 23 || zone_minutes > 59) return false;
      // A zone ahead of UTC is subtracted. The result may leave the day, which the sum with the
      // days absorbs: 00:30+02:00 gives 1800 - 7200 = -5400, or 22:30 on the day before.
      time_of_day -= sign * (zone_hours * 3600LL + zone_minutes * 60LL);
    }
  }
  if (at != text.size()) return false;
  const long long days = std::chrono::sys_days(date).time_since_epoch().count();
  *seconds = days * kSecondsPerDay + time_of_day;
  return true;
}

// An integer from 0 to 2^31 - 1, digits only.
bool parse_count(std::string_view text, long long* value) {
  // from_chars would accept a minus sign, so the first character must be a digit. The upper limit
  // comes from parsing into an int, which reports larger numbers as out of range.
  if (text.empty() || !is_digit(text[0])) return false;
  int parsed = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return false;
  *value = parsed;
  return true;
}

// The coordinate in single precision (as every coordinate is taken) and in
// double precision (for a CRS transformation).
bool parse_coordinate(std::string_view text, float* value, double* precise) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars takes no leading plus sign.
  if (begin != end && *begin == '+') ++begin;
  const auto result = std::from_chars(begin, end, *value);
  // The finiteness test is needed because from_chars also accepts "inf" and "nan".
  if (!(begin != end && result.ec == std::errc() && result.ptr == end && std::isfinite(*value))) {
    return false;
  }
  // Parsed again from the text, since widening the float would carry its rounding into the double.
  const auto wide = std::from_chars(begin, end, *precise);
  return wide.ec == std::errc() && wide.ptr == end;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text_scan::is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && text_scan::is_blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

// Takes the names in the order object, time, x, y and leaves the weight column alone. There is no
// quoting, so a name with a comma cannot be given. Names before an empty one have already been
// stored when this returns false.
bool parse_position_columns(std::string_view text, PositionColumns* columns) {
  std::vector<std::string_view> names;
  text_scan::split_at(text.data(), text.data() + text.size(), ',', &names);
  if (names.size() != 4) return false;
  std::string* targets[4] = {&columns->object, &columns->time, &columns->x, &columns->y};
  for (int k = 0; k < 4; ++k) {
    const std::string_view name = trimmed(names[k]);
    if (name.empty()) return false;
    *targets[k] = std::string(name);
  }
  return true;
}

// An empty name stands for a column that is not used, so two empty names do not count as
// duplicates.
std::string duplicate_position_column(const PositionColumns& columns) {
  const std::string* names[5] = {&columns.object, &columns.time, &columns.x, &columns.y,
                                 &columns.weight};
  for (int a = 0; a < 5; ++a) {
    for (int b = a + 1; b < 5; ++b) {
      if (!names[a]->empty() && *names[a] == *names[b]) return *names[a];
    }
  }
  return "";
}

// The epoch form is tried first, so plain digits such as "20240101" are seconds and not a date. An
// ISO date fails there at its first hyphen, before `seconds` is written.
bool parse_instant(std::string_view text, long long* seconds) {
  return parse_epoch(text, seconds) || parse_iso(text, seconds);
}

bool parse_object_index(std::string_view text, int* value) {
  long long parsed;
  if (!parse_count(text, &parsed)) return false;
  *value = static_cast<int>(parsed);
  return true;
}

// '\r' when the file's first line break is a lone carriage return.
char line_break_of(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return '\n';
  char head[65536];
  const std::size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  // Only the first break within the bytes read decides. "a\rb" gives '\r', while "a\r\nb" gives
  // '\n' and leaves the carriage return for split() to drop. A carriage return as the last byte
  // read, or no break at all, gives '\n'.
  for (std::size_t k = 0; k < got; ++k) {
    if (head[k] == '\n') return '\n';
    if (head[k] == '\r') return k + 1 < got && head[k + 1] != '\n' ? '\r' : '\n';
  }
  return '\n';
}

PositionCsvReader::PositionCsvReader(const std::string& path, const PositionColumns& columns,
                                     TimeForm time, const std::string& name)
    : lines_(path, kMaxPositionLine, LineReader::Buffer::kFixed),
      path_(path),
      name_(name.empty() ? path : name),
      line_break_(line_break_of(path)),
      names_(columns),
      time_form_(time) {
  lines_.set_line_break(line_break_);
}

// Reads `length` bytes from `offset` with the column indexes already found. `header` must have
// read its header line before, or this reader would take the first line of its range for one.
// `lines_before` is the number of lines ahead of the range.
PositionCsvReader::PositionCsvReader(const PositionCsvReader& header, std::int64_t offset,
                                     std::int64_t length, long lines_before)
    : lines_(header.path_, offset, length, kMaxPositionLine, LineReader::Buffer::kFixed),
      path_(header.path_),
      name_(header.name_),
      line_break_(header.line_break_),
      names_(header.names_),
      time_form_(header.time_form_),
      header_read_(header.header_read_),
      needed_(header.needed_),
      lines_before_(lines_before) {
  lines_.set_line_break(line_break_);
  std::copy(std::begin(header.index_), std::end(header.index_), std::begin(index_));
}

std::string PositionCsvReader::too_long() const {
  return "a line longer than " + std::to_string(kMaxPositionLine) + " bytes: not a positions CSV";
}

// Returns kMalformed so that a caller can report and return in one statement. The line number is
// fixed here; one is added for a line that was too long to be delivered.
PositionCsvReader::Status PositionCsvReader::fail(const std::string& reason) {
  fault_line_ = lines_.line_number() + (lines_.too_long() ? 1 : 0);
  reason_ = reason;
  return Status::kMalformed;
}

std::string PositionCsvReader::message() const {
  return name_ + ":" + std::to_string(lines_before_ + fault_line_) + ": " + reason_;
}

// Blanks around a field are dropped and those inside quotes are kept. A quoted field must close on
// its own line, since only one line is seen here. The line "a ""b""", 7 gives the fields a "b" and
// 7.
bool PositionCsvReader::split(const char* begin, const char* end) {
  if (begin != end && end[-1] == '\r') --end;
  fields_.clear();
  const char* p = begin;
  for (;;) {
    p = text_scan::skip_blanks(p, end);
    std::string field;
    if (p < end && *p == '"') {
      for (++p;; ++p) {
        if (p == end) {
          fail("a quoted field is not closed");
          return false;
        }
        if (*p == '"') {
          // A doubled quote stands for one quote character; a single one closes the field.
          if (p + 1 < end && p[1] == '"') {
            field += '"';
            ++p;
            continue;
          }
          ++p;
          break;
        }
        field += *p;
      }
      p = text_scan::skip_blanks(p, end);
      if (p < end && *p != ',') {
        fail("text after a quoted field");
        return false;
      }
    } else {
      const char* start = p;
      while (p < end && *p != ',') ++p;
      field = std::string(trimmed(std::string_view(start, p - start)));
    }
    fields_.push_back(std::move(field));
    // Tested before the comma is skipped, so a comma at the end of the line yields one more, empty
    // field: "1,2," has three.
    if (p == end) return true;
    ++p;  // the comma
  }
}

bool PositionCsvReader::read_header() {
  if (header_read_) return true;
  const char* begin;
  const char* end;
  bool first = true;
  do {
    if (!lines_.next_line(&begin, &end)) {
      fail(lines_.failed() ? "read error" : lines_.too_long() ? too_long() : "no header line");
      return false;
    }
    // A UTF-8 byte order mark can stand only at the start of the file. Left in place, it would
    // become part of the first column's name, which then would not match.
    if (first && end - begin >= 3 && std::string_view(begin, 3) == "\xEF\xBB\xBF") begin += 3;
    first = false;
  } while (text_scan::skip_blanks(begin, end) == end);
  // A GIS file (XML, JSON or binary) read as text.
  const char* text = text_scan::skip_blanks(begin, end);
  if (*text == '<' || *text == '{' || *text == '[' || std::find(begin, end, '\0') != end) {
    fail(
        "expected a CSV file with a header line (a GPX, GeoJSON or GeoPackage file of points "
        "needs a build with GDAL and a name that tells its format)");
    return false;
  }
  if (!split(begin, end)) return false;
  const std::string* wanted[5] = {&names_.object, &names_.time, &names_.x, &names_.y,
                                  &names_.weight};
  for (int k = 0; k < 5; ++k) {
    // A column without a name keeps its negative index. next() tests only the weight's index for
    // that, so the other four names must not be empty.
    if (wanted[k]->empty()) continue;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i] == *wanted[k]) index_[k] = static_cast<int>(i);
    }
    int named = 0;
    for (const std::string& field : fields_) named += field == *wanted[k];
    // The search above keeps the last match, so a name found more than once is refused rather than
    // settled by position.
    if (named > 1) {
      fail("the header names the column '" + *wanted[k] + "' " + std::to_string(named) +
           " times: which one to read is not clear");
      return false;
    }
    if (index_[k] < 0) {
      std::string columns;
      for (const std::string& name : fields_) columns += (columns.empty() ? "" : ", ") + name;
      fail("no column '" + *wanted[k] + "' in the header; its columns: " + columns);
      return false;
    }
    // The shortest line that still holds every wanted column: with indexes 0, 3, 5 and 6 a line
    // needs 7 fields. Longer lines are accepted.
    needed_ = std::max(needed_, index_[k] + 1);
  }
  header_read_ = true;
  return true;
}

// Reads the header on the first call if that has not been done, and skips blank lines. After
// kMalformed the record may be partly filled.
PositionCsvReader::Status PositionCsvReader::next(PositionRecord* record) {
  if (!header_read_ && !read_header()) return Status::kMalformed;
  const char* begin;
  const char* end;
  do {
    if (!lines_.next_line(&begin, &end)) {
      // next_line returns false for an error, an overlong line and the end alike; only the last is
      // a normal finish.
      return lines_.failed()     ? fail("read error")
             : lines_.too_long() ? fail(too_long())
                                 : Status::kEnd;
    }
  } while (text_scan::skip_blanks(begin, end) == end);
  if (!split(begin, end)) return Status::kMalformed;
  // Must come before the fields are indexed, as a short line would lead past the end of the
  // vector.
  if (static_cast<int>(fields_.size()) < needed_) {
    return fail("expected at least " + std::to_string(needed_) + " fields, got " +
                std::to_string(fields_.size()));
  }
  const std::string& object = fields_[index_[0]];
  if (object.empty()) return fail("the object id (column '" + names_.object + "') is empty");
  record->object = object;
  const std::string& time = fields_[index_[1]];
  if (time_form_ == TimeForm::kInteger) {
    if (!parse_count(time, &record->time)) {
      return fail("the time '" + time +
                  "' is not an integer from 0 to 2147483647 (for ISO-8601 or epoch times give "
                  "--bucket SECONDS)");
    }
  } else if (!parse_instant(time, &record->time)) {
    return fail("the time '" + time + "' is neither epoch seconds nor an ISO-8601 date-time");
  }
  if (!parse_coordinate(fields_[index_[2]], &record->x, &record->source_x) ||
      !parse_coordinate(fields_[index_[3]], &record->y, &record->source_y)) {
    return fail("a coordinate is not a finite number: '" + fields_[index_[2]] + "', '" +
                fields_[index_[3]] + "'");
  }
  // Without a weight column each record counts once.
  record->weight = 1;
  if (index_[4] >= 0) {
    long long weight;
    if (!parse_count(fields_[index_[4]], &weight)) {
      return fail("the weight '" + fields_[index_[4]] + "' is not an integer from 0 to 2147483647");
    }
    record->weight = static_cast<int>(weight);
  }
  return Status::kRecord;
}

}  // namespace stsketch
