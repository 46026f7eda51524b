// Scripted sessions of the real `rtree-console` executable: each test feeds a
// script to its standard input in a scratch directory and checks what it
// printed.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

namespace fs = std::filesystem;

constexpr const char* kBanner = "Dendrix V1.0 for RTree\nby the stsketch authors, 2026\n";
// Starts with the command prompt at which "exit" was read. Input comes from a file and is not
// echoed, so prompts and answers follow each other directly in the expected output.
constexpr const char* kQuit = ">Really quit Dendrix (y/n)?Quitting...\n";

struct Session {
  int status;
  std::string out;
};

// The lines that BUILD takes for a new tree: the default dimension, then the
// block length and cache size given, then "Proceed".
std::string build(const std::string& tree, int block_length, int cache_size) {
  // The empty line after "grid.txt" answers the dimension prompt and keeps its current value. The
  // script assumes that the tree file does not exist yet; otherwise the console asks for another
  // name and the remaining lines answer the wrong prompts.
  return "build\n" + tree + "\ngrid.txt\n\n" + std::to_string(block_length) + "\n" +
         std::to_string(cache_size) + "\ny\n";
}

// The lines that LOAD takes, answering "Proceed" with `proceed`.
std::string load(const std::string& tree, int block_length, int cache_size,
                 const char* proceed = "y") {
  // Answering "n" still frees the tree in memory and leaves a new cache, since the console does
  // both before it asks.
  return "load\n" + tree + "\n" + std::to_string(block_length) + "\n" + std::to_string(cache_size) +
         "\n" + proceed + "\n";
}

// A range query over [x0, x1] x [y0, y1].
std::string query(int x0, int x1, int y0, int y1) {
  // The coordinates go in as low then high for x, then for y, matching the prompts mbr[0] to
  // mbr[3].
  return "qrysngl\n" + std::to_string(x0) + "\n" + std::to_string(x1) + "\n" + std::to_string(y0) +
         "\n" + std::to_string(y1) + "\n";
}

// The I/O figures of the session's range query results, in order.
std::vector<int> query_ios(const std::string& out) {
  // The pattern accepts a minus sign, so a negative count would reach the test's comparison
  // instead of being skipped.
  static const std::regex result("records retrieved in (-?[0-9]+) I/O's\n");
  std::vector<int> ios;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), result); it != std::sregex_iterator();
       ++it) {
    ios.push_back(std::stoi((*it)[1]));
  }
  return ios;
}

int count_of(const std::string& text, const std::string& part) {
  int count = 0;
  // The search resumes one character after each match, so overlapping occurrences count too.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class RTreeConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 100 squares of side 0.5 with lower corners on a grid of step 10: the
    // square (i, j) has id 10 * i + j and spans [10 i, 10 i + 0.5] x [10 j, 10 j + 0.5].
    std::ofstream grid(dir_ / "grid.txt");
    for (int i = 0; i < 10; ++i) {
      for (int j = 0; j < 10; ++j) {
        // Writes the id, then low and high for each dimension: for i = 3 and j = 4 the line is "34
        // 30 30.5 40 40.5". The stream closes at the end of SetUp, so the file is complete before
        // a console reads it.
        grid << 10 * i + j << ' ' << 10 * i << ' ' << 10 * i << ".5 " << 10 * j << ' ' << 10 * j
             << ".5\n";
      }
    }
  }

  // Runs one console process to its end in the scratch directory, so that bare names such as "t1"
  // resolve there. The directory lasts for the whole test: a tree written by one session can be
  // loaded by a later one, while stdin.txt and stdout.txt are overwritten each time.
  Session run(const std::string& script) const {
    const fs::path in = dir_ / "stdin.txt";
    const fs::path out = dir_ / "stdout.txt";
    write_file(in, script);
    const std::string command = "cd '" + dir_.string() + "' && '" RTREE_CONSOLE_EXE "' < '" +
                                in.string() + "' > '" + out.string() + "'";
    const int raw = std::system(command.c_str());
    // A status of -1 means that the command did not exit normally, for instance because a signal
    // ended it.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out)};
  }

  ScratchDir scratch_{"rtree_console"};
  // Must stay below scratch_, from which it is initialised.
  const fs::path dir_{scratch_.root()};
};

