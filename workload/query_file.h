#pragma once

// The query file: text, one query per line in generation order.
//
//   field | form | meaning
//   ------+------+------------------------------------------------------------
//   1     | "%f" | x-low of the query square
//   2     | "%f" | x-high
//   3     | "%f" | y-low
//   4     | "%f" | y-high
//   5     | "%f" | first timestamp of the interval (included)
//   6     | "%f" | last timestamp of the interval (included)
//   7     | "%d" | exact answer: distinct airplanes seen in the square during
//         |      | the interval
//
// Fields are separated by one blank and the line ends in '\n', e.g.
// "6048.653320 7548.653320 6251.960938 7751.960938 12.000000 21.000000 345".
// The reader accepts any run of blanks between fields and blank lines; it
// refuses a bound that is NaN or infinite, a low bound above its high bound
// (x, y or the interval) and a negative answer.

#include <cstdio>
#include <string>

#include "base/line_reader.h"

namespace stsketch {

// One query of the workload.
struct Query {
  float rect[4];  // x-low, x-high, y-low, y-high
  float first;    // first timestamp
  float last;     // last timestamp
  int answer;     // distinct airplanes, counted exactly
};

// Writes a query file. Owns its FILE.
class QueryFileWriter {
 public:
  // Creates (or replaces) `path`; is_open() tells whether that worked.
  explicit QueryFileWriter(const std::string& path);
  // Closes the file unless close() did; see close() for a failed write.
  ~QueryFileWriter();
  QueryFileWriter(const QueryFileWriter&) = delete;
  QueryFileWriter& operator=(const QueryFileWriter&) = delete;

  bool is_open() const { return file_ != nullptr; }

  void write(const Query& query);

  // Flushes and closes the file; false when a write failed.
  bool close();

 private:
  std::FILE* file_;
  std::string path_;
};

// Reads a query file line by line.
class QueryFileReader {
 public:
  enum class Status { kQuery, kEnd, kMalformed };

  explicit QueryFileReader(const std::string& path);

  bool is_open() const { return lines_.is_open(); }

  // Reads the next query. After kMalformed the reader is not to be used further.
  Status next(Query* query);

  // "path:line: reason" after kMalformed.
  const std::string& message() const { return message_; }

 private:
  LineReader lines_;
  std::string path_;
  std::string message_;
};

}  // namespace stsketch
