/*
 * Turns stream records into text lines and back, and reads and writes files of them. A block in
 * memory is parsed by the quick inline reader where it applies and otherwise by the general line
 * parser, which StreamReader uses for its lines. StreamWriter gathers lines in one buffer and
 * hands it to the file when the next piece might not fit. Its first write failure is kept, later
 * output is dropped, and close reports the outcome.
 */
#include "formats/stream_file.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/text_scan.h"

namespace stsketch {

namespace {
constexpr std::size_t kBufferSize = 1 << 20;
}  // namespace

// The error codes of to_chars go unread because kMaxStreamLine characters hold even four times
// -2147483648 with the blanks and the line break.
char* format_stream_line(char* out, const StreamRecord& record) {
  char* const limit = out + kMaxStreamLine;
  out = std::to_chars(out, limit, record.timestamp).ptr;
  *out++ = ' ';
  out = std::to_chars(out, limit, record.region).ptr;
  *out++ = ' ';
  out = std::to_chars(out, limit, record.airplane).ptr;
  *out++ = ' ';
  out = std::to_chars(out, limit, record.weight).ptr;
  *out++ = '\n';
  return out;
}

// Fields are stored as they are parsed, so *record may be partly overwritten when this returns
// false.
bool parse_stream_line(const char* begin, const char* end, StreamRecord* record) {
  using namespace text_scan;
  int* const fields[4] = {&record->timestamp, &record->region, &record->airplane, &record->weight};
  const char* p = begin;
  for (int* field : fields) {
    p = skip_blanks(p, end);
    if (p == end) return false;
    p = parse_int(p, end, field);
    if (p == nullptr) return false;
  }
  return skip_blanks(p, end) == end;
}

long parse_stream_lines(const char* begin, const char* end, std::vector<StreamRecord>* records,
                        long* lines) {
  const char* line = begin;
  long index = 0;
  for (; line < end; ++index) {
    StreamRecord record;
    // The quick parser reads ahead without knowing `end`, so it is tried only while 44 bytes
    // remain. A refusal leaves `line` in place for the general parser.
    if (end - line >= kWrittenLineReach && parse_written_stream_line(&line, &record)) {
      records->push_back(record);
      continue;
    }
    const void* newline = std::memchr(line, '\n', end - line);
    const char* stop = newline != nullptr ? static_cast<const char*>(newline) : end;
    if (parse_stream_line(line, stop, &record)) {
      records->push_back(record);
    } else if (text_scan::skip_blanks(line, stop) != stop) {
      return index;
    }
    // A last line without its break is counted here; a text ending in '\n' leaves by the loop
    // condition instead. Both "1 2 3 4" and "1 2 3 4\n" thus count 1.
    if (stop == end) {
      ++index;
      break;
    }
    line = stop + 1;
  }
  if (lines != nullptr) *lines = index;
  return -1;
}

// What follows the region is not looked at.
bool parse_stream_key(const char* begin, const char* end, int* timestamp, int* region) {
  const auto first = std::from_chars(begin, end, *timestamp);
  if (first.ec != std::errc() || first.ptr == end || *first.ptr != ' ') return false;
  return std::from_chars(first.ptr + 1, end, *region).ec == std::errc();
}

std::string malformed_stream_line_message(const std::string& path, long line) {
  return path + ":" + std::to_string(line) +
         ": expected four integers (timestamp, region, airplane, weight)";
}

StreamReader::StreamReader(const std::string& path) : lines_(path), path_(path) {}

StreamReader::Status StreamReader::next(StreamRecord* record) {
  const char* begin;
  const char* end;
  for (;;) {
    if (!lines_.next_line(&begin, &end)) {
      if (lines_.failed()) {
        message_ = path_ + ":" + std::to_string(lines_.line_number() + 1) + ": read error";
        return Status::kMalformed;
      }
      return Status::kEnd;
    }
    if (parse_stream_line(begin, end, record)) return Status::kRecord;
    if (text_scan::skip_blanks(begin, end) != end) break;  // blank lines carry no record
  }
  message_ = malformed_stream_line_message(path_, lines_.line_number());
  return Status::kMalformed;
}

StreamWriter::StreamWriter(const std::string& path)
    : file_(std::fopen(path.c_str(), "wb")), path_(path), buffer_(kBufferSize) {}

StreamWriter::StreamWriter(const std::string& path, std::int64_t offset)
    : file_(std::fopen(path.c_str(), "r+b")), path_(path), buffer_(kBufferSize) {
  // A failed seek closes the file, so that is_open() is false and nothing lands at the wrong
  // offset.
  if (file_ != nullptr && fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

StreamWriter::~StreamWriter() { close(); }

void StreamWriter::write_formatted(const char* data, std::size_t size) {
  // Flushing first keeps the bytes in order, also when a block larger than the buffer then goes
  // straight to the file.
  if (used_ + size > buffer_.size()) flush_buffer();
  if (size > buffer_.size()) {
    if (file_ != nullptr && !failed_ && std::fwrite(data, 1, size, file_) != size) note_failure();
    return;
  }
  std::memcpy(buffer_.data() + used_, data, size);
  used_ += size;
}

void StreamWriter::flush_buffer() {
  if (file_ != nullptr && used_ > 0 && !failed_ &&
      std::fwrite(buffer_.data(), 1, used_, file_) != used_) {
    note_failure();
  }
  used_ = 0;
}

void StreamWriter::note_failure() {
  failed_ = true;
  // Callers come here right after the failing call, before another can change errno.
  error_number_ = errno;
}

bool StreamWriter::close() {
  if (file_ == nullptr) return !failed_;
  flush_buffer();
  if (std::fclose(file_) != 0 && !failed_) note_failure();
  file_ = nullptr;
  return !failed_;
}

}  // namespace stsketch
