/*
 * Builds the exception's two texts, the original and a trimmed one-line form.
 */
#include "base/error.h"

#include <utility>

namespace stsketch {

std::string one_line(const std::string& text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  std::string line = text.substr(begin, end - begin);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

// The base class is initialised first, so one_line reads text before it is moved away, and what()
// is ready for message_.
Error::Error(std::string text, Kind kind, Stream stream)
    : std::runtime_error(one_line(text)),
      text_(std::move(text)),
      message_(what()),
      kind_(kind),
      stream_(stream) {}

}  // namespace stsketch
