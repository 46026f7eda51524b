#include "base/report.h"

#include <gtest/gtest.h>

#include <string>

namespace stsketch {

namespace {

TEST(Report, ErrorWithExitNowIsAFailure) {
  EXPECT_EXIT(error("stage gave up\n", true), ::testing::ExitedWithCode(1), "^stage gave up\n$");
}

TEST(Report, ErrorWithoutExitReturns) {
  ::testing::internal::CaptureStderr();
  error("only a warning", false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "only a warning");
}

TEST(Report, BailOutWritesToStandardOutputAndFails) {
  EXPECT_EXIT({ bail_out("could not go on\n"); }, ::testing::ExitedWithCode(1), "");
}

TEST(Report, FormattedErrorFormatsAnyLengthAndFails) {
  EXPECT_EXIT(formatted_error("block %d of %s\n", 7, "t.tree"), ::testing::ExitedWithCode(1),
              "^block 7 of t.tree\n$");
  const std::string name(5000, 'n');  // longer than any fixed buffer would take
  EXPECT_EXIT(formatted_error("%s.\n", name.c_str()), ::testing::ExitedWithCode(1),
              "^n{5000}\\.\n$");
}

// Text a damaged file puts into a message reaches the terminal as bytes it
// cannot act on; UTF-8, line breaks and tabs stay as they are.
TEST(Report, PrintableEscapesControlsAndBytesThatAreNotUtf8) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain text: 1.5\tx\n", "plain text: 1.5\tx\n"},
      {"Stra\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x98\x80", "Stra\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"cr\rdel\x7fnul" + std::string(1, '\0'), "cr\\x0ddel\\x7fnul\\x00"},
      {"\xff\xc3(\xed\xa0\x80\xc3", "\\xff\\xc3(\\xed\\xa0\\x80\\xc3"},  // lone, surrogate, cut
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.text), c.shown) << c.text;
  EXPECT_EXIT(error("bad \x1b[2J\n", true), ::testing::ExitedWithCode(1), "^bad \\\\x1b\\[2J\n$");
}

}  // namespace

}  // namespace stsketch
