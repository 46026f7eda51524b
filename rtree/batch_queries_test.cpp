/*
 * Checks the batch queries of a stored tree end to end, from a text file of queries to the lines
 * of answers. The fixture builds a tree file of small rectangles; the tests write query files
 * beside it, run the batch functions on them and compare the result with direct searches of the
 * same tree, or with fixed text for an empty tree and for bad input. GoogleTest allows one capture
 * of standard output at a time, so each capture must be ended before the next one starts.
 */
#include "rtree/batch_queries.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "rtree/node_entry.h"
#include "rtree/rtree.h"
#include "testing/output_capture.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

class BatchQueriesTest : public testing::Test {
 protected:
  void SetUp() override {
    // The threadsafe style runs a death test's child by starting the test binary again instead of
    // only forking, which matters because nearest_batch can start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tree_ = dir_.path("regions.tree");
    testing::internal::CaptureStdout();
    {
      // The inner scope destroys the tree before a test runs, so that the queries open a finished
      // file.
      RTree tree(tree_.c_str(), 1024, nullptr, 2);
      std::mt19937 random(3);
      for (int i = 0; i < 3000; ++i) {  // a coarse grid: many ties
        auto entry = std::make_unique<NodeEntry>(2, nullptr);
        // The insertion index serves as the id, so the ids that searches return are 0 to 2999.
        entry->ref = i;
        const float x = static_cast<float>(random() % 60);
        const float y = static_cast<float>(random() % 60);
        // Bounds go low, high per dimension, the order a rectangles file uses. An extent is 0 to
        // 3, so some rectangles are only a segment or a point.
        const float r[] = {x, x + static_cast<float>(random() % 4), y,
                           y + static_cast<float>(random() % 4)};
        std::copy(r, r + 4, entry->rect);
        tree.insert(std::move(entry));
      }
    }
    testing::internal::GetCapturedStdout();
  }

