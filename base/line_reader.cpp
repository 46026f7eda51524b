#include "base/line_reader.h"

#include <cstring>

namespace stsketch {

namespace {
constexpr std::size_t kChunk = 1 << 20;
}  // namespace

LineReader::LineReader(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {
  if (file_ != nullptr) buffer_.resize(kChunk);
}

LineReader::~LineReader() {
  if (file_ != nullptr) std::fclose(file_);
}

bool LineReader::refill() {
  if (at_eof_) return false;
  // Keep the partial line at the front, and make room for at least a chunk.
  const std::size_t pending = end_ - begin_;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, pending);
    begin_ = 0;
    end_ = pending;
  }
  if (buffer_.size() - end_ < kChunk) buffer_.resize(end_ + kChunk);
  const std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
  if (got == 0) {
    at_eof_ = true;
    if (std::ferror(file_)) failed_ = true;
    return false;
  }
  end_ += got;
  return true;
}

bool LineReader::next_line(const char** begin, const char** end) {
  if (file_ == nullptr) return false;
  std::size_t scanned = begin_;
  for (;;) {
    const char* data = buffer_.data();
    const void* newline = std::memchr(data + scanned, '\n', end_ - scanned);
    if (newline != nullptr) {
      const std::size_t at = static_cast<const char*>(newline) - data;
      *begin = data + begin_;
      *end = data + at;
      begin_ = at + 1;
      ++line_number_;
      return true;
    }
    const std::size_t offset = end_ - begin_;
    if (!refill()) {
      if (begin_ == end_) return false;
      *begin = buffer_.data() + begin_;
      *end = buffer_.data() + end_;
      begin_ = end_;
      ++line_number_;
      return true;
    }
    scanned = begin_ + offset;
  }
}

}  // namespace stsketch
