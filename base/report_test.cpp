/*
 * Checks the exit status and the text of the reporting routines. Calls that end the process run as
 * death tests in a child process, whose standard error is matched against a pattern, so the test
 * run itself goes on.
 */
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
  // Getting here shows that the call returned, and the exact match that no line break was added.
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

}  // namespace

}  // namespace stsketch
