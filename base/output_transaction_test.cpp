/*
 * Checks on real files in a scratch directory that writes and removals made while a transaction is
 * open show only after its commit, and not at all when it is destroyed or refused. The tests
 * compare the directory's whole set of names, so a temporary left beside its target fails them
 * too. The last test opens no transaction: it declares reads and writes to a FileCheck and looks
 * at the problem text it returns.
 */
#include "base/output_transaction.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "base/atomic_output.h"
#include "base/file_check.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

namespace fs = std::filesystem;

class OutputTransactionTest : public testing::Test {
 protected:
  std::string path(const char* name) const { return scratch_.path(name); }

  // Declared before dir_, whose initializer reads the root of this directory; members are
  // initialized in this order.
  ScratchDir scratch_{"output_transaction"};
  const fs::path dir_{scratch_.root()};
};

TEST_F(OutputTransactionTest, OutputsAppearTogetherAtTheCommit) {
  write_file(path("a"), "old a\n");
  write_file(path("stale"), "stale\n");
  // Opened before the first write: without an open transaction each write would replace its target
  // at once.
  OutputTransaction transaction;
  ASSERT_TRUE(write_file_atomically(path("a"), "new a\n"));
  ASSERT_TRUE(write_file_atomically(path("b"), "first b\n"));
  ASSERT_TRUE(write_file_atomically(path("b"), "b\n"));  // the later one wins
  remove_output(path("stale"));
  // Nothing has changed yet; what was written waits where current_path says.
  EXPECT_EQ(read_file(path("a")), "old a\n");
  EXPECT_FALSE(fs::exists(path("b")));
  EXPECT_TRUE(fs::exists(path("stale")));
  EXPECT_EQ(read_file(current_path(path("b"))), "b\n");
  std::string error;
  ASSERT_TRUE(transaction.commit(&error)) << error;
  EXPECT_EQ(read_file(path("a")), "new a\n");
  EXPECT_EQ(read_file(path("b")), "b\n");
  EXPECT_EQ(scratch_.names(), (std::set<std::string>{"a", "b"}));
  // The object is still in scope here, so it is the commit that closed the transaction, not the
  // destructor.
  EXPECT_FALSE(output_transaction_open());
}

TEST_F(OutputTransactionTest, AnAbandonedRunLeavesEveryFileAsItWas) {
  write_file(path("a"), "old a\n");
  write_file(path("stale"), "stale\n");
  {
    // The inner block ends the transaction without a commit, so the destructor has run before the
    // files are checked.
    OutputTransaction transaction;
    ASSERT_TRUE(write_file_atomically(path("a"), "new a\n"));
    ASSERT_TRUE(write_file_atomically(path("b"), "b\n"));
    remove_output(path("stale"));
  }
  EXPECT_EQ(read_file(path("a")), "old a\n");
  EXPECT_EQ(scratch_.names(), (std::set<std::string>{"a", "stale"}));
}

TEST_F(OutputTransactionTest, ATargetThatBecameSpecialStopsEveryRename) {
  OutputTransaction transaction;
  ASSERT_TRUE(write_file_atomically(path("a"), "a\n"));
  ASSERT_TRUE(write_file_atomically(path("b"), "b\n"));
  // The FIFO takes the name after b was written, so only the check made by commit can notice it.
  ASSERT_EQ(mkfifo(path("b").c_str(), 0644), 0);
  std::string error;
  EXPECT_FALSE(transaction.commit(&error));
  EXPECT_NE(error.find("no longer a regular file"), std::string::npos) << error;
  // Output a was written first and its target is fine, yet it is absent: all targets are checked
  // before the first rename. The one name left is the FIFO.
  EXPECT_EQ(scratch_.names(), (std::set<std::string>{"b"}));
}

// Each declared use against the others: the first problem, or none.
TEST_F(OutputTransactionTest, FileUsesKeepWritesApart) {
  write_file(path("in"), "in\n");
  fs::create_symlink("in", path("link"));
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  const auto problem = [](FileCheck uses) { return uses.problem(); };
  using R = FileCheck::Reading;
  EXPECT_EQ(problem(FileCheck().read("--in", path("in")).write("--out", path("out"))), "");
  EXPECT_NE(problem(FileCheck().read("--in", path("in")).write("--out", path("link")))
                .find("also an input of this run (--in "),
            std::string::npos);
  // Nothing creates out, so the two spellings have to be matched as paths, not as one existing
  // file.
  EXPECT_NE(problem(FileCheck().write("--out", path("out")).write("--json", dir_ / "." / "out"))
                .find("two outputs of this run are the same file"),
            std::string::npos);
  EXPECT_NE(problem(FileCheck().read("--in", path("fifo"))).find("a FIFO"), std::string::npos);
  EXPECT_EQ(problem(FileCheck().read("--in", path("fifo"), R::kPipe)), "");
  EXPECT_NE(problem(FileCheck().write("--out", path("fifo"))).find("a FIFO"), std::string::npos);
  // A missing input is the reader's to tell; an output onto it is still refused.
  EXPECT_EQ(problem(FileCheck().read("--in", path("missing"))), "");
  EXPECT_NE(problem(FileCheck().read("--in", path("missing")).write("--out", path("missing")))
                .find("also an input"),
            std::string::npos);
}

}  // namespace

}  // namespace stsketch