TEST_F(RTreeConsoleTest, CommandsMatchTheWholeLineInAnyCase) {
  const std::string long_line(200, 'x');
  for (const char* exit : {"exit", "Exit", "EXIT"}) {
    SCOPED_TRACE(exit);
    // "EXIT " with a trailing blank, "EX" and the long line are ignored, each leaving just its
    // prompt. These are the three ">" expected before the one that kQuit brings.
    const Session s = run("EXIT \nEX\n" + long_line + "\n" + exit + "\nyes\n");
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.out, std::string(kBanner) + ">>>" + kQuit);
  }
}

TEST_F(RTreeConsoleTest, OnlyTheFirstCharacterAnswersAndOtherLinesAskAgain) {
  // The empty line and "maybe" ask again, and "never" counts as N and returns to the command
  // prompt. The second "exit" is then confirmed by "Yo", which gives three questions before kQuit.
  const Session s = run("exit\n\nmaybe\nnever\nexit\nYo\n");
  EXPECT_EQ(s.out, std::string(kBanner) +
                       ">Really quit Dendrix (y/n)?Really quit Dendrix (y/n)?"
                       "Really quit Dendrix (y/n)?" +
                       kQuit);
}

TEST_F(RTreeConsoleTest, EmptyConsoleHasNothingToFreeFlushOrQuery) {
  // With nothing in memory "free" prints no message, so its prompt is directly followed by the
  // next one.
  const Session s = run("free\nflush\nqrysngl\nnnsngl\nexit\ny\n");
  EXPECT_EQ(s.out, std::string(kBanner) +
                       ">>No cache initialized\n>No tree loaded\n>No tree loaded\n" + kQuit);
}

TEST_F(RTreeConsoleTest, BuildQueryFlushAndFree) {
  std::ofstream(dir_ / "taken") << "x";
  // Each refusal comes before an accepted answer: "taken" exists already, "missing.txt" does not,
  // and the dimension 0 asks again until the empty line keeps 2.
  const Session s = run("build\ntaken\nt1\nmissing.txt\ngrid.txt\n0\n\n256\n4\ny\n" +
                        query(0, 10, 0, 10) + "nnsngl\n31\n42\nflush\nfree\nfree\nexit\ny\n");
  EXPECT_EQ(s.status, 0);
  EXPECT_TRUE(
      s.out.starts_with(std::string(kBanner) +
                        ">Tree file name: The tree file already exists.\n"
                        "Tree file name: Data file name: The data set file does not exist.\n"
                        "Data file name: Dimension(2): Dimension(2): Block length(1024): "
                        "Cache size(0): Proceed (y/n)?Building in progress..\n"))
      << s.out;
  // Four squares meet [0, 10] x [0, 10]: those with lower corners (0, 0), (0, 10), (10, 0) and
  // (10, 10). Three of them merely touch the border, so touching counts as meeting.
  EXPECT_TRUE(contains(s.out,
                       "Tree constructed from grid.txt and residing in memory\n"
                       ">Enter mbr[0]: Enter mbr[1]: Enter mbr[2]: Enter mbr[3]: "
                       "4 records retrieved in "))
      << s.out;
  // The square (3, 4) is nearest to (31, 42).
  EXPECT_TRUE(contains(s.out, ">Enter mbr[0]: Enter mbr[1]: 1 records retrieved in ")) << s.out;
  // The id is 10 * 3 + 4 = 34. The text "This R-Tree contains" is printed as the tree is
  // destroyed, so it marks the moment of freeing.
  EXPECT_TRUE(contains(s.out, " I/O's\n34\n>Cache flushed\n>This R-Tree contains ")) << s.out;
  // The second "free" finds nothing to do and adds a lone prompt ahead of the one in kQuit.
  EXPECT_TRUE(s.out.ends_with(" data nodes and 100 data\nTree freed.\n>" + std::string(kQuit)))
      << s.out;
  EXPECT_TRUE(fs::exists(dir_ / "t1"));
}

