/*
 * Checks that the index gives the same object as the tree's own search, above all where several
 * rectangles are equally near. A generator draws rectangles from a seeded engine; the test writes
 * them as text, builds a tree file from that, opens it and puts an index over it. The same engine
 * then supplies the probe points, and each is answered by both searches. The index and the
 * scratches live in an inner block so that they are gone before the tree is closed.
 */
#include "rtree/nearest_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "rtree/build_tree.h"
#include "rtree/search_scratch.h"
#include "rtree/tree_test_support.h"

namespace stsketch {

namespace {

struct Rect {
  float x_low, x_high, y_low, y_high;
};

// Region sets that make ties: overlapping rectangles on a coarse lattice
// (shared borders and corners, points inside several regions), copies of
// one rectangle, points as rectangles, a lone region, and regions far apart.
std::vector<Rect> clustered(std::mt19937& random) {
  std::vector<Rect> rects;
  // Centres 100 apart, offsets up to 40 and sides up to 12 keep a cluster within 52 units, so at
  // least 48 empty units separate neighbours. A side of 0 gives a segment or a single point.
  std::uniform_int_distribution<int> centre(0, 9);
  std::uniform_int_distribution<int> offset(0, 40);
  std::uniform_int_distribution<int> side(0, 12);
  for (int k = 0; k < 600; ++k) {
    const float x = static_cast<float>(centre(random) * 100 + offset(random));
    const float y = static_cast<float>(centre(random) * 100 + offset(random));
    rects.push_back(
        {x, x + static_cast<float>(side(random)), y, y + static_cast<float>(side(random))});
  }
  return rects;
}

// With 40 equal rectangles every probe is a tie, so the id returned depends wholly on the order in
// which the tree's search reaches them.
std::vector<Rect> copies(std::mt19937&) { return std::vector<Rect>(40, Rect{10, 20, 10, 20}); }

std::vector<Rect> points(std::mt19937& random) {
  std::vector<Rect> rects;
  std::uniform_int_distribution<int> at(0, 30);
  // 300 draws over 31 x 31 = 961 positions make repeated points very likely, hence ties at
  // distance zero.
  for (int k = 0; k < 300; ++k) {
    const float x = static_cast<float>(at(random));
    const float y = static_cast<float>(at(random));
    rects.push_back({x, x, y, y});
  }
  return rects;
}

std::vector<Rect> lone(std::mt19937&) { return {Rect{3.5f, 7.25f, -2, 1}}; }

std::vector<Rect> sparse(std::mt19937& random) {
  std::vector<Rect> rects;
  std::uniform_real_distribution<float> at(-5000, 5000);
  for (int k = 0; k < 400; ++k) {
    const float x = at(random);
    const float y = at(random);
    rects.push_back({x, x + 3.0f, y, y + 0.5f});
  }
  return rects;
}

struct DataSet {
  const char* name;
  std::vector<Rect> (*make)(std::mt19937&);
  int block_length;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the set's name for a
// parameter instead of its raw bytes.
void PrintTo(const DataSet& set, std::ostream* out) { *out << set.name; }

class NearestIndexTest : public testing::TestWithParam<DataSet> {};

// Points that find ties and borders: every rectangle's corners, edge middles
// and centre, lattice points, points at random in and around the box, and
// points the index leaves to the tree (outside the box, NaN, far away).
std::vector<std::vector<float>> probes(const std::vector<Rect>& rects, std::mt19937& random) {
  // The box starts from the first rectangle, so `rects` must not be empty.
  float x0 = rects[0].x_low, x1 = rects[0].x_high, y0 = rects[0].y_low, y1 = rects[0].y_high;
  for (const Rect& r : rects) {
    x0 = std::min(x0, r.x_low);
    x1 = std::max(x1, r.x_high);
    y0 = std::min(y0, r.y_low);
    y1 = std::max(y1, r.y_high);
  }
  std::vector<std::vector<float>> out;
  for (const Rect& r : rects) {
    const float mx = (r.x_low + r.x_high) / 2;
    const float my = (r.y_low + r.y_high) / 2;
    for (float x : {r.x_low, mx, r.x_high}) {
      for (float y : {r.y_low, my, r.y_high}) out.push_back({x, y});
    }
  }
  // The floor of 1 keeps the random range from collapsing when the box has no width or height. For
  // the lone rectangle w is 3.75, so x runs from 3.125 to 7.625.
  const float w = std::max(1.0f, x1 - x0);
  const float h = std::max(1.0f, y1 - y0);
  std::uniform_real_distribution<float> ux(x0 - w / 10, x1 + w / 10);
  std::uniform_real_distribution<float> uy(y0 - h / 10, y1 + h / 10);
  for (int k = 0; k < 20000; ++k) out.push_back({ux(random), uy(random)});
  for (int k = 0; k < 5000; ++k) out.push_back({std::round(ux(random)), std::round(uy(random))});
  for (float x : {x0, x1}) {
    for (float y : {y0, y1}) out.push_back({x, y});
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  out.push_back({nan, y0});
  out.push_back({x0, nan});
  out.push_back({-inf, y0});
  // The square of 1e19 is 1e38 and still fits a float, while 3e20 squared is 9e40, beyond the
  // largest float of about 3.4e38.
  out.push_back({x0 - 1e19f, y0});
  out.push_back({x1 + 3e20f, y1 + 3e20f});
  return out;
}

// The index answers every point as the tree's own search does.
TEST_P(NearestIndexTest, AnswersWhatTheTreeAnswers) {
  const DataSet& set = GetParam();
  std::mt19937 random(7);
  const std::vector<Rect> rects = set.make(random);
  std::string text;
  for (std::size_t k = 0; k < rects.size(); ++k) {
    char line[160];
    // Nine significant digits bring a float back exactly from text, so probes taken from `rects`
    // lie precisely on the borders of the stored rectangles.
    std::snprintf(line, sizeof line, "%zu %.9g %.9g %.9g %.9g\n", k, rects[k].x_low,
                  rects[k].x_high, rects[k].y_low, rects[k].y_high);
    text += line;
  }
  const std::string text_path = tree_test::scratch_path("regions.txt");
  const std::string tree_path = tree_test::scratch_path("regions.tree");
  tree_test::write_text(text_path, text);
  testing::internal::CaptureStdout();
  build_tree_job({text_path.c_str(), tree_path.c_str(), set.block_length, 2});
  testing::internal::GetCapturedStdout();
  std::unique_ptr<RTree> tree = tree_test::open_tree(tree_path);
  {
    NearestIndex index(*tree, 3);
    EXPECT_TRUE(index.active());
    {
      const NearestIndex alone(*tree);  // built on one thread: the same index
      EXPECT_EQ(alone.cell_count(), index.cell_count());
      EXPECT_EQ(alone.candidate_count(), index.candidate_count());
    }
    std::unique_ptr<SearchScratch> mine = tree->make_scratch();
    // Separate scratches keep either search from seeing what the other left behind.
    std::unique_ptr<SearchScratch> theirs = tree->make_scratch();
    int differ = 0;
    for (const std::vector<float>& p : probes(rects, random)) {
      int expected = -1;
      int id = -1;
      tree->nearest_object(p.data(), &expected, *theirs);
      index.nearest_object(p.data(), &id, *mine);
      // Every mismatch is counted but only the first five are printed; the final check reports the
      // total.
      if (id != expected && ++differ <= 5) {
        ADD_FAILURE() << "at (" << p[0] << ", " << p[1] << "): " << id << ", the tree " << expected;
      }
    }
    EXPECT_EQ(differ, 0);
  }
  tree_test::close_tree(&tree);
}

// Two-dimensional entries take 20 bytes, so a block of 1024 has (1024 - 5) / 20 = 50 slots and one
// of 128 has 6. Both clustered sets draw the same rectangles from the same seed and differ only in
// the shape of the tree.
INSTANTIATE_TEST_SUITE_P(
    Sets, NearestIndexTest,
    testing::Values(DataSet{"clustered", clustered, 1024},
                    DataSet{"clustered_deep", clustered, 128}, DataSet{"copies", copies, 256},
                    DataSet{"points", points, 1024}, DataSet{"lone", lone, 1024},
                    DataSet{"sparse", sparse, 256}),
    [](const testing::TestParamInfo<DataSet>& info) { return std::string(info.param.name); });

// A tree of three dimensions is not indexed: its questions go to the tree.
TEST(NearestIndexShape, ThreeDimensionsLeaveEveryQuestionToTheTree) {
  const std::string tree_path = tree_test::scratch_path("cube.tree");
  std::unique_ptr<RTree> tree = tree_test::empty_tree(tree_path, 1024, 3);
  tree_test::close_tree(&tree);
  tree = tree_test::open_tree(tree_path);
  NearestIndex index(*tree);
  EXPECT_FALSE(index.active());
  tree_test::close_tree(&tree);
}

}  // namespace

}  // namespace stsketch
