/*
 * Holds text_scan::parse_int to the behaviour of std::from_chars. A reference parser built on
 * from_chars and the hand-written one read the same text, first chosen edge cases and then random
 * strings, and must agree on both the end position and the stored value.
 */
#include "base/text_scan.h"

#include <gtest/gtest.h>

#include <charconv>
#include <random>
#include <string>

namespace stsketch {

namespace {

// parse_int as it was written first: '+' skipped, then std::from_chars.
const char* parse_int_by_from_chars(const char* p, const char* end, int* value) {
  // from_chars takes no leading '+', so it is skipped here; "+-7" therefore reads as -7.
  if (p < end && *p == '+') ++p;
  const auto result = std::from_chars(p, end, *value);
  if (result.ec != std::errc() || (result.ptr < end && !text_scan::is_blank(*result.ptr))) {
    return nullptr;
  }
  return result.ptr;
}

void expect_same(const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  // Both start from the same value, so a parser that writes on failure when the other does not is
  // caught. "5x" is rejected by both, yet stores 5.
  int mine = 12345;
  int theirs = 12345;
  const char* a = text_scan::parse_int(begin, end, &mine);
  const char* b = parse_int_by_from_chars(begin, end, &theirs);
  EXPECT_EQ(a == nullptr ? -1 : a - begin, b == nullptr ? -1 : b - begin) << "'" << text << "'";
  EXPECT_EQ(mine, theirs) << "'" << text << "'";
}

TEST(ParseInt, AcceptsAndRejectsWhatFromCharsDoes) {
  // Includes both int limits and their neighbours, and a long run of leading zeros that must not
  // count as overflow.
  for (const char* text : {"0",
                           "-0",
                           "+0",
                           "7",
                           "-7",
                           "+-7",
                           "-+7",
                           "+",
                           "-",
                           "",
                           " 5",
                           "5 ",
                           "5\t9",
                           "5x",
                           "007",
                           "2147483647",
                           "2147483648",
                           "-2147483648",
                           "-2147483649",
                           "99999999999999999999",
                           "-00000000000000000000002147483648",
                           "12345678901",
                           "1.5",
                           "--1",
                           "++1",
                           "+ 1"}) {
    expect_same(text);
  }
  // The fixed seed repeats the same texts on each run.
  std::mt19937 random(3);
  const std::string alphabet = "0123456789+- x\t";
  for (int k = 0; k < 20000; ++k) {
    std::string text;
    // Lengths run from 0 to 13, enough digits to overflow an int; 15 is the size of the alphabet.
    for (int n = static_cast<int>(random() % 14); n > 0; --n) text += alphabet[random() % 15];
    expect_same(text);
  }
}

}  // namespace

}  // namespace stsketch
