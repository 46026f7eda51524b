// Damaged tree files. The format has no checksum, so a changed coordinate or
// id goes unnoticed; structural damage does not: a cut-off file, changed
// header words, node levels and counts, and child references that loop back
// or share a block end the run with a message and status 1 when the tree is
// opened, queried or checked. The damaged-node-header and tree-header cases of
// rtree_test.cpp are not repeated here.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "containers/lin_list.h"
#include "rtree/build_tree.h"
#include "rtree/node_block.h"
#include "rtree/rtree.h"
#include "rtree/tree_test_support.h"

namespace stsketch {

namespace {

using tree_test::int32_at;

// Small blocks give a deep tree from few objects: (128 - 5) / 20 = 6 slots,
// so a node at rest holds at most 4 entries.
constexpr int kBlock = 128;
constexpr int kObjects = 60;
constexpr int kEntry = 20;       // packed entry of 2 dimensions: 4 floats and a ref
constexpr int kRefAt = 16;       // the ref within a packed entry
constexpr int kTreeHeader = 29;  // block file words (8) and the tree header (21)
constexpr int kRootIsLeafAt = 24;

// What a child process printed and how it ended.
struct Outcome {
  int status = 0;  // as waitpid reports it
  std::string output;

  bool exited_with(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
  std::string describe() const {
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status)) + ", output: " + output;
  }
};

// Runs `body` in a child process with standard output and error sent into a
// pipe; the child's exit status is body's result. A child that spends more
// than 20 seconds of CPU time is ended by SIGXCPU, which counts as a hang. CPU
// time, not the clock: a loaded machine stretches the clock, never the work.
Outcome run_in_child(const std::function<int()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_ends[0]);
    dup2(pipe_ends[1], STDOUT_FILENO);
    dup2(pipe_ends[1], STDERR_FILENO);
    close(pipe_ends[1]);
    const rlimit cpu{20, 20};
    setrlimit(RLIMIT_CPU, &cpu);
    const int code = body();
    std::fflush(stdout);
    _exit(code);
  }
  close(pipe_ends[1]);
  Outcome outcome;
  char buffer[512];
  ssize_t got;
  while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0) outcome.output.append(buffer, got);
  close(pipe_ends[0]);
  waitpid(pid, &outcome.status, 0);
  return outcome;
}

// `output` without the lines that every run prints: what is left is the
// run's message.
std::string without_banners(const std::string& output) {
  std::string rest;
  std::size_t begin = 0;
  while (begin < output.size()) {
    std::size_t end = output.find('\n', begin);
    end = end == std::string::npos ? output.size() : end + 1;
    const std::string line = output.substr(begin, end - begin);
    if (line != "BlockFile Version 1.0\n" && line != "heap size=10000\n" &&
        line.rfind("This R-Tree contains", 0) != 0 && line != "\n") {
      rest += line;
    }
    begin = end;
  }
  return rest;
}

// The answers of a fixed set of queries: the nearest object of each point,
// then the ids found in each rectangle.
struct Answers {
  std::vector<int> nearest;
  std::vector<std::set<int>> ranges;

  bool operator==(const Answers& other) const {
    return nearest == other.nearest && ranges == other.ranges;
  }
};

Answers ask(RTree* tree) {
  Answers answers;
  std::vector<float> point(tree->dimensions());
  for (float c : {0.0f, 33.0f, 77.5f, 200.0f}) {
    for (float& p : point) p = c;
    int id = -1;
    tree->nearest_object(point.data(), &id);
    answers.nearest.push_back(id);
  }
  std::vector<float> rect(2 * tree->dimensions());
  for (float side : {10.0f, 50.0f, 1000.0f}) {
    for (int i = 0; i < tree->dimensions(); ++i) {
      rect[2 * i] = 20.0f;
      rect[2 * i + 1] = 20.0f + side;
    }
    LinList found;
    tree->range_search(rect.data(), &found);
    std::set<int> ids;
    for (ListItem* item = found.first_item(); item != nullptr; item = found.next_item()) {
      ids.insert(item->ref);
    }
    answers.ranges.push_back(ids);
  }
  return answers;
}

