/*
 * Reads and writes rectangle records as lines of text, an id followed by a lower and an upper
 * bound per dimension. Reading takes one non-blank line at a time, parses it field by field, then
 * checks the order of the bounds and, if asked, the id's place in the sequence; a fault sets the
 * message and the status returned. Writing formats lines straight into a buffer that goes to the
 * file once it holds kFlushAt bytes and again on close, so late lines may not be in the file
 * before close().
 */
#include "formats/region_file.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/atomic_output.h"
#include "base/error.h"
#include "base/text_scan.h"

namespace stsketch {

namespace {

constexpr std::size_t kFlushAt = 1 << 16;

// Appends "%f" of `value` (as printf formats the float widened to double).
char* format_fixed6(char* out, char* limit, float value) {
  // Needs room for the longest float between out and limit, which write() provides.
  const auto result =
      std::to_chars(out, limit, static_cast<double>(value), std::chars_format::fixed, 6);
  return result.ptr;
}

// Parses one bound at p as "%f" would read it: a number beyond the float
// range is refused, one below it (an underflow) is the nearest float, 0 or
// a subnormal. Returns the position after it, or nullptr with *reason set.
const char* parse_bound(const char* p, const char* end, float* value, std::string* reason) {
  // std::from_chars takes no leading plus sign, though "%f" does.
  if (p < end && *p == '+') ++p;
  const auto result = std::from_chars(p, end, *value);
  // Either nothing was consumed or the number runs into other text, as in "1.5x".
  if (result.ptr == p || (result.ptr < end && !text_scan::is_blank(*result.ptr))) {
    *reason = "is not a number";
    return nullptr;
  }
  if (result.ec == std::errc::result_out_of_range) {
    // from_chars reports overflow and underflow with the same code and leaves *value alone.
    // strtof, which needs a terminated string, tells them apart: "1e39" becomes infinity and is
    // refused, "1e-60" becomes 0 and is kept.
    const std::string token(p, result.ptr);
    errno = 0;
    const float nearest = std::strtof(token.c_str(), nullptr);
    if (std::isinf(nearest)) {
      *reason = "'" + token + "' lies outside the float range";
      return nullptr;
    }
    *value = nearest;
  } else if (result.ec != std::errc()) {
    *reason = "is not a number";
    return nullptr;
  }
  // from_chars also accepts the words "inf" and "nan", so success alone does not mean a finite
  // bound.
  if (!std::isfinite(*value)) {
    *reason = "is " + std::string(std::isnan(*value) ? "NaN" : "infinite") +
              ": every bound must be a finite number";
    return nullptr;
  }
  return result.ptr;
}

}  // namespace

RegionFileReader::RegionFileReader(const std::string& path, int dims, bool ids_in_sequence)
    : lines_(path), path_(path), dims_(dims), ids_in_sequence_(ids_in_sequence) {}

RegionFileReader::Status RegionFileReader::fail(Status status, const std::string& reason) {
  message_ = path_ + ":" + std::to_string(lines_.line_number()) + ": " + reason;
  return status;
}

RegionFileReader::Status RegionFileReader::next(int* id, float* bounds) {
  using namespace text_scan;
  const char* begin;
  const char* end;
  for (;;) {
    if (!lines_.next_line(&begin, &end)) {
      if (lines_.failed()) return fail(Status::kMalformed, "read error");
      return Status::kEnd;
    }
    begin = skip_blanks(begin, end);
    if (begin != end) break;  // blank lines carry no record
  }
  // The id and the bounds are stored as they are parsed, so after a failure the caller's variables
  // may hold part of the rejected line.
  const char* p = parse_int(begin, end, id);
  if (p == nullptr) return fail(Status::kMalformed, "the region id is not an integer");
  for (int i = 0; i < 2 * dims_; ++i) {
    p = skip_blanks(p, end);
    // With dims_ 2, the line "0 1 2 3" ends here at i = 3: expected 4 bounds, got 3.
    if (p == end) {
      return fail(Status::kMalformed,
                  "expected " + std::to_string(2 * dims_) + " bounds, got " + std::to_string(i));
    }
    std::string reason;
    p = parse_bound(p, end, &bounds[i], &reason);
    if (p == nullptr)
      return fail(Status::kMalformed, "bound " + std::to_string(i + 1) + " " + reason);
  }
  if (skip_blanks(p, end) != end) {
    return fail(Status::kMalformed,
                "more than " + std::to_string(2 * dims_) + " bounds on the line");
  }
  // Dimension k has its lower bound at 2k and its upper at 2k + 1. Equal bounds pass.
  for (int k = 0; k < dims_; ++k) {
    if (bounds[2 * k] > bounds[2 * k + 1]) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "dimension %d: the lower bound %g lies above the upper bound %g", k + 1,
                    static_cast<double>(bounds[2 * k]), static_cast<double>(bounds[2 * k + 1]));
      return fail(Status::kMalformed, text);
    }
  }
  // records_ still counts only the earlier records, so it is the id expected now: 2 for the third
  // record. Coming last, this check leaves a line that is also malformed reported as kMalformed.
  if (ids_in_sequence_ && *id != records_) {
    return fail(Status::kOutOfSequence, "region id " + std::to_string(*id) + " where " +
                                            std::to_string(records_) + " was expected");
  }
  ++records_;
  return Status::kRecord;
}

