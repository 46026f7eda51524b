#pragma once

// The position stream and the sorted position stream: text, one record per
// line, written with "%d %d %d %d\n".
//
//   field | meaning
//   ------+---------------------------------------------------------------
//   1     | timestamp, 1 to T
//   2     | region id the airplane is in (-1 when the tree answered none)
//   3     | airplane id, 0 to N - 1
//   4     | the airplane's weight
//
// The generator writes lines in timestamp, then airplane order; the sorted
// stream is ordered by timestamp, then region id. Readers accept any run of
// blanks between fields, blank lines and a missing final line break.

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/line_reader.h"

namespace stsketch {

// One line of the position stream: four 32-bit signed integers in line order.
struct StreamRecord {
  int timestamp;
  int region;
  int airplane;
  int weight;
};

// The longest line "%d %d %d %d\n" can produce: four 11-character integers,
// three blanks and the line break.
inline constexpr int kMaxStreamLine = 4 * 11 + 3 + 1;

// Formats `record` as "%d %d %d %d\n" at out (room for kMaxStreamLine chars)
// and returns the position after the line break.
char* format_stream_line(char* out, const StreamRecord& record);

// Parses [begin, end), a line without its '\n', as four integers. Returns
// false when the line does not hold exactly four integers.
bool parse_stream_line(const char* begin, const char* end, StreamRecord* record);

// The longest line parse_written_stream_line reads: four integers of a sign
// and nine digits, three blanks and the line break.
inline constexpr long kWrittenLineReach = 4 * 10 + 3 + 1;

namespace written_line {

// One field of a written line at s: an optional '-', one to nine digits, then
// `stop`. Moves s past `stop`; false (s anywhere) for anything else.
// REQUIRES: 11 bytes readable from s.
inline bool field(const char*& s, char stop, int* value) {
  if constexpr (std::endian::native == std::endian::little) {
    // One to seven digits read as one word: the bytes below ten after '0' is
    // taken away are digits, and the word's digits (shifted up, so that the
    // places before them hold zeros) are summed in three multiplications.
    std::uint64_t word;
    std::memcpy(&word, s, sizeof word);
    const std::uint64_t less = word - 0x3030303030303030u;
    const std::uint64_t other = ((less + 0x7676767676767676u) | less | word) & 0x8080808080808080u;
    const int digits = other == 0 ? 8 : std::countr_zero(other) / 8;
    if (digits > 0 && digits < 8) {
      if (s[digits] != stop) return false;
      std::uint64_t v = (less << (8 * (8 - digits))) & 0x0F0F0F0F0F0F0F0Fu;
      v = (v * 2561) >> 8;
      v = ((v & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
      v = ((v & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32;
      *value = static_cast<int>(v);
      s += digits + 1;
      return true;
    }
  }
  const bool negative = *s == '-';
  s += negative;
  const char* const digits = s;
  int v = 0;
  while (static_cast<unsigned char>(*s - '0') < 10 && s - digits < 9) {
    v = 10 * v + (*s - '0');
    ++s;
  }
  if (s == digits || *s != stop) return false;
  *value = negative ? -v : v;
  ++s;
  return true;
}

}  // namespace written_line

// Parses the line at *p as format_stream_line writes it (four integers of one
// to nine digits, each with an optional '-', one blank between them, '\n' at
// the end) and moves *p past its line break: the readers' quick way through
// the lines this system writes. REQUIRES: kWrittenLineReach bytes readable
// from *p. False, with *p left, for any other line; the line it accepts
// parse_stream_line accepts with the same values.
inline bool parse_written_stream_line(const char** p, StreamRecord* record) {
  const char* s = *p;
  if (!written_line::field(s, ' ', &record->timestamp) ||
      !written_line::field(s, ' ', &record->region) ||
      !written_line::field(s, ' ', &record->airplane) ||
      !written_line::field(s, '\n', &record->weight)) {
    return false;
  }
  *p = s;
  return true;
}

// The key of a written line as its bytes: "T R " (timestamp, blank, region,
// blank). The lines of a sorted stream come in runs of one key, and a line
// that begins with a key's bytes has that key's timestamp and region, so
// that a reader parses its last two fields alone (match, then
// parse_written_stream_line's rule for those two). Keys of more than 16 bytes
// are not kept: no line matches them.
class WrittenStreamKey {
 public:
  // Keeps the key of the line at `line`, which parse_written_stream_line
  // accepted as `record`.
  void take(const char* line, const StreamRecord& record) {
    const char* s = line;
    while (*s != ' ') ++s;
    ++s;
    while (*s != ' ') ++s;
    length_ = static_cast<int>(s + 1 - line);
    if (length_ > 16) {
      length_ = 0;
      return;
    }
    timestamp_ = record.timestamp;
    region_ = record.region;
    unsigned char bytes[16] = {};
    unsigned char mask[16] = {};
    std::memcpy(bytes, line, static_cast<std::size_t>(length_));
    std::memset(mask, 0xFF, static_cast<std::size_t>(length_));
    std::memcpy(key_, bytes, sizeof key_);
    std::memcpy(mask_, mask, sizeof mask_);
  }

  // Reads the line at *p (kWrittenLineReach bytes readable) when it begins
  // with the key and its last two fields are written as
  // parse_written_stream_line reads them: *record holds it and *p is past
  // its line break. Otherwise false, with *p and *record left.
  bool read(const char** p, StreamRecord* record) const {
    std::uint64_t head[2];
    std::memcpy(head, *p, sizeof head);
    if (length_ == 0 || ((head[0] ^ key_[0]) & mask_[0]) != 0 ||
        ((head[1] ^ key_[1]) & mask_[1]) != 0) {
      return false;
    }
    const char* s = *p + length_;
    int airplane;
    int weight;
    if (!written_line::field(s, ' ', &airplane) || !written_line::field(s, '\n', &weight)) {
      return false;
    }
    *record = {timestamp_, region_, airplane, weight};
    *p = s;
    return true;
  }

 private:
  int length_ = 0;  // 0: no key kept
  int timestamp_ = 0;
  int region_ = 0;
  std::uint64_t key_[2] = {};   // the key's bytes, then zeros
  std::uint64_t mask_[2] = {};  // 0xFF over the key's bytes
};

// Parses the lines of [begin, end) (each ended by '\n', the last one possibly
// not) and appends their records to *records; blank lines carry no record.
// Returns -1 when every line is a record or blank, and then sets *lines (when
// given) to the number of lines; otherwise the 0-based index of the first
// line that is neither (the records before it are appended).
long parse_stream_lines(const char* begin, const char* end, std::vector<StreamRecord>* records,
                        long* lines = nullptr);

// Reads the first two fields, timestamp and region, of a line as
// format_stream_line writes it ([begin, end) without its '\n'). False when
// the line does not start with two integers separated by one blank.
bool parse_stream_key(const char* begin, const char* end, int* timestamp, int* region);

// The readers' message for line `line` (1-based) of `path` that is not a
// record: "path:line: expected four integers (...)", without a line break.
std::string malformed_stream_line_message(const std::string& path, long line);

// Reads a stream file record by record.
class StreamReader {
 public:
  enum class Status { kRecord, kEnd, kMalformed };

  explicit StreamReader(const std::string& path);

  bool is_open() const { return lines_.is_open(); }

  // Reads the next record. After kMalformed the reader is not to be used further.
  Status next(StreamRecord* record);

  // "path:line: reason" for the last failed read.
  const std::string& message() const { return message_; }

  // The 1-based line of the record last read or rejected.
  long line_number() const { return lines_.line_number(); }

 private:
  LineReader lines_;
  std::string path_;
  std::string message_;
};

// Writes stream records through a large buffer. Owns its FILE.
class StreamWriter {
 public:
  // Creates (or replaces) `path`; is_open() tells whether that worked.
  explicit StreamWriter(const std::string& path);
  // Writes into the existing file `path` from byte `offset` on, leaving the
  // rest of it as it is: one writer's part of a file that several fill.
  StreamWriter(const std::string& path, std::int64_t offset);
  ~StreamWriter();
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  bool is_open() const { return file_ != nullptr; }

  void write(const StreamRecord& record) {
    if (used_ + kMaxStreamLine > buffer_.size()) flush_buffer();
    used_ = format_stream_line(buffer_.data() + used_, record) - buffer_.data();
  }

  // Appends bytes already in the line format (lines formatted elsewhere).
  void write_formatted(const char* data, std::size_t size);

  // Flushes and closes the file; false when a write failed.
  bool close();

  // Whether a write failed so far (the writer then writes no more), and the
  // errno of that failure. The path the writer was opened with.
  bool failed() const { return failed_; }
  int error_number() const { return error_number_; }
  const std::string& path() const { return path_; }

 private:
  void flush_buffer();
  void note_failure();

  std::FILE* file_;
  std::string path_;
  int error_number_ = 0;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  bool failed_ = false;
};

}  // namespace stsketch
