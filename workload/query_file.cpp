/*
 * Writes queries as lines of text and reads them back with validation. The writer holds its stream
 * until close(), which the destructor falls back on. The reader takes a line through stages, first
 * parsing, then finiteness, the order of the bounds and the sign of the answer; the first stage
 * that fails sets the message and returns kMalformed.
 */
#include "workload/query_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "base/atomic_output.h"
#include "base/error.h"
#include "base/text_scan.h"

namespace stsketch {

QueryFileWriter::QueryFileWriter(const std::string& path)
    : file_(std::fopen(path.c_str(), "w")), path_(path) {}

QueryFileWriter::~QueryFileWriter() {
  close_unless_unwinding(file_, [this] { close(); });
}

void QueryFileWriter::write(const Query& query) {
  for (float bound : query.rect) std::fprintf(file_, "%f ", bound);
  if (std::fprintf(file_, "%f %f %d\n", query.first, query.last, query.answer) < 0) {
    fail_writing(path_, errno);
  }
}

bool QueryFileWriter::close() {
  if (file_ == nullptr) return true;
  // file_ is cleared before the stream is closed, so a second close(), or the destructor after a
  // failure thrown here, finds nullptr and does not close the stream twice.
  std::FILE* const file = file_;
  file_ = nullptr;
  close_or_fail_writing(file, path_);
  return true;
}

QueryFileReader::QueryFileReader(const std::string& path) : lines_(path), path_(path) {}

QueryFileReader::Status QueryFileReader::next(Query* query) {
  using namespace text_scan;
  const char* begin;
  const char* end;
  do {
    if (!lines_.next_line(&begin, &end)) {
      if (!lines_.failed()) return Status::kEnd;
      message_ = path_ + ":" + std::to_string(lines_.line_number() + 1) + ": read error";
      return Status::kMalformed;
    }
  } while (skip_blanks(begin, end) == end);

  // These pointers lead into *query, so a line that is refused further down may already have
  // overwritten some of its fields.
  float* const floats[6] = {&query->rect[0], &query->rect[1], &query->rect[2],
                            &query->rect[3], &query->first,   &query->last};
  const char* p = begin;
  for (float* field : floats) {
    p = skip_blanks(p, end);
    p = p == end ? nullptr : parse_float(p, end, field);
    if (p == nullptr) break;
  }
  if (p != nullptr) {
    p = skip_blanks(p, end);
    p = p == end ? nullptr : parse_int(p, end, &query->answer);
  }
  if (p == nullptr || skip_blanks(p, end) != end) {
    message_ =
        path_ + ":" + std::to_string(lines_.line_number()) + ": expected six numbers and an answer";
    return Status::kMalformed;
  }
  // A NaN or infinite bound, or an inverted rectangle or interval, would be
  // answered as an empty query.
  const char* const names[6] = {"x-low", "x-high", "y-low", "y-high", "first", "last"};
  for (int k = 0; k < 6; ++k) {
    if (!std::isfinite(*floats[k])) {
      message_ = path_ + ":" + std::to_string(lines_.line_number()) + ": " + names[k] + " is " +
                 (std::isnan(*floats[k]) ? "NaN" : "infinite") + "; every bound is a finite number";
      return Status::kMalformed;
    }
  }
  // Compares the pairs (0, 1), (2, 3) and (4, 5); equal bounds pass. This relies on the finiteness
  // check before it, because a comparison with NaN is false and would let the bound through.
  for (int k = 0; k < 6; k += 2) {
    if (*floats[k] > *floats[k + 1]) {
      message_ = path_ + ":" + std::to_string(lines_.line_number()) + ": " + names[k] +
                 " exceeds " + names[k + 1];
      return Status::kMalformed;
    }
  }
  if (query->answer < 0) {
    message_ = path_ + ":" + std::to_string(lines_.line_number()) + ": the answer " +
               std::to_string(query->answer) + " is negative; a count is 0 or more";
    return Status::kMalformed;
  }
  return Status::kQuery;
}

}  // namespace stsketch