class TreeFileDamage : public testing::Test {
 protected:
  void SetUp() override {
    path_ = tree_test::scratch_path("regions.tree");
    const std::string text = tree_test::scratch_path("regions.txt");
    std::string regions;
    for (int i = 0; i < kObjects; ++i) {
      const int x = (i * 37) % 100;
      const int y = (i * 53) % 100;
      regions += std::to_string(i) + " " + std::to_string(x) + " " + std::to_string(x + 3) + " " +
                 std::to_string(y) + " " + std::to_string(y + 3) + "\n";
    }
    tree_test::write_text(text, regions);
    testing::internal::CaptureStdout();
    build_tree_job({text.c_str(), path_.c_str(), kBlock, 2});
    testing::internal::GetCapturedStdout();
    intact_ = tree_test::read_bytes(path_);
    root_ = int32_at(intact_, 25);
    auto tree = tree_test::open_tree(path_);
    ASSERT_EQ(tree->check_invariants(), "");
    answers_ = ask(tree.get());
    tree_test::close_tree(&tree);
    ASSERT_GE(level(root_), 2) << "the fixture needs a tree of three levels";
  }

  void restore(const std::vector<unsigned char>& bytes) const {
    tree_test::write_text(path_, std::string(bytes.begin(), bytes.end()));
  }

  long node_at(int block) const { return static_cast<long>(block + 1) * kBlock; }
  int level(int block) const { return static_cast<signed char>(intact_[node_at(block)]); }
  int count(int block) const { return int32_at(intact_, node_at(block) + 1); }
  long entry_at(int block, int k) const { return node_at(block) + 5 + k * kEntry; }
  int child(int block, int k) const { return int32_at(intact_, entry_at(block, k) + kRefAt); }

  // Opens the damaged file and runs `operation`, which names what it found.
  // Damage to the child references below the root, made by patching
  // `bytes` at `offset`: loops, a block with two parents, children at the
  // wrong level. `message` names the block at fault. A walk that stops at
  // the first object found may miss a block's second parent: such damage is
  // not `on_every_walk`.
  struct ReferenceDamage {
    const char* name;
    long offset;
    std::vector<char> bytes;
    std::string message;
    bool on_every_walk;
  };
  std::vector<ReferenceDamage> reference_damage() const {
    const int upper = child(root_, 0);
    const std::string reached = " is reached a second";
    return {
        {"a child reference back to the root", entry_at(upper, 0) + kRefAt,
         tree_test::int32_bytes(root_), "block " + std::to_string(root_) + reached, true},
        {"a reference to the node itself", entry_at(upper, 0) + kRefAt,
         tree_test::int32_bytes(upper), "block " + std::to_string(upper) + reached, true},
        {"two entries of the root for one child (rectangle and reference)", entry_at(root_, 1),
         std::vector<char>(intact_.begin() + entry_at(root_, 0),
                           intact_.begin() + entry_at(root_, 0) + kEntry),
         "block " + std::to_string(upper) + reached, false},
        {"a child at its parent's level",
         node_at(upper),
         {static_cast<char>(level(root_))},
         "block " + std::to_string(upper) + " holds level " + std::to_string(level(root_)),
         true},
        {"a child two levels below its parent",
         node_at(upper),
         {static_cast<char>(level(root_) - 2)},
         "block " + std::to_string(upper) + " holds level " + std::to_string(level(root_) - 2),
         true},
    };
  }

  Outcome open_and(const std::function<std::string(RTree*)>& operation) const {
    return run_in_child([&] {
      RTree tree(path_.c_str(), nullptr);
      const std::string problem = operation(&tree);
      std::fputs(problem.c_str(), stderr);
      return problem.empty() ? 0 : 1;
    });
  }

  std::string path_;
  std::vector<unsigned char> intact_;
  int root_ = 0;
  Answers answers_;
};

TEST_F(TreeFileDamage, CutOffFileIsRefusedWhenOpened) {
  struct Case {
    const char* name;
    long length;
    const char* message;
  } cases[] = {
      {"empty", 0, "the file is too short for the header"},
      {"inside the block file's words", 6, "the file is too short for the header"},
      {"inside the header block", kBlock / 2, "are too few for"},
      {"only the header block", kBlock, "are too few for"},
      {"inside the last node", static_cast<long>(intact_.size()) - 1, "are too few for"},
      {"without the last node", static_cast<long>(intact_.size()) - kBlock, "are too few for"},
  };
  for (const Case& c : cases) {
    restore(std::vector<unsigned char>(intact_.begin(), intact_.begin() + c.length));
    const Outcome outcome = open_and([](RTree*) { return std::string("opened"); });
    EXPECT_TRUE(outcome.exited_with(1)) << c.name << ": " << outcome.describe();
    EXPECT_NE(outcome.output.find(c.message), std::string::npos)
        << c.name << ": " << outcome.output;
    EXPECT_NE(outcome.output.find(path_), std::string::npos) << c.name;
  }
}

