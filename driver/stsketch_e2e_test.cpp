// End-to-end runs of `stsketch`, job by job, in a scratch tree laid out as the
// job table expects.

#include <sys/wait.h>

#include "driver/e2e_harness.h"

namespace {

using Stsketch = JobLayout;

TEST_F(Stsketch, UniformJobWritesThousandPointsReproducibly) {
  const RunResult first = run("job -1 --seed 17");
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const std::string data = slurp(ds() / "u1k.txt");
  int lines = 0;
  for (char c : data) lines += c == '\n';
  EXPECT_EQ(lines, 1000);
  EXPECT_EQ(data.rfind("999 ", 0) == std::string::npos, true);
  EXPECT_NE(data.find("\n999 "), std::string::npos);

  ASSERT_EQ(run("job -1 --seed=17").status, 0);
  EXPECT_EQ(slurp(ds() / "u1k.txt"), data);
  ASSERT_EQ(run("job -1 --seed 18").status, 0);
  EXPECT_NE(slurp(ds() / "u1k.txt"), data);
}

TEST_F(Stsketch, UsageErrorsExitWithTwo) {
  const char* cases[] = {"job",
                         "job 7",
                         "job 0.25",
                         "job x",
                         "job -1 --seed",
                         "job -1 --seed -3",
                         "job -1 --bogus",
                         "frobnicate"};
  for (const char* args : cases) {
    const RunResult result = run(args);
    EXPECT_EQ(result.status, 2) << args;
    EXPECT_NE(result.err.find("usage"), std::string::npos) << args;
    EXPECT_TRUE(result.out.empty()) << args;
  }
}

TEST_F(Stsketch, HelpListsTheJobs) {
  const RunResult result = run("--help");
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("generate_uniform_dataset"), std::string::npos);
}

TEST_F(Stsketch, UnwritableTargetIsAFailure) {
  std::filesystem::remove_all(ds());
  const RunResult result = run("job -1 --seed 1");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "could not open or create files\n");
}

}  // namespace
