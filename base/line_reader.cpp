/*
 * Hands out lines, or blocks of whole lines, as pointers into one buffer that is refilled from the
 * file. The unread bytes are always [begin_, end_): next_line and next_lines search them for a
 * line break, advance begin_ past what they hand out, and call refill when no break is found.
 * refill may move the bytes and reallocate the buffer, so positions are carried across it as
 * offsets from begin_, and pointers handed out earlier go stale. Both methods return false at the
 * end and after a read error alike, so callers tell the two apart with failed().
 */
#include "base/line_reader.h"

#include <sys/types.h>

#include <algorithm>
#include <cassert>
#include <cstring>

#include "base/text_scan.h"

namespace stsketch {

LineReader::LineReader(const std::string& path, std::size_t chunk, Buffer buffer)
    : file_(std::fopen(path.c_str(), "rb")),
      chunk_(std::max<std::size_t>(chunk, 1)),
      kind_(buffer) {
  if (file_ != nullptr) buffer_.resize(chunk_);
}

LineReader::LineReader(const std::string& path, std::int64_t offset, std::int64_t length,
                       std::size_t chunk, Buffer buffer)
    : file_(std::fopen(path.c_str(), "rb")),
      chunk_(std::max<std::size_t>(chunk, 1)),
      kind_(buffer),
      position_(offset),
      left_(std::max<std::int64_t>(length, 0)) {
  if (file_ == nullptr) return;
  // Seeking past the end of a file succeeds, so such a range opens normally and shows up as
  // failed() at the first read.
  if (offset < 0 || fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) {
    std::fclose(file_);
    file_ = nullptr;
    return;
  }
  buffer_.resize(chunk_);
}

LineReader::~LineReader() {
  if (file_ != nullptr) std::fclose(file_);
}

bool LineReader::refill() {
  if (at_eof_) return false;
  // Keep the partial line (or block) at the front.
  const std::size_t pending = end_ - begin_;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, pending);
    begin_ = 0;
    end_ = pending;
  }
  if (kind_ == Buffer::kGrowing) {
    // Ensures room for a full chunk behind the pending bytes: with 10 pending and a chunk of 4,
    // the buffer grows to at least 14.
    if (buffer_.size() - end_ < chunk_) buffer_.resize(end_ + chunk_);
  } else if (end_ == buffer_.size()) {
    too_long_ = true;  // no line ends in a full buffer
    return false;
  }
  std::size_t want = buffer_.size() - end_;
  // A negative left_ means no range, so the read is clipped only when a range was given. An
  // exhausted or empty range gives want == 0, which skips fread and sets at_eof_ below.
  if (left_ >= 0 && static_cast<std::uint64_t>(left_) < want) {
    want = static_cast<std::size_t>(left_);
  }
  const std::size_t got = want > 0 ? std::fread(buffer_.data() + end_, 1, want, file_) : 0;
  end_ += got;
  position_ += static_cast<std::int64_t>(got);
  if (left_ >= 0) {
    left_ -= static_cast<std::int64_t>(got);
    if (left_ == 0) at_eof_ = true;
  }
  if (got < want) {
    at_eof_ = true;
    // Within a range, the file ending early is as much a fault as a failed read.
    if (left_ > 0 || std::ferror(file_)) failed_ = true;
  }
  return got > 0;
}

bool LineReader::next_line(const char** begin, const char** end) {
  if (file_ == nullptr) return false;
  std::size_t scanned = begin_;
  for (;;) {
    const char* data = buffer_.data();
    const void* newline = std::memchr(data + scanned, line_break_, end_ - scanned);
    if (newline != nullptr) {
      const std::size_t at = static_cast<const char*>(newline) - data;
      *begin = data + begin_;
      *end = data + at;
      begin_ = at + 1;
      ++line_number_;
      terminated_ = true;
      return true;
    }
    // Everything up to end_ has been searched, so after the refill only the new bytes are. With
    // begin_ 6 and end_ 10 the offset is 4; refill moves the line to 0 and the search goes on at
    // 4.
    const std::size_t offset = end_ - begin_;
    if (!refill()) {
      // With nothing pending, a file that ends in a line break yields no extra empty line.
      // Otherwise the rest is handed out as an unterminated line, even after a read error.
      if (begin_ == end_ || too_long_) return false;
      *begin = buffer_.data() + begin_;
      *end = buffer_.data() + end_;
      begin_ = end_;
      ++line_number_;
      terminated_ = false;
      return true;
    }
    scanned = begin_ + offset;
  }
}

bool LineReader::next_lines(std::size_t count, const char** begin, const char** end,
                            std::size_t* counted) {
  assert(kind_ == Buffer::kGrowing);
  *counted = 0;
  if (file_ == nullptr) return false;
  std::size_t scanned = begin_;  // the end of the whole lines taken so far
  std::size_t found = 0;
  for (;;) {
    const char* data = buffer_.data();
    while (found < count) {
      const void* newline = std::memchr(data + scanned, '\n', end_ - scanned);
      if (newline == nullptr) break;
      const char* stop = static_cast<const char*>(newline);
      // Blank lines count towards line_number_ and stay in the block, but do not bring it nearer
      // to count.
      if (text_scan::skip_blanks(data + scanned, stop) != stop) ++found;
      ++line_number_;
      scanned = stop + 1 - data;
    }
    if (found == count) break;
    // Unlike in next_line, scanned stays at the start of the partial line, because the blank test
    // needs the line whole; that line is searched again after each refill.
    const std::size_t offset = scanned - begin_;
    if (!refill()) {
      scanned = begin_ + offset;
      if (scanned < end_) {  // a last line without its line break
        data = buffer_.data();
        if (text_scan::skip_blanks(data + scanned, data + end_) != data + end_) ++found;
        ++line_number_;
        scanned = end_;
      }
      break;
    }
    scanned = begin_ + offset;
  }
  *begin = buffer_.data() + begin_;
  *end = buffer_.data() + scanned;
  // The bytes are consumed even when false is returned, which is how a blank tail is skipped.
  begin_ = scanned;
  *counted = found;
  return found > 0;
}

}  // namespace stsketch
