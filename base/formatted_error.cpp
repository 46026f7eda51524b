/*
 * Turns message text into its final form and throws it as an Error. formatted_error expands a
 * printf format into a buffer of the exact size and throws the result as a failure for standard
 * error, so control does not come back to its caller. printable copies a string and escapes the
 * bytes that are neither plain text nor valid UTF-8, asking utf8_length about each byte from 0x80
 * up. formatted_error does not call printable itself.
 */
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "base/report.h"

// formatted_error and printable (report.h): the texts of the stops.

namespace stsketch {

namespace {

// The length of the UTF-8 sequence at text[at], or 0 when none starts there.
std::size_t utf8_length(const std::string& text, std::size_t at) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  // These bounds apply to the second byte only. After 0xe0 or 0xf0 the raised minimum refuses
  // overlong forms (0xe0 0x80 0x80 fails, as 0x80 < 0xa0); after 0xf4 the lowered maximum keeps
  // the value within U+10FFFF.
  unsigned low = 0x80;
  unsigned high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;  // no surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned c = byte(at + i);
    if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xbf)) return 0;
  }
  return length;
}

}  // namespace

std::string printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8_length(text, i);
      if (length > 0) {
        out.append(text, i, length);
        i += length;
        continue;
      }
    } else if (c >= 0x20 && c != 0x7f) {
      out += static_cast<char>(c);
      ++i;
      continue;
    } else if (c == '\n' || c == '\t') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    char escaped[8];
    // One byte is escaped and the scan resumes at the next, so a broken sequence costs no readable
    // text after it: 0xc3 '(' becomes \xc3 followed by '('.
    std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(c));
    out += escaped;
    ++i;
  }
  return out;
}

void formatted_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list sizing;
  // Measuring uses up a va_list, so it works on a copy and leaves args fresh for the second pass.
  va_copy(sizing, args);
  const int length = std::vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  // A format that cannot be expanded (negative length) still gets one byte for the terminator.
  std::vector<char> text(static_cast<size_t>(length < 0 ? 0 : length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  throw Error(text.data(), Error::Kind::kFailure, Error::Stream::kStandardError);
}

}  // namespace stsketch