RegionFileWriter::RegionFileWriter(const std::string& path, RegionSpacing spacing)
    : file_(std::fopen(path.c_str(), "wb")), path_(path), spacing_(spacing) {
  // write() starts with fewer than kFlushAt bytes held, so the extra 4096 let a line of up to 40
  // dimensions (16 + 80 * 50 = 4016 bytes) be added without reallocating.
  buffer_.reserve(kFlushAt + 4096);
}

RegionFileWriter::~RegionFileWriter() {
  close_unless_unwinding(file_, [this] { close(); });
}

void RegionFileWriter::write(int id, const float* bounds, int dims) {
  if (file_ == nullptr) return;
  // An id (11 chars), 2 * dims bounds of at most 47 chars each, blanks, '\n'.
  const std::size_t needed = 16 + static_cast<std::size_t>(2 * dims) * 50;
  const std::size_t at = buffer_.size();
  // Grows to the line's largest possible size so the formatting below can write through plain
  // pointers; the second resize cuts the buffer back to the bytes used.
  buffer_.resize(at + needed);
  char* out = buffer_.data() + at;
  char* const limit = buffer_.data() + buffer_.size();
  out = std::to_chars(out, limit, id).ptr;
  if (spacing_ == RegionSpacing::kTrailingBlank) *out++ = ' ';
  for (int i = 0; i < 2 * dims; ++i) {
    if (spacing_ == RegionSpacing::kLeadingBlank) *out++ = ' ';
    out = format_fixed6(out, limit, bounds[i]);
    if (spacing_ == RegionSpacing::kTrailingBlank) *out++ = ' ';
  }
  *out++ = '\n';
  buffer_.resize(out - buffer_.data());
  if (buffer_.size() >= kFlushAt) flush_buffer();
}

void RegionFileWriter::flush_buffer() {
  if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
    // A full disk or the file-size limit: stop at once, naming the file.
    fail_writing(path_, errno);
  }
  // Clearing keeps the vector's capacity, so the reserved space serves the next lines too.
  buffer_.clear();
}

bool RegionFileWriter::close() {
  if (file_ == nullptr) return !failed_;
  flush_buffer();
  std::FILE* const file = file_;
  // Cleared before the closing call: if that throws, a later close(), the destructor's included,
  // finds no file and does not close the same FILE twice.
  file_ = nullptr;
  close_or_fail_writing(file, path_);
  return !failed_;
}

}  // namespace stsketch
