#include "base/atomic_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "base/report.h"

namespace stsketch {

namespace {

namespace fs = std::filesystem;

class AtomicOutputTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("atomic_output_test_" + std::to_string(getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    target_ = (dir_ / "out.sts").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The names in the test's directory.
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      found.insert(entry.path().filename().string());
    }
    return found;
  }

  fs::path dir_;
  std::string target_;
};

TEST_F(AtomicOutputTest, TargetKeepsItsOldContentsUntilTheCommit) {
  write(target_, "old\n");
  AtomicOutput out(target_);
  ASSERT_TRUE(out.is_open());
  EXPECT_EQ(fs::path(out.path()).parent_path(), dir_);
  write(out.path(), "new\n");
  EXPECT_EQ(read(target_), "old\n");
  EXPECT_EQ(names().size(), 2u);

  EXPECT_TRUE(out.commit());
  EXPECT_EQ(read(target_), "new\n");
  EXPECT_EQ(names(), std::set<std::string>{"out.sts"});
}

TEST_F(AtomicOutputTest, UncommittedOutputLeavesNothingBehind) {
  write(target_, "old\n");
  {
    AtomicOutput out(target_);
    write(out.path(), "half a fi");
  }
  EXPECT_EQ(read(target_), "old\n");
  EXPECT_EQ(names(), std::set<std::string>{"out.sts"});

  // A stage that gives up ends the process without running destructors.
  EXPECT_EXIT(
      {
        AtomicOutput out((dir_ / "fresh.sts").string());
        write(out.path(), "half a fi");
        bail_out("");
      },
      testing::ExitedWithCode(1), "");
  EXPECT_EQ(names(), std::set<std::string>{"out.sts"});
}

TEST_F(AtomicOutputTest, AFileOfTheTemporaryNameIsNotTouched) {
  const std::string taken = target_ + ".partial-" + std::to_string(getpid());
  write(taken, "someone else's\n");
  AtomicOutput out(target_);
  ASSERT_TRUE(out.is_open());
  EXPECT_NE(out.path(), taken);
  write(out.path(), "new\n");
  EXPECT_TRUE(out.commit());
  EXPECT_EQ(read(taken), "someone else's\n");
  EXPECT_EQ(read(target_), "new\n");
}

TEST_F(AtomicOutputTest, MissingDirectoryIsNotOpen) {
  AtomicOutput out((dir_ / "no" / "such" / "out.sts").string());
  EXPECT_FALSE(out.is_open());
  EXPECT_FALSE(out.commit());
}

}  // namespace

}  // namespace stsketch