TEST_F(TreeFileDamage, LoopingOrSharedChildReferencesEndEveryQuery) {
  // A node one level above the data nodes, and its parent.
  const int upper = child(root_, 0);
  const int lower = child(upper, 0);
  ASSERT_EQ(level(lower), level(root_) - 2);
  ASSERT_GE(count(root_), 2);
  const std::vector<ReferenceDamage> cases = reference_damage();
  // A point inside the first object below `lower`: every query reaches the
  // damaged part of the tree.
  const float x =
      node_block::read_float(reinterpret_cast<const char*>(&intact_[entry_at(lower, 0)]));
  const float y =
      node_block::read_float(reinterpret_cast<const char*>(&intact_[entry_at(lower, 0) + 8]));
  for (const ReferenceDamage& c : cases) {
    restore(intact_);
    tree_test::patch_bytes(path_, c.offset, c.bytes);
    const Outcome nearest = open_and([&](RTree* tree) {
      const float point[] = {x, y};
      int id;
      tree->nearest_object(point, &id);
      return std::string();
    });
    const Outcome range = open_and([](RTree* tree) {
      const float everything[] = {-1e9f, 1e9f, -1e9f, 1e9f};
      LinList found;
      tree->range_search(everything, &found);
      return std::string();
    });
    const Outcome check = open_and([](RTree* tree) { return tree->check_invariants(); });
    for (const Outcome* o : {&nearest, &range}) {
      EXPECT_TRUE(o->exited_with(1)) << c.name << ": " << o->describe();
      EXPECT_NE(o->output.find(c.message), std::string::npos) << c.name << ": " << o->output;
      EXPECT_NE(o->output.find("tree file " + path_ + " is damaged"), std::string::npos) << c.name;
    }
    EXPECT_TRUE(check.exited_with(1)) << c.name << ": " << check.describe();
  }
}

// Insertion, deletion, lookup, the dominated query and the object count walk the tree too: on
// a looping child reference or a child at the wrong level they end with the
// damaged-file message (insertion, which follows one path, may also finish
// when its path misses the damage); never a crash or an endless walk.
TEST_F(TreeFileDamage, LoopingReferencesEndUpdatesAndLookups) {
  const int upper = child(root_, 0);
  const int lower = child(upper, 0);
  // The first object below `lower`, as the tree holds it.
  const char* packed = reinterpret_cast<const char*>(&intact_[entry_at(lower, 0)]);
  float rect[4];
  for (int k = 0; k < 4; ++k) rect[k] = node_block::read_float(packed + 4 * k);
  const int id = node_block::read_ref(packed, 2);
  const auto object = [&rect, id](RTree* tree) {
    auto entry = std::make_unique<NodeEntry>(2, tree);
    entry->ref = id;
    for (int k = 0; k < 4; ++k) entry->rect[k] = rect[k];
    return entry;
  };
  for (const ReferenceDamage& c : reference_damage()) {
    if (!c.on_every_walk) continue;
    restore(intact_);
    tree_test::patch_bytes(path_, c.offset, c.bytes);
    const Outcome lookup = open_and([&](RTree* tree) {
      tree->holds_object(*object(tree));
      return std::string();
    });
    const Outcome deletion = open_and([&](RTree* tree) {
      tree->delete_entry(*object(tree));
      return std::string();
    });
    const Outcome dominated = open_and([&](RTree* tree) {
      const float point[] = {rect[0], rect[2]};
      int found;
      tree->nearest_dominated(point, &found);
      return std::string();
    });
    const Outcome counting = open_and([](RTree* tree) {
      tree->load_root();
      tree->loaded_root()->count_objects();
      return std::string();
    });
    for (const Outcome* o : {&lookup, &deletion, &dominated, &counting}) {
      EXPECT_TRUE(o->exited_with(1)) << c.name << ": " << o->describe();
      EXPECT_NE(o->output.find(c.message), std::string::npos) << c.name << ": " << o->output;
      EXPECT_NE(o->output.find("tree file " + path_ + " is damaged"), std::string::npos) << c.name;
    }
    const Outcome insertion = open_and([&](RTree* tree) {
      auto entry = object(tree);
      entry->ref = 1000000;
      tree->insert(std::move(entry));
      return std::string();
    });
    EXPECT_TRUE(
        insertion.exited_with(0) ||
        (insertion.exited_with(1) && insertion.output.find("is damaged") != std::string::npos))
        << c.name << ": " << insertion.describe();
  }
}

