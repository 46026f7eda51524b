/*
 * Exercises the temporary-then-rename life of AtomicOutput on real files in a scratch directory.
 * The cases cover contents before and after a commit, clean-up without one, a taken temporary
 * name, a missing directory and the one-call writer. Several compare the directory's whole
 * listing, so a leftover temporary shows up as an extra name.
 */
#include "base/atomic_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "base/report.h"
#include "testing/output_capture.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

namespace fs = std::filesystem;

class AtomicOutputTest : public testing::Test {
 protected:
  // The members are initialised in this order and build on one another: dir_ needs scratch_, and
  // target_ needs dir_.
  ScratchDir scratch_{"atomic_output"};
  const fs::path dir_{scratch_.root()};
  const std::string target_{(dir_ / "out.sts").string()};
};

TEST_F(AtomicOutputTest, TargetKeepsItsOldContentsUntilTheCommit) {
  write_file(target_, "old\n");
  AtomicOutput out(target_);
  ASSERT_TRUE(out.is_open());
  EXPECT_EQ(fs::path(out.path()).parent_path(), dir_);
  write_file(out.path(), "new\n");
  EXPECT_EQ(read_file(target_), "old\n");
  EXPECT_EQ(scratch_.names().size(), 2u);

  EXPECT_TRUE(out.commit());
  EXPECT_EQ(read_file(target_), "new\n");
  EXPECT_EQ(scratch_.names(), std::set<std::string>{"out.sts"});
}

TEST_F(AtomicOutputTest, UncommittedOutputLeavesNothingBehind) {
  write_file(target_, "old\n");
  {
    AtomicOutput out(target_);
    write_file(out.path(), "half a fi");
  }
  EXPECT_EQ(read_file(target_), "old\n");
  EXPECT_EQ(scratch_.names(), std::set<std::string>{"out.sts"});

  // A stage that gives up ends the process without running destructors.
  EXPECT_EXIT(as_program([&] {
                AtomicOutput out((dir_ / "fresh.sts").string());
                write_file(out.path(), "half a fi");
                bail_out("");
              }),
              testing::ExitedWithCode(1), "");
  // The death test runs its statement in a child process, so this listing shows what that child
  // left on disk.
  EXPECT_EQ(scratch_.names(), std::set<std::string>{"out.sts"});
}

TEST_F(AtomicOutputTest, AFileOfTheTemporaryNameIsNotTouched) {
  // This is the first name the constructor tries, as it carries the test's own pid, so the output
  // has to fall back to the "-2" name.
  const std::string taken = target_ + ".partial-" + std::to_string(getpid());
  write_file(taken, "someone else's\n");
  AtomicOutput out(target_);
  ASSERT_TRUE(out.is_open());
  EXPECT_NE(out.path(), taken);
  write_file(out.path(), "new\n");
  EXPECT_TRUE(out.commit());
  EXPECT_EQ(read_file(taken), "someone else's\n");
  EXPECT_EQ(read_file(target_), "new\n");
}

TEST_F(AtomicOutputTest, MissingDirectoryIsNotOpen) {
  AtomicOutput out((dir_ / "no" / "such" / "out.sts").string());
  EXPECT_FALSE(out.is_open());
  EXPECT_FALSE(out.commit());
}

TEST_F(AtomicOutputTest, WholeFileIsWrittenOrTheTargetStaysAsItWas) {
  write_file(target_, "old\n");
  std::string error;
  EXPECT_TRUE(write_file_atomically(target_, "new\n", &error));
  EXPECT_EQ(read_file(target_), "new\n");

  const std::string input = (dir_ / "in.txt").string();
  write_file(input, "input\n");
  // The target is compared with both inputs and matches the second, so it is refused before a
  // temporary exists and the input keeps its contents.
  EXPECT_FALSE(write_file_atomically(input, "lost\n", &error, {target_, input}));
  EXPECT_NE(error.find(input + ": the output is also an input"), std::string::npos) << error;
  EXPECT_EQ(read_file(input), "input\n");

  const std::string missing = (dir_ / "no" / "out.txt").string();
  EXPECT_FALSE(write_file_atomically(missing, "x", &error));
  // rfind with position 0 tests for a prefix.
  EXPECT_EQ(error.rfind(missing + ": ", 0), 0u) << error;
  EXPECT_EQ(scratch_.names(), (std::set<std::string>{"in.txt", "out.sts"}));
}

}  // namespace

}  // namespace stsketch
