#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>
#include <vector>

namespace stsketch {

// Token scanning shared by the readers of the project's text formats: fields
// are separated by any amount of blanks or tabs, lines by '\n' (a '\r' before
// it counts as a blank).

namespace text_scan {

inline bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

inline const char* skip_blanks(const char* p, const char* end) {
  while (p < end && is_blank(*p)) ++p;
  return p;
}

// Parses a decimal integer at p (an optional '+', then std::from_chars's
// int: an optional '-' and digits) that must end at a blank or at `end` and
// fit an int. Returns the position after it, or nullptr; *value is set when
// the number itself is whole and fits, whatever follows. Spelt out rather
// than through from_chars, as the readers of the position stream parse four
// per line: the same accepted texts and values.
inline const char* parse_int(const char* p, const char* end, int* value) {
  if (p < end && *p == '+') ++p;
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  const char* const digits = p;
  constexpr std::uint64_t kLargest = std::uint64_t{1} << 31;  // -INT_MIN
  std::uint64_t v = 0;
  for (; p < end && static_cast<unsigned char>(*p - '0') < 10; ++p) {
    v = 10 * v + static_cast<std::uint64_t>(*p - '0');
    if (v > kLargest) return nullptr;
  }
  if (p == digits || v > kLargest - (negative ? 0 : 1)) return nullptr;
  *value = negative ? static_cast<int>(-static_cast<std::int64_t>(v)) : static_cast<int>(v);
  return p < end && !is_blank(*p) ? nullptr : p;
}

// Parses a decimal floating-point number (as "%f" reads it: an optional sign,
// digits with an optional point, an optional exponent) rounded to single
// precision. Returns the position after it, or nullptr.
inline const char* parse_float(const char* p, const char* end, float* value) {
  if (p < end && *p == '+') ++p;
  const auto result = std::from_chars(p, end, *value);
  if (result.ec != std::errc() || (result.ptr < end && !is_blank(*result.ptr))) return nullptr;
  return result.ptr;
}

// Splits [begin, end) at every `separator` into *fields (cleared first); a
// line without one is one field, an empty line one empty field.
inline void split_at(const char* begin, const char* end, char separator,
                     std::vector<std::string_view>* fields) {
  fields->clear();
  for (const char* p = begin;; ++p) {
    if (p == end || *p == separator) {
      fields->emplace_back(begin, static_cast<std::size_t>(p - begin));
      if (p == end) return;
      begin = p + 1;
    }
  }
}

}  // namespace text_scan

}  // namespace stsketch