TEST_F(RTreeConsoleTest, IoCountsThePageFaultsOfTheQuery) {
  // Without cache slots every node read is a fault: the whole-grid query
  // reads every node of the tree.
  const Session uncached = run(build("t0", 256, 0) + query(0, 100, 0, 100) + "free\nexit\ny\n");
  // The node counts come from the line printed when the tree is freed, so the session has to end
  // with "free".
  std::smatch nodes;
  ASSERT_TRUE(std::regex_search(uncached.out, nodes,
                                std::regex("contains ([0-9]+) internal, ([0-9]+) data nodes")))
      << uncached.out;
  const int node_count = std::stoi(nodes[1]) + std::stoi(nodes[2]);
  EXPECT_GT(std::stoi(nodes[1]), 0) << "the fixture should give a tree of several levels";
  EXPECT_TRUE(contains(uncached.out,
                       "100 records retrieved in " + std::to_string(node_count) + " I/O's\n"));

  // With room for the whole tree, the same query repeated reads nothing.
  const Session cached =
      run(build("t1", 256, 64) + query(0, 100, 0, 100) + query(0, 100, 0, 100) + "free\nexit\ny\n");
  // Just the second figure is checked: the first query may still have to load nodes, while the
  // second finds them in the 64 slots.
  ASSERT_EQ(query_ios(cached.out).size(), 2u) << cached.out;
  EXPECT_EQ(query_ios(cached.out)[1], 0);
}

TEST_F(RTreeConsoleTest, DeclinedBuildKeepsTreeCacheAndFiles) {
  // Follows the defaults through four BUILD dialogues. The first sets 256 and 8, the second sets
  // 3, 512 and 3 and is declined, the third sets the dimension back to 2 and keeps the rest, and
  // the last shows 2, 512 and 3.
  const Session s = run(build("t1", 256, 8) +
                        // Declined at "Proceed": new settings, nothing else.
                        "build\nt2\ngrid.txt\n3\n512\n3\nn\n" +
                        // Accepted, but the tree in memory is kept.
                        "build\nt2\ngrid.txt\n2\n\n\ny\nn\n" + query(0, 100, 0, 100) +
                        "flush\nbuild\nt3\ngrid.txt\n\n\n\nn\nfree\nexit\ny\n");
  EXPECT_EQ(s.status, 0);
  EXPECT_TRUE(contains(s.out, "Dimension(2): Block length(256): Cache size(8): Proceed (y/n)?>"))
      << s.out;
  // The count of 100 after the refused build shows that the old tree and its cache still answer,
  // although the stored settings have changed.
  EXPECT_TRUE(contains(s.out,
                       "Dimension(3): Block length(512): Cache size(3): Proceed (y/n)?"
                       "The tree has not be freed.  Free it now (y/n)?No tree was ructed.\n"
                       ">Enter mbr[0]: Enter mbr[1]: Enter mbr[2]: Enter mbr[3]: "
                       "100 records retrieved in "))
      << s.out;
  EXPECT_TRUE(contains(s.out, ">Cache flushed\n>")) << s.out;
  EXPECT_TRUE(contains(s.out, "Dimension(2): Block length(512): Cache size(3): Proceed")) << s.out;
  // Neither name may appear on disk, because both builds stop before a tree is constructed.
  EXPECT_FALSE(fs::exists(dir_ / "t2"));
  EXPECT_FALSE(fs::exists(dir_ / "t3"));
}

TEST_F(RTreeConsoleTest, NumberDialoguesRefuseAndLoadDeclinedKeepsACache) {
  // The content need not be a tree: the load is declined before the file is opened as one, and the
  // dialogue just checks that it can be read.
  std::ofstream(dir_ / "t1") << "x";
  // For the block length, 0 and "abc" both convert to 0 and ask again, while -5 is taken and shows
  // up as the default in the load. For the cache size, -1 asks again and "none" is taken as 0.
  const Session s =
      run("build\nt2\ngrid.txt\n0\n\n0\nabc\n-5\n-1\nnone\nn\n"
          "load\nmissing\nt1\n512\n7\nn\nflush\nqrysngl\nexit\ny\n");
  EXPECT_EQ(s.out, std::string(kBanner) +
                       ">Tree file name: Data file name: Dimension(2): Dimension(2): "
                       "Block length(1024): Block length(1024): Block length(1024): "
                       "Cache size(0): Cache size(0): Proceed (y/n)?"
                       ">Tree file name: The tree does not exist!\n"
                       "Tree file name: Block length(-5): Cache size(0): Proceed (y/n)?"
                       ">Cache flushed\n>No tree loaded\n" +
                       kQuit);
}

