#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace stsketch {

// Reads a text file line by line through a large buffer. A line is handed out
// without its '\n'; the last line of a file need not end with one.
//
// Owns its FILE. Not copyable.
class LineReader {
 public:
  // Opens `path` for reading; is_open() tells whether that worked.
  explicit LineReader(const std::string& path);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool is_open() const { return file_ != nullptr; }

  // Sets [*begin, *end) to the next line and returns true, or returns false at
  // the end of the file. The line stays valid until the next call.
  bool next_line(const char** begin, const char** end);

  // The 1-based number of the line last handed out (0 before the first).
  long line_number() const { return line_number_; }

  // True when a read error (not the end of the file) stopped the reader.
  bool failed() const { return failed_; }

 private:
  bool refill();

  std::FILE* file_ = nullptr;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // start of the unread bytes in buffer_
  std::size_t end_ = 0;    // end of the valid bytes in buffer_
  bool at_eof_ = false;
  bool failed_ = false;
  long line_number_ = 0;
};

}  // namespace stsketch
