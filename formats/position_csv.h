#pragma once

// The positions file: observed positions of moving objects in the source
// coordinates of a region file (before the universe mapping), as CSV.
//
//   line / field | form
//   -------------+------------------------------------------------------------
//   header       | the column names, the first non-blank line
//   object id    | text: an integer from 0 to 2^31 - 1 is kept as it is,
//                | anything else is a name
//   time         | an integer from 0 to 2^31 - 1 (kept as it is), or, read as
//                | instants: epoch seconds ("1700000000", "-5.25") or
//                | ISO-8601 ("2024-03-01", "2024-03-01T12:30", "2024-03-01
//                | 12:30:05.5Z", "...+02:00"; no zone: UTC)
//   x, y         | decimal numbers, taken in single precision
//   weight       | optional column: an integer from 0 to 2^31 - 1 (else 1)
//
// Fields are separated by commas; a field may be quoted ("a, b", with ""
// for a quote inside) and may be surrounded by blanks. Columns come in any
// order, other columns are ignored, blank lines carry no record, a '\r'
// before the line break is dropped. A UTF-8 byte order mark before the
// header is dropped; a file whose first line break is a lone '\r' has '\r'
// line breaks. The header must not name a column that is read twice. A line
// is at most kMaxPositionLine bytes long.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/line_reader.h"

namespace stsketch {

inline constexpr std::size_t kMaxPositionLine = std::size_t{1} << 20;

// The names of the columns to read; an empty weight name: no weight column.
struct PositionColumns {
  std::string object = "id";
  std::string time = "t";
  std::string x = "x";
  std::string y = "y";
  std::string weight;
};

// Parses "a,b,c,d" into the first four names. False unless there are four
// non-empty names.
bool parse_position_columns(std::string_view text, PositionColumns* columns);

// The first name that two of the columns share (the weight's included), or
// empty when each has its own.
std::string duplicate_position_column(const PositionColumns& columns);

// How the time column is read.
enum class TimeForm {
  kInteger,  // an integer from 0 to 2^31 - 1
  kInstant,  // epoch seconds or ISO-8601, as whole seconds (rounded down)
};

struct PositionRecord {
  std::string object;  // the object id's text
  long long time;      // the integer, or the instant in seconds since 1970-01-01 UTC
  float x;
  float y;
  int weight;
  double source_x;  // x and y in double precision, for a CRS transformation
  double source_y;
};

// Reads `text` as an instant (see the table) in whole seconds since
// 1970-01-01T00:00:00Z, rounded down. False when it is neither form or out
// of range (years 1 to 9999).
bool parse_instant(std::string_view text, long long* seconds);

// Whether `text` is an object id kept as it is: an integer from 0 to
// 2^31 - 1 (no sign, no blanks); its value goes to *value.
bool parse_object_index(std::string_view text, int* value);

// Reads a positions file record by record, or only the records of a part of
// it (a byte range of whole lines after the header: a rank's share of a
// distributed run), numbering lines as the whole file does.
class PositionCsvReader {
 public:
  enum class Status { kRecord, kEnd, kMalformed };

  // `name` stands for the file in messages (empty: `path`), for a copy of a
  // pipe's bytes read in its place.
  PositionCsvReader(const std::string& path, const PositionColumns& columns, TimeForm time,
                    const std::string& name = "");
  // Reads the records of the bytes [offset, offset + length) of the file that
  // `header` reads, with the columns its header names; line numbers count
  // `lines_before` lines of the file before the range. REQUIRES: header's
  // read_header() succeeded; the range starts at a line's start after it.
  PositionCsvReader(const PositionCsvReader& header, std::int64_t offset, std::int64_t length,
                    long lines_before);

  bool is_open() const { return lines_.is_open(); }

  // Reads the header now (next() does so on its first call); false on a
  // malformed or missing header (see message()).
  bool read_header();

  // Reads the next record (the header first, on the first call). After
  // kMalformed the reader is not to be used further.
  Status next(PositionRecord* record);

  // "path:line: reason" for the last failed read.
  std::string message() const;

  // The 1-based line of the file of the record last read or rejected (of the
  // header after read_header()).
  long line_number() const { return lines_before_ + lines_.line_number(); }

  // The file offset just after the last line read.
  std::int64_t offset() const { return lines_.offset(); }

  // Sets the count of the file's lines before the range read, for a reader
  // of a part that learns it only after reading the part: message() and
  // line_number() count from it.
  void set_lines_before(long lines) { lines_before_ = lines; }

 private:
  Status fail(const std::string& reason);
  std::string too_long() const;
  // Splits the current line into fields_; false (with the reason) when a
  // quoted field is not closed.
  bool split(const char* begin, const char* end);

  LineReader lines_;
  std::string path_;
  std::string name_;
  char line_break_ = '\n';
  PositionColumns names_;
  TimeForm time_form_;
  bool header_read_ = false;
  int index_[5] = {-1, -1, -1, -1, -1};  // object, time, x, y, weight
  int needed_ = 0;                       // fields a record must have at least
  long lines_before_ = 0;
  std::vector<std::string> fields_;
  long fault_line_ = 0;  // of the range read, for message()
  std::string reason_;
};

}  // namespace stsketch