// The checker goes on past the first problem: two damaged nodes in different
// subtrees are both named, with the counters that no longer agree, and it
// reports rather than ends the process.
TEST_F(TreeFileDamage, CheckerCollectsEveryProblem) {
  const int first = child(root_, 0);
  const int last = child(root_, count(root_) - 1);
  restore(intact_);
  tree_test::patch_bytes(path_, node_at(child(first, 0)) + 1, tree_test::int32_bytes(1000));
  tree_test::patch_bytes(path_, entry_at(last, 0), tree_test::int32_bytes(0x7f7fffff));
  const Outcome check = open_and([](RTree* tree) { return tree->check_invariants(); });
  EXPECT_TRUE(check.exited_with(1)) << check.describe();
  const std::string report = without_banners(check.output);
  EXPECT_NE(report.find("block " + std::to_string(child(first, 0)) + " holds level"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("block " + std::to_string(child(last, 0)) +
                        ": its parent's rectangle is not its bounding box"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("the counters say 60"), std::string::npos) << report;
}

TEST_F(TreeFileDamage, ReferencesSharedAtEveryLevelCostOneVisitEach) {
  // Every entry of every internal node on the leftmost path refers to that
  // path's next node: without a guard a range query would walk
  // count^levels paths.
  restore(intact_);
  for (int block = root_; level(block) > 0; block = child(block, 0)) {
    for (int k = 1; k < count(block); ++k) {
      tree_test::patch_bytes(path_, entry_at(block, k),
                             std::vector<char>(intact_.begin() + entry_at(block, 0),
                                               intact_.begin() + entry_at(block, 0) + kEntry));
    }
  }
  const Outcome range = open_and([](RTree* tree) {
    const float everything[] = {-1e9f, 1e9f, -1e9f, 1e9f};
    LinList found;
    tree->range_search(everything, &found);
    return std::string();
  });
  EXPECT_TRUE(range.exited_with(1)) << range.describe();
  EXPECT_NE(range.output.find("is reached a second time"), std::string::npos) << range.output;
}

// Every value that a flipped bit or byte leaves in the block file's words, the
// tree header and the level and count of every node stops the run with a
// message and status 1, when the tree is opened, queried or checked; never a
// crash, a hang or a silently changed answer. The one exception is the
// header's root_is_leaf flag, which no operation reads: flipped, every query
// answers as before.
TEST_F(TreeFileDamage, FlippedHeaderBytesAreReportedOrHarmless) {
  std::vector<long> offsets;
  for (long b = 0; b < kTreeHeader; ++b) offsets.push_back(b);
  const int blocks = int32_at(intact_, 4);
  for (int block = 0; block < blocks; ++block) {
    for (long b = 0; b < 5; ++b) offsets.push_back(node_at(block) + b);
  }
  for (long offset : offsets) {
    for (unsigned char mask : {0x01, 0x10, 0x80, 0xff}) {
      std::vector<unsigned char> damaged = intact_;
      damaged[offset] ^= mask;
      restore(damaged);
      const Outcome outcome = open_and([this](RTree* tree) {
        const Answers answers = ask(tree);
        const std::string problem = tree->check_invariants();
        if (!problem.empty()) return problem;
        return answers == answers_ ? std::string() : std::string("the answers changed");
      });
      const std::string where =
          "byte " + std::to_string(offset) + " ^ " + std::to_string(mask) + ": ";
      if (offset == kRootIsLeafAt) {
        EXPECT_TRUE(outcome.exited_with(0)) << where << outcome.describe();
        continue;
      }
      EXPECT_TRUE(outcome.exited_with(1)) << where << outcome.describe();
      EXPECT_NE(without_banners(outcome.output), "") << where << outcome.output;
      EXPECT_EQ(outcome.output.find("the answers changed"), std::string::npos) << where;
    }
  }
}

}  // namespace

}  // namespace stsketch
