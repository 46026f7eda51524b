#include "sort/run_directory.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "testing/output_capture.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

namespace fs = std::filesystem;

// The run directory goes beside the sort's output, not into the working
// directory; where the output's directory refuses it, into $TMPDIR.
TEST(RunDirectory, BesideTheOutputElseInTmpdir) {
  ScratchDir scratch("run_directory");
  fs::create_directories(scratch.path("out"));
  fs::create_directories(scratch.path("tmp"));
  {
    external_sort::RunDirectory dir(scratch.path("out/sorted.sts"));
    ASSERT_TRUE(dir.create());
    EXPECT_EQ(fs::path(dir.run_path(1)).parent_path().parent_path(), scratch.path("out"));
    EXPECT_TRUE(fs::is_directory(fs::path(dir.run_path(1)).parent_path()));
  }
  EXPECT_TRUE(fs::is_empty(scratch.path("out")));  // removed with the object
  const char* saved = std::getenv("TMPDIR");
  const std::string old = saved == nullptr ? "" : saved;
  setenv("TMPDIR", scratch.path("tmp").c_str(), 1);
  {
    // The output's directory does not exist: nothing can be made beside it.
    external_sort::RunDirectory dir(scratch.path("missing/sorted.sts"));
    ASSERT_TRUE(dir.create());
    EXPECT_EQ(fs::path(dir.run_path(1)).parent_path().parent_path(), scratch.path("tmp"));
  }
  if (saved == nullptr) {
    unsetenv("TMPDIR");
  } else {
    setenv("TMPDIR", old.c_str(), 1);
  }
  EXPECT_TRUE(fs::is_empty(scratch.path("tmp")));
}

// Nowhere to go: the failure names each place tried and why.
TEST(RunDirectory, AFailureNamesThePlacesAndTheReasons) {
  ScratchDir scratch("run_directory");
  const char* saved = std::getenv("TMPDIR");
  const std::string old = saved == nullptr ? "" : saved;
  setenv("TMPDIR", scratch.path("no-tmp").c_str(), 1);
  external_sort::RunDirectory dir(scratch.path("missing/sorted.sts"));
  EXPECT_FALSE(dir.create());
  EXPECT_EXIT(as_program([&] { dir.fail(external_sort::kCannotCreateRun); }),
              ::testing::ExitedWithCode(1),
              "cannot create the sort's run directory \\(.*missing/stsketch-sort-1: No such file "
              "or directory; .*no-tmp/stsketch-sort-1: No such file or directory\\)");
  if (saved == nullptr) {
    unsetenv("TMPDIR");
  } else {
    setenv("TMPDIR", old.c_str(), 1);
  }
}

}  // namespace

}  // namespace stsketch