  // An empty line stays as an empty string, so a rectangle that meets nothing keeps its place in
  // the list.
  std::vector<std::string> lines_of(const std::string& path) const {
    std::istringstream in(read_file(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  ScratchDir dir_{"batch_queries"};
  std::string tree_;
};

// Every answer is the tree's own, in input order, for any thread count; the
// tree file is only read; blank lines are skipped.
TEST_F(BatchQueriesTest, AnswersAreTheTreesInInputOrder) {
  std::mt19937 random(8);
  std::string points;
  std::string rects;
  std::vector<std::vector<float>> queries;
  for (int q = 0; q < 2000; ++q) {
    // x runs from -5 to 64.9 and y from -5 to 64, while the stored rectangles lie within 0 to 62,
    // so some queries fall outside them on every side.
    const float x = static_cast<float>(random() % 700) / 10.0f - 5;
    const float y = static_cast<float>(random() % 70) - 5;
    const float w = static_cast<float>(random() % 8);
    queries.push_back({x, y, w});
    // Points are separated by tabs, rectangles by blanks. After queries 0, 500, 1000 and 1500
    // comes a line of two blanks, which must not add to the count of 2000.
    points += std::to_string(x) + "\t" + std::to_string(y) + (q % 500 == 0 ? "\n  \n" : "\n");
    rects += std::to_string(x) + " " + std::to_string(x + w) + " " + std::to_string(y) + " " +
             std::to_string(y + w) + "\n";
  }
  dir_.write("points.txt", points);
  dir_.write("rects.txt", rects);
  const std::string before = read_file(tree_);

  testing::internal::CaptureStdout();
  for (int threads : {1, 3}) {
    const std::string out = dir_.path("nearest-" + std::to_string(threads) + ".txt");
    EXPECT_EQ(nearest_batch(tree_, dir_.path("points.txt"), out, threads), 2000);
  }
  EXPECT_EQ(range_batch(tree_, dir_.path("rects.txt"), dir_.path("counts.txt"), false), 2000);
  EXPECT_EQ(range_batch(tree_, dir_.path("rects.txt"), dir_.path("ids.txt"), true), 2000);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(read_file(tree_), before);

  const std::vector<std::string> one = lines_of(dir_.path("nearest-1.txt"));
  EXPECT_EQ(lines_of(dir_.path("nearest-3.txt")), one);
  const std::vector<std::string> counts = lines_of(dir_.path("counts.txt"));
  const std::vector<std::string> ids = lines_of(dir_.path("ids.txt"));
  // The loop below indexes all three lists by query, so a wrong length has to end the test here.
  ASSERT_EQ(one.size(), 2000u);
  ASSERT_EQ(counts.size(), 2000u);
  ASSERT_EQ(ids.size(), 2000u);
  testing::internal::CaptureStdout();
  RTree tree(tree_.c_str(), nullptr);
  for (int q = 0; q < 2000; ++q) {
    // The files hold the queries as printed, so they are read back the same way.
    const float x = std::stof(std::to_string(queries[q][0]));
    const float y = std::stof(std::to_string(queries[q][1]));
    const float w = queries[q][2];
    const float point[] = {x, y};
    // -2 is neither an id nor the -1 of an empty tree, so a search that left it unset would show
    // in the comparison.
    int id = -2;
    tree.nearest_object(point, &id);
    ASSERT_EQ(one[q], std::to_string(id)) << q;
    const float rect[] = {x, std::stof(std::to_string(x + w)), y, std::stof(std::to_string(y + w))};
    std::vector<int> found;
    tree.range_search(rect, &found);
    ASSERT_EQ(counts[q], std::to_string(found.size())) << q;
    // Built in the order range_search returns the ids, so the comparison covers their order as
    // well as the set.
    std::string listed;
    for (std::size_t i = 0; i < found.size(); ++i) {
      listed += (i > 0 ? " " : "") + std::to_string(found[i]);
    }
    ASSERT_EQ(ids[q], listed) << q;
  }
  testing::internal::GetCapturedStdout();
}

// The points are searched in an order of their own (along a curve over
// their bounding box) and answered in input order: also when the box has no
// width or height, or holds one point, and when the points come in the
// reverse of that order or repeat.
TEST_F(BatchQueriesTest, PointsInAnyLayoutAreAnsweredInInputOrder) {
  struct Case {
    const char* name;
    std::vector<std::vector<float>> points;
  };
  // The last three cases start empty and are filled by index in the loop below, so their order
  // here matters.
  std::vector<Case> cases = {{"one point", {{3.5f, 7.0f}}},
                             {"a line of no width", {}},
                             {"a row of no height, right to left", {}},
                             {"one point again and again, and a far one", {}}};
  for (int k = 0; k < 300; ++k) {
    // 37 and 300 share no factor, so (k * 37) % 300 takes each value from 0 to 299 once, in
    // scattered order: k = 1 gives y = 37 / 4 - 5 = 4.25.
    cases[1].points.push_back({12.0f, static_cast<float>((k * 37) % 300) / 4.0f - 5.0f});
    cases[2].points.push_back({70.0f - static_cast<float>(k) / 4.0f, 30.0f});
    // Six of the 300 points are the far one. It stretches the bounding box so much that the
    // repeated point takes up a single cell of the search grid.
    cases[3].points.push_back(k % 50 == 0 ? std::vector<float>{900.0f, -400.0f}
                                          : std::vector<float>{20.25f, 41.5f});
  }
  testing::internal::CaptureStdout();
  RTree tree(tree_.c_str(), nullptr);
  for (const Case& c : cases) {
    std::string text;
    std::string expected;
    for (const std::vector<float>& point : c.points) {
      text += std::to_string(point[0]) + " " + std::to_string(point[1]) + "\n";
      const float read[] = {std::stof(std::to_string(point[0])),
                            std::stof(std::to_string(point[1]))};
      int id = -2;
      tree.nearest_object(read, &id);
      expected += std::to_string(id) + "\n";
    }
    dir_.write("layout.txt", text);
    nearest_batch(tree_, dir_.path("layout.txt"), dir_.path("layout-out.txt"), 2);
    EXPECT_EQ(read_file(dir_.path("layout-out.txt")), expected) << c.name;
  }
  testing::internal::GetCapturedStdout();
}

// An empty tree answers -1 and finds nothing.
TEST_F(BatchQueriesTest, EmptyTreeAnswersMinusOne) {
  const std::string empty = dir_.path("empty.tree");
  // Creating and closing the tree without an insert leaves a tree file that holds no objects.
  testing::internal::CaptureStdout();
  { RTree tree(empty.c_str(), 1024, nullptr, 2); }
  testing::internal::GetCapturedStdout();
  dir_.write("points.txt", "1 2\n3 4\n");
  dir_.write("rects.txt", "0 10 0 10\n");
  testing::internal::CaptureStdout();
  nearest_batch(empty, dir_.path("points.txt"), "-", 0);
  range_batch(empty, dir_.path("rects.txt"), "-", true);
  range_batch(empty, dir_.path("rects.txt"), "-", false);
  // Two points give two lines of -1, the id list of the one rectangle is an empty line, and its
  // count is 0.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "-1\n-1\n\n0\n");
}

// A line that is not a query stops the run, naming file and line, before
// the output is written; so does a missing tree file.
TEST_F(BatchQueriesTest, BadInputIsNamedAndNothingIsWritten) {
  const struct {
    const char* name;
    const char* text;
    bool points;
    // Matched as a regular expression against standard error, hence the escaped parentheses.
    std::string message;
  } cases[] = {
      {"a point with one coordinate", "1 2\n3\n", true,
       "points.txt:2: expected 2 numbers \\(x y\\)"},
      {"a point with three", "1 2 3\n", true, "points.txt:1: more than 2 numbers \\(x y\\)"},
      {"a word", "1 2\nx y\n", true, "points.txt:2: expected 2 numbers"},
      {"a short rectangle", "0 1 0\n", false,
       "rects.txt:1: expected 4 numbers \\(xlow xhigh ylow yhigh\\)"},
  };
  const std::string out = dir_.path("answers.txt");
  for (const auto& c : cases) {
    const std::string input = dir_.path(c.points ? "points.txt" : "rects.txt");
    dir_.write(c.points ? "points.txt" : "rects.txt", c.text);
    if (c.points) {
      // The bad line makes the batch call throw; EXPECT_EXIT runs it in a child process, so the
      // loop goes on to the next case.
      EXPECT_EXIT(as_program([&] { nearest_batch(tree_, input, out, 1); }),
                  testing::ExitedWithCode(1), c.message)
          << c.name;
    } else {
      EXPECT_EXIT(as_program([&] { range_batch(tree_, input, out, false); }),
                  testing::ExitedWithCode(1), c.message)
          << c.name;
    }
    EXPECT_FALSE(file_exists(out)) << c.name;
  }
  // The points are valid this time, and the tree is opened before they are read, so the message
  // must name the tree file.
  dir_.write("points.txt", "1 2\n");
  EXPECT_EXIT(
      as_program([&] { nearest_batch(dir_.path("none.tree"), dir_.path("points.txt"), out, 1); }),
      testing::ExitedWithCode(1), "cannot open the tree file .*none.tree");
  EXPECT_FALSE(file_exists(out));
}

}  // namespace

}  // namespace stsketch
