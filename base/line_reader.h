#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace stsketch {

// Reads a text file line by line, or block of lines by block of lines,
// through one buffer. A line is handed out without its '\n'; the last line of
// a file need not end with one (terminated() tells).
//
// Two kinds of buffer: a growing one (the default) takes lines and blocks of
// any length; a fixed one, for readers that must bound their memory (the
// sort's merge reads many runs at once), refuses a line longer than itself
// (too_long()).
//
// It reads a whole file, or only the byte range [offset, offset + length) of
// one (a rank's part of a shared input): the range's first line starts at
// `offset`, its last ends at the range's end, with or without '\n'.
//
// Owns its FILE. Not copyable.
class LineReader {
 public:
  enum class Buffer { kGrowing, kFixed };

  // Opens `path` for reading; is_open() tells whether that worked. `chunk` is
  // the size of the buffer and of each read (at least 1).
  explicit LineReader(const std::string& path, std::size_t chunk = std::size_t{1} << 20,
                      Buffer buffer = Buffer::kGrowing);
  // Opens `path` and reads only its bytes [offset, offset + length) (none
  // when length <= 0); is_open() is false also when offset cannot be reached.
  // A file that ends before the range does is a read error (failed()).
  LineReader(const std::string& path, std::int64_t offset, std::int64_t length,
             std::size_t chunk = std::size_t{1} << 20, Buffer buffer = Buffer::kGrowing);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool is_open() const { return file_ != nullptr; }

  // Sets [*begin, *end) to the next line and returns true, or returns false at
  // the end of the file (also after a read error: failed()) and when the next
  // line does not fit a fixed buffer (too_long()). The line stays valid until
  // the next call.
  bool next_line(const char** begin, const char** end);

  // Sets [*begin, *end) to the next whole lines, '\n' included, up to and
  // including the `count`-th that holds more than blanks (text_scan.h), or up
  // to the end of the file; *counted is the number of such lines in it.
  // Returns false when the rest of the file holds no such line (it is then
  // consumed). Valid until the next call. REQUIRES: a growing buffer.
  bool next_lines(std::size_t count, const char** begin, const char** end, std::size_t* counted);

  // The 1-based number of the line last handed out (0 before the first; for a
  // block, its last line), counted from the start of the range read.
  long line_number() const { return line_number_; }

  // Whether the line last handed out ended with '\n'.
  bool terminated() const { return terminated_; }

  // The file offset just after the last line or block handed out ('\n'
  // included); the start of the range before the first.
  std::int64_t offset() const { return position_ - static_cast<std::int64_t>(end_ - begin_); }

  // True when a read error (not the end of the file) stopped the reader.
  bool failed() const { return failed_; }

  // True when a line did not fit the fixed buffer.
  bool too_long() const { return too_long_; }

  // Makes `c` end a line for next_line() instead of '\n' (a file of old
  // Macintosh line breaks, '\r'). Before the first read.
  void set_line_break(char c) { line_break_ = c; }

 private:
  // Moves the unread bytes to the front and reads more behind them; false at
  // the end of the file, on a read error, or when a fixed buffer is full.
  bool refill();

  std::FILE* file_ = nullptr;
  std::size_t chunk_;
  Buffer kind_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;      // start of the unread bytes in buffer_
  std::size_t end_ = 0;        // end of the valid bytes in buffer_
  std::int64_t position_ = 0;  // file offset of buffer_[end_]
  std::int64_t left_ = -1;     // bytes of the range not read yet; -1: up to the end
  bool at_eof_ = false;
  bool failed_ = false;
  bool too_long_ = false;
  bool terminated_ = false;
  long line_number_ = 0;
  char line_break_ = '\n';
};

}  // namespace stsketch
