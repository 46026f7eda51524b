/*
 * Turns four-integer stream records into text lines and back, with buffered file output and
 * line-by-line input. The reader passes each line to the parser, skips blank lines and reports bad
 * ones with path and line number. The writer gathers formatted bytes in memory and remembers any
 * write failure until close reports it.
 */
#include "datagen/stream_file.h"

#include <charconv>
#include <cstring>

#include "datagen/text_scan.h"

namespace {
constexpr std::size_t kBufferSize = 1 << 20;
}  // namespace

// The caller provides kMaxStreamLine bytes at out. No terminating null is written; the returned
// pointer marks the end of the line.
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

// Fields are stored as they are parsed, so a line such as "1 2 3" fails with three members of the
// record already overwritten.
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
  // Anything but blanks after the fourth integer, such as a fifth number, rejects the line.
  return skip_blanks(p, end) == end;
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
  message_ = path_ + ":" + std::to_string(lines_.line_number()) +
             ": expected four integers (timestamp, region, airplane, weight)";
  return Status::kMalformed;
}

StreamWriter::StreamWriter(const std::string& path)
    : file_(std::fopen(path.c_str(), "wb")), buffer_(kBufferSize) {}

StreamWriter::~StreamWriter() { close(); }

void StreamWriter::write_formatted(const char* data, std::size_t size) {
  // Flushing first keeps the byte order: data larger than the whole buffer goes straight to the
  // file, after what was buffered earlier.
  if (used_ + size > buffer_.size()) flush_buffer();
  if (size > buffer_.size()) {
    if (file_ != nullptr && std::fwrite(data, 1, size, file_) != size) failed_ = true;
    return;
  }
  std::memcpy(buffer_.data() + used_, data, size);
  used_ += size;
}

void StreamWriter::flush_buffer() {
  if (file_ != nullptr && used_ > 0 && std::fwrite(buffer_.data(), 1, used_, file_) != used_) {
    failed_ = true;
  }
  used_ = 0;
}

bool StreamWriter::close() {
  // After the first close this returns the remembered result, so the destructor may call it again.
  if (file_ == nullptr) return !failed_;
  flush_buffer();
  if (std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  return !failed_;
}
