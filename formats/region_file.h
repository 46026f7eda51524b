#pragma once

// The region file: the text format of every rectangle data set.
//
// One region per line, fields separated by blanks:
//
//   field            | form            | meaning
//   -----------------+-----------------+---------------------------------------
//   id               | decimal integer | region id; written files number 0, 1, ...
//   lo_0 hi_0        | "%f" (6 places) | lower and upper bound of dimension 0
//   ...              |                 |
//   lo_d-1 hi_d-1    | "%f"            | lower and upper bound of dimension d-1
//
// Bounds are single-precision values in memory. Two writers' spacings exist:
// the generator's ("%d " then "%f " per bound, so a blank precedes the line
// break) and the compact one ("%d" then " %f" per bound). Readers accept any
// run of blanks between fields, blank lines anywhere and a missing final line
// break, so every writer's output is accepted by every reader.

#include <cstdio>
#include <string>
#include <vector>

#include "base/line_reader.h"

namespace stsketch {

// Reads region files record by record. Each non-blank line must hold exactly
// an id and 2 * dims bounds.
class RegionFileReader {
 public:
  enum class Status {
    kRecord,         // a record was read
    kEnd,            // the end of the file: no more records
    kMalformed,      // a line that is not a record (message() says why)
    kOutOfSequence,  // the id differs from the record's position (sequence required)
  };

  // `dims`: dimensions per record. With `ids_in_sequence`, the id of the k-th
  // record (from 0) must equal k.
  RegionFileReader(const std::string& path, int dims, bool ids_in_sequence);

  bool is_open() const { return lines_.is_open(); }

  // Reads the next record: the id into *id, 2 * dims bounds into bounds.
  // After kMalformed or kOutOfSequence the reader is not to be used further.
  Status next(int* id, float* bounds);

  // "path:line: reason" for the last failed read.
  const std::string& message() const { return message_; }

  const std::string& path() const { return path_; }

  // The number of records read so far.
  int records_read() const { return records_; }

  // The 1-based line of the record last read or rejected.
  long line_number() const { return lines_.line_number(); }

 private:
  Status fail(Status status, const std::string& reason);

  LineReader lines_;
  std::string path_;
  int dims_;
  bool ids_in_sequence_;
  int records_ = 0;
  std::string message_;
};

// The spacing of a region file writer (see the table at the top).
enum class RegionSpacing {
  kTrailingBlank,  // "%d " then "%f " per bound: the synthetic generator's lines
  kLeadingBlank,   // "%d" then " %f" per bound: normalisation's and sampling's lines
};

// Writes region files through a large buffer. Owns its FILE.
class RegionFileWriter {
 public:
  // Creates (or replaces) `path`; is_open() tells whether that worked. A
  // write that fails (a full disk, the file-size limit) throws (stsketch::Error) at
  // once through fail_writing (base/atomic_output.h), naming the file.
  RegionFileWriter(const std::string& path, RegionSpacing spacing);
  // Closes the file unless close() did; see close() for a failed write.
  ~RegionFileWriter();
  RegionFileWriter(const RegionFileWriter&) = delete;
  RegionFileWriter& operator=(const RegionFileWriter&) = delete;

  bool is_open() const { return file_ != nullptr; }

  // Appends one line: id and 2 * dims bounds.
  void write(int id, const float* bounds, int dims);

  // Flushes and closes the file; false when a write failed.
  bool close();

 private:
  void flush_buffer();

  std::FILE* file_;
  std::string path_;
  RegionSpacing spacing_;
  std::vector<char> buffer_;
  bool failed_ = false;
};

}  // namespace stsketch
