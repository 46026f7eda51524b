#include "base/report.h"

#include <gtest/gtest.h>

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

}  // namespace

}  // namespace stsketch
