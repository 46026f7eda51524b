/*
 * Pins the selector numbers with their order, and checks that an unknown selector runs nothing.
 */
#include "driver/job_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace stsketch {

namespace {

TEST(JobTable, JobsInSelectorOrder) {
  std::vector<float> numbers;
  for (const Job& job : job_table()) numbers.push_back(job.number);
  EXPECT_EQ(numbers, (std::vector<float>{-1.0f, 0.0f, 0.5f, 1.0f, 2.0f, 2.5f, 3.0f, 4.0f, 5.0f}));
}

TEST(JobTable, SelectorMatchingNoJobRunsNothing) {
  ::testing::internal::CaptureStdout();
  // 7 lies past the last job and 0.25 between two jobs, so a nearest match would fail.
  EXPECT_FALSE(run_job(7.0f));
  EXPECT_FALSE(run_job(0.25f));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace

}  // namespace stsketch