TEST_F(RTreeConsoleTest, LoadServesATreeOfAnotherBlockLength) {
  // This session frees the tree, which writes the file that the next session loads.
  ASSERT_EQ(run(build("t1", 256, 0) + "free\nexit\ny\n").status, 0);
  // The file has blocks of 256 bytes, so both loads disagree with it, and both must still find all
  // 100 squares. The second load also replaces a tree in memory, which the console frees without a
  // question.
  const Session s = run(load("t1", 1024, 4) + query(0, 100, 0, 100) + load("t1", 512, 0) +
                        query(0, 100, 0, 100) + "free\nexit\ny\n");
  EXPECT_EQ(s.status, 0) << s.out;
  const std::string warning = "Warning: the block length of cache does not agree with the tree!\n";
  const std::size_t first = s.out.find(warning);
  ASSERT_NE(first, std::string::npos) << s.out;
  EXPECT_TRUE(contains(s.out, warning + "Tree residing in memory.\n")) << s.out;
  // A cache of 0 slots never warns.
  EXPECT_EQ(s.out.find(warning, first + 1), std::string::npos) << s.out;
  EXPECT_EQ(count_of(s.out, "100 records retrieved in "), 2) << s.out;
}

TEST_F(RTreeConsoleTest, EndOfInputQuitsAndFreesTheTreeFromAnyPrompt) {
  // Each case cuts the input at a different kind of prompt while a tree is in memory.
  const struct {
    const char* name;
    const char* rest;     // the script after the tree is built
    const char* printed;  // the end of the output
  } cases[] = {
      {"command", "", ">Quitting...\n"},
      {"yes or no", "exit\n", ">Really quit Dendrix (y/n)?Quitting...\n"},
      {"file name", "build\n", ">Tree file name: Quitting...\n"},
      {"number", "load\nt1\n", "Tree file name: Block length(256): Quitting...\n"},
      {"coordinate", "qrysngl\n1\n", "Enter mbr[1]: Quitting...\n"},
      {"the quitting question", "exit\ny",
       "Quitting...\nThe tree has not be freed.  Free it now (y/n)?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The name must be free again, because BUILD refuses an existing file and the previous case
    // wrote this one.
    fs::remove(dir_ / "t1");
    const Session s = run(build("t1", 256, 4) + c.rest);
    EXPECT_EQ(s.status, 0);
    // The expected ending and the tree's closing line are matched as one string, so nothing may be
    // printed between them, such as a further question.
    const std::string freed = std::string(c.printed) + "This R-Tree contains ";
    EXPECT_TRUE(contains(s.out, freed)) << s.out;
    EXPECT_TRUE(s.out.ends_with(" data nodes and 100 data\nTree freed.\n")) << s.out;
    // The tree was written back: it loads and answers again.
    const Session again = run(load("t1", 256, 4) + query(0, 100, 0, 100) + "free\nexit\ny\n");
    EXPECT_TRUE(contains(again.out, "100 records retrieved in ")) << again.out;
  }
}

TEST_F(RTreeConsoleTest, EndOfInputOnAnEmptyConsole) {
  const Session s = run("");
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.out, std::string(kBanner) + ">Quitting...\n");
}

TEST_F(RTreeConsoleTest, QuittingAsksToFreeTheTree) {
  // The "y" confirms quitting and the "yes" answers the destructor's question about the tree.
  const Session freed = run(build("t1", 256, 4) + "exit\ny\nyes\n");
  EXPECT_TRUE(contains(freed.out, std::string(kQuit) +
                                      "The tree has not be freed.  Free it now (y/n)?This R-Tree "
                                      "contains "))
      << freed.out;
  EXPECT_TRUE(freed.out.ends_with(" data nodes and 100 data\nTree freed.\n")) << freed.out;

  const Session kept = run(build("t2", 256, 4) + "exit\ny\nn\n");
  EXPECT_EQ(kept.status, 0);
  // The output ends at the question: no closing line of the tree follows, which shows that the
  // declined tree was not destroyed.
  EXPECT_TRUE(
      kept.out.ends_with(std::string(kQuit) + "The tree has not be freed.  Free it now (y/n)?"))
      << kept.out;
}

TEST_F(RTreeConsoleTest, LongLineIsAFileNameAsTyped) {
  // A name of 200 characters shows that lines are neither cut nor split; a split line would leave
  // its rest to answer the next prompt.
  const std::string name(200, 'n');
  const Session s = run(build(name, 256, 0) + "free\nexit\ny\n");
  EXPECT_EQ(s.status, 0);
  EXPECT_TRUE(contains(s.out, "Tree freed.\n")) << s.out;
  EXPECT_TRUE(fs::exists(dir_ / name));
}

}  // namespace

}  // namespace stsketch
