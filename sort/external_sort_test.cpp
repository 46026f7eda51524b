#include "sort/external_sort.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/report.h"
#include "sort/run_directory.h"
#include "sort/run_formation.h"
#include "sort/run_merge.h"
#include "testing/output_capture.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

namespace fs = std::filesystem;

std::string format_all(const std::vector<StreamRecord>& records) {
  std::string text;
  char line[kMaxStreamLine];
  for (const StreamRecord& r : records) text.append(line, format_stream_line(line, r));
  return text;
}

// The sorted stream as the straightforward algorithm gives it: a stable sort
// of the whole input by (timestamp, region).
std::string stable_sorted(std::vector<StreamRecord> records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const StreamRecord& a, const StreamRecord& b) {
                     return compare_stream_records(a, b) < 0;
                   });
  return format_all(records);
}

// Stream-like records with many equal keys, and timestamps far beyond the
// generator's range mixed in.
std::vector<StreamRecord> random_records(int count, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<StreamRecord> records;
  const int odd_timestamps[] = {0, -5, 999999, 1000000, 1000001, INT_MAX, INT_MIN};
  for (int i = 0; i < count; ++i) {
    int timestamp = 1 + static_cast<int>(gen() % 6);
    if (gen() % 50 == 0) timestamp = odd_timestamps[gen() % 7];
    const int region = static_cast<int>(gen() % 30) - 1;
    records.push_back({timestamp, region, i, static_cast<int>(gen() % 41)});
  }
  return records;
}

// Runs each test in a scratch working directory of its own.
class ExternalSortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override { fs::current_path(old_cwd_); }

  static void write_file(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
  }

  // Sorts "in.st" into "out.st" and returns what it printed.
  static std::string sort(int run_size, const SortStreamOptions& options = {}) {
    ::testing::internal::CaptureStdout();
    sort_stream({"in.st", "out.st", run_size, options});
    return ::testing::internal::GetCapturedStdout();
  }

  // The names in the working directory other than the test's own files.
  static std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) {
      const std::string name = entry.path().filename().string();
      if (name != "in.st" && name != "out.st") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchDir scratch_{"external_sort"};
  const fs::path dir_{scratch_.root()};
  fs::path old_cwd_;
};

TEST(CompareStreamRecords, OrdersByTimestampThenRegionAndNeverTies) {
  struct Case {
    StreamRecord a, b;
    int expected;
  };
  const Case cases[] = {
      {{1, 9, 0, 0}, {2, 0, 0, 0}, -1},  // timestamp decides first
      {{2, 0, 0, 0}, {1, 9, 0, 0}, 1},   //
      {{3, 4, 0, 0}, {3, 5, 0, 0}, -1},  // then the region
      {{3, 5, 0, 0}, {3, 4, 0, 0}, 1},   //
      {{3, 5, 0, 7}, {3, 5, 9, 1}, 1},   // equal keys: 1 both ways,
      {{3, 5, 9, 1}, {3, 5, 0, 7}, 1},   // airplane and weight ignored
      {{1000000, -1, 0, 0}, {1000000, 0, 0, 0}, -1},
      {{INT_MIN, 0, 0, 0}, {INT_MAX, 0, 0, 0}, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_stream_records(c.a, c.b), c.expected)
        << c.a.timestamp << " " << c.a.region << " vs " << c.b.timestamp << " " << c.b.region;
  }
}

// Runs are sorted by counting when their keys span few (timestamp, region)
// pairs and by radix passes otherwise: both as a stable sort, at the ends of
// the int range as well.
TEST(SortStreamRecords, MatchesAStableSortWhateverTheKeysSpan) {
  struct Case {
    const char* name;
    int t_low, t_span, r_low, r_span;
  };
  const Case cases[] = {
      {"a run of the stream: two timestamps, every region", 1, 2, -1, 3000},
      {"one key", 7, 1, 4, 1},
      {"near the top and bottom of the int range", INT_MAX - 2, 3, INT_MIN, 40},
      {"timestamps far apart", -1000000000, 2000000000, 0, 30},
      {"regions far apart", 1, 3, INT_MIN, -1},  // r_span -1: the whole int range
  };
  std::mt19937 gen(8);
  for (const Case& c : cases) {
    std::vector<StreamRecord> records;
    for (int i = 0; i < 6000; ++i) {
      const auto pick = [&](int low, int span) {
        const std::uint32_t offset = span < 0 ? gen() : gen() % static_cast<std::uint32_t>(span);
        return static_cast<int>(static_cast<std::uint32_t>(low) + offset);
      };
      records.push_back({pick(c.t_low, c.t_span), pick(c.r_low, c.r_span), i, 0});
    }
    std::vector<StreamRecord> expected = records;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const StreamRecord& a, const StreamRecord& b) {
                       return compare_stream_records(a, b) < 0;
                     });
    std::vector<StreamRecord> scratch;
    sort_stream_records(&records, &scratch);
    EXPECT_EQ(format_all(records), format_all(expected)) << c.name;
  }
}

TEST_F(ExternalSortTest, SmallInputsSortAsExpected) {
  struct Case {
    const char* name;
    int run_size;
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      // Runs [0 1] and [2 3]: the tie on (1, 5) takes run 1's records first.
      {"ties across runs", 2, "1 5 0 0\n1 5 1 0\n1 3 2 0\n1 5 3 0\n",
       "1 3 2 0\n1 5 0 0\n1 5 1 0\n1 5 3 0\n"},
      {"timestamps at and beyond a million", 2,
       "1000000 2 0 1\n2147483647 0 1 1\n999999 7 2 1\n1000000 1 3 1\n5 5 4 1\n",
       "5 5 4 1\n999999 7 2 1\n1000000 1 3 1\n1000000 2 0 1\n2147483647 0 1 1\n"},
      {"negative keys", 3, "1 -1 0 0\n-2 4 1 0\n1 -7 2 0\n", "-2 4 1 0\n1 -7 2 0\n1 -1 0 0\n"},
      {"blank lines around one-record runs", 1, "\n2 1 0 3\r\n\n\n1 1 1 3\n\n",
       "1 1 1 3\n2 1 0 3\n"},
      {"loose spacing is written back canonical", 10, "  2  1 0 3 \n\n1\t1 1 3",
       "1 1 1 3\n2 1 0 3\n"},
  };
  for (const Case& c : cases) {
    write_file("in.st", c.input);
    sort(c.run_size);
    EXPECT_EQ(read_file("out.st"), c.expected) << c.name;
    EXPECT_TRUE(leftovers().empty()) << c.name;
  }
}

TEST_F(ExternalSortTest, MatchesStableSortForEveryPathAndThreadCount) {
  struct Case {
    int count;
    int run_size;
    SortStreamOptions options;
    bool by_timestamp = false;  // in timestamp order, as the stream is written
  };
  const Case cases[] = {
      {5000, 300, {1, 0}},     // comparison-sorted runs, one merge pass
      {5000, 300, {4, 0}},     // the same on four threads
      {5000, 300, {1, 2}},     // 17 runs merged two at a time
      {5000, 300, {3, 5}},     // 17 runs, groups of five, then the rest
      {60000, 4096, {1, 0}},   // radix-sorted runs
      {60000, 4096, {8, 3}},   // radix-sorted on eight threads, three passes
      {60000, 4096, {4, 0}},   // one pass cut into four ranges of keys
      {60000, 60000, {3, 0}},  // one run, merged in three ranges
      {1, 1, {1, 2}},          // a single record
      // Each run holds few timestamps: most ranges of keys take records from
      // a few runs only, and some from none.
      {60000, 4096, {4, 0}, true},
      {60000, 1000, {3, 7}, true},
  };
  for (const Case& c : cases) {
    std::vector<StreamRecord> records = random_records(c.count, c.count + c.run_size);
    if (c.by_timestamp) {
      for (StreamRecord& r : records) r.timestamp = r.airplane / 700;
    }
    write_file("in.st", format_all(records));
    sort(c.run_size, c.options);
    EXPECT_EQ(read_file("out.st"), stable_sorted(records))
        << c.count << " records, runs of " << c.run_size << ", " << c.options.threads
        << " threads, width " << c.options.merge_width << (c.by_timestamp ? ", by timestamp" : "");
    EXPECT_TRUE(leftovers().empty());
  }
}

// A merge cut into ranges of keys keeps equal keys together, in run order,
// however few keys there are.
TEST_F(ExternalSortTest, FewKeysKeepTheirRunOrderOnManyThreads) {
  for (int keys : {1, 2, 5}) {
    std::vector<StreamRecord> records = random_records(30000, 3);
    for (StreamRecord& r : records) r = {7, r.airplane % keys, r.airplane, r.weight};
    write_file("in.st", format_all(records));
    sort(1000, {6, 0});
    EXPECT_EQ(read_file("out.st"), stable_sorted(records)) << keys << " keys";
  }
}

// The disk a file takes (not its size).
long long allocated_bytes(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_blocks) * 512 : -1;
}

// A merge gives the runs' disk back as it reads them, so that runs and
// output take about the disk of one of them; the output is the same, cut
// into ranges of keys on several threads (the ranges share pages) or not.
TEST_F(ExternalSortTest, TheMergeGivesBackTheRunsDiskAsItReads) {
  {
    const int probe = ::open("probe", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    ASSERT_GE(probe, 0);
    const std::string page(1 << 16, 'x');
    const bool punches =
        ::write(probe, page.data(), page.size()) == static_cast<ssize_t>(page.size()) &&
        ::fsync(probe) == 0 &&
        ::fallocate(probe, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 1 << 16) == 0;
    ::close(probe);
    fs::remove("probe");
    if (!punches) GTEST_SKIP() << "this file system cannot free a file's pages";
  }
  const std::vector<StreamRecord> records = random_records(60000, 11);
  write_file("in.st", format_all(records));
  for (const int threads : {1, 3}) {
    external_sort::RunDirectory dir("out.st");
    std::vector<external_sort::RunInfo> runs;
    long long total = 0;
    {
      const int in = ::open("in.st", O_RDONLY | O_CLOEXEC);
      ASSERT_GE(in, 0);
      ::testing::internal::CaptureStdout();
      runs = external_sort::form_runs(in, "in.st", 20000, 1, &dir, &total);
      ::testing::internal::GetCapturedStdout();
      ::close(in);
    }
    ASSERT_EQ(runs.size(), 3u);
    // The runs stay open here after the merge removes their names.
    std::vector<int> held;
    for (const external_sort::RunInfo& run : runs) {
      held.push_back(::open(dir.run_path(run.number).c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_GE(held.back(), 0);
      ::fsync(held.back());
      EXPECT_GE(allocated_bytes(held.back()), run.bytes);
    }
    const int out = ::open("out.st", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    ASSERT_GE(out, 0);
    int write_errno = -1;
    external_sort::merge_runs(&dir, runs, out, threads, nullptr, &write_errno, 0,
                              external_sort::MergeDisk::kGiveBack);
    ::close(out);
    EXPECT_EQ(write_errno, 0);
    EXPECT_EQ(read_file("out.st"), stable_sorted(records)) << threads << " threads";
    for (std::size_t i = 0; i < held.size(); ++i) {
      // At most the pages the merge's ranges share are left (and the file
      // system's map of what is left): a run is about 70 pages.
      EXPECT_LE(allocated_bytes(held[i]), 24 * 4096)
          << "run " << i << " of " << runs[i].bytes << " bytes, " << threads << " threads";
      ::close(held[i]);
    }
  }
}

TEST_F(ExternalSortTest, ReportsRunsAndFinalPassProgress) {
  const std::vector<StreamRecord> records = random_records(250001, 9);
  write_file("in.st", format_all(records));
  const std::string expected =
      "reading the source file...\n"
      "writing intermediate file # 1...done\n"
      "writing intermediate file # 2...done\n"
      "writing intermediate file # 3...done\n"
      "read totally 250001 records\n"
      "starting the merging phase\n"
      "merged 100000 records (40.000)\n"
      "merged 200000 records (80.000)\n";
  EXPECT_EQ(sort(100000, {1, 0}), expected);
  // Merging two runs first prints the same: progress counts the final pass only.
  EXPECT_EQ(sort(100000, {4, 2}), expected);
  EXPECT_EQ(read_file("out.st"), stable_sorted(records));
}

TEST_F(ExternalSortTest, RunCountFollowsTheRunSize) {
  struct Case {
    int records;
    const char* runs;  // the run messages expected
  };
  const Case cases[] = {
      {0, ""},
      {4, "writing intermediate file # 1...done\n"},
      {5, "writing intermediate file # 1...done\nwriting intermediate file # 2...done\n"},
  };
  for (const Case& c : cases) {
    const std::vector<StreamRecord> records = random_records(c.records, 1);
    write_file("in.st", format_all(records));
    const std::string out = sort(4);
    EXPECT_EQ(out, std::string("reading the source file...\n") + c.runs + "read totally " +
                       std::to_string(c.records) + " records\nstarting the merging phase\n");
    EXPECT_EQ(read_file("out.st"), stable_sorted(records));
    EXPECT_TRUE(leftovers().empty()) << c.records;
  }
}

TEST_F(ExternalSortTest, UserFilesNamedLikeRunsSurvive) {
  write_file("1", "a user's file\n");
  write_file("2", "another\n");
  fs::create_directory("stsketch-sort-1");
  write_file("stsketch-sort-1/1", "kept\n");
  const std::vector<StreamRecord> records = random_records(100, 2);
  write_file("in.st", format_all(records));
  sort(10);
  EXPECT_EQ(read_file("out.st"), stable_sorted(records));
  EXPECT_EQ(read_file("1"), "a user's file\n");
  EXPECT_EQ(read_file("2"), "another\n");
  EXPECT_EQ(read_file("stsketch-sort-1/1"), "kept\n");
  EXPECT_EQ(leftovers(), (std::vector<std::string>{"1", "2", "stsketch-sort-1"}));
}

// The process may keep few files open: with a hard limit that cannot be
// raised the runs are merged in groups, with one that can, in one pass.
TEST_F(ExternalSortTest, SortsMoreRunsThanTheOpenFileLimit) {
  const std::vector<StreamRecord> records = random_records(3000, 4);
  write_file("in.st", format_all(records));
  const std::string expected = stable_sorted(records);
  for (const rlim_t hard : {rlim_t{80}, RLIM_INFINITY}) {
    EXPECT_EXIT(as_program([&] {
                  rlimit limit{};
                  getrlimit(RLIMIT_NOFILE, &limit);
                  limit.rlim_cur = 80;
                  if (hard != RLIM_INFINITY) limit.rlim_max = hard;
                  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) std::exit(2);
                  discard_stdout();
                  sort_stream({"in.st", "out.st", 10, {2, 0}});  // 300 runs
                  std::exit(read_file("out.st") == expected && leftovers().empty() ? 0 : 3);
                }),
                ::testing::ExitedWithCode(0), "")
        << "hard limit " << hard;
  }
}

TEST_F(ExternalSortTest, FailuresGiveAClearMessageAndRemoveTheRuns) {
  struct Case {
    const char* name;
    const char* input;  // nullptr: no source file
    const char* target;
    const char* message;
  };
  const Case cases[] = {
      {"missing source", nullptr, "out.st", "sorry i could not open the source file\n"},
      {"target in a missing directory", "1 1 1 1\n", "no/such/dir/out.st",
       "sorry i could not create the target file\n"},
      {"three fields", "1 1 1 1\n2 2 2 2\n3 3 3\n4 4 4 4\n", "out.st",
       "in.st:3: expected four integers"},
      {"not a number", "1 1 1 1\n\n1 x 1 1\n", "out.st", "in.st:3: expected four integers"},
  };
  for (const Case& c : cases) {
    fs::remove("in.st");
    if (c.input != nullptr) write_file("in.st", c.input);
    for (int threads : {1, 3}) {
      EXPECT_EXIT(as_program([&] {
                    stdout_to_stderr();  // the message goes to standard output
                    sort_stream({"in.st", c.target, 1, {threads, 0}});
                  }),
                  ::testing::ExitedWithCode(1), c.message)
          << c.name;
      std::vector<std::string> left = leftovers();
      EXPECT_TRUE(left.empty()) << c.name << ": " << (left.empty() ? "" : left[0]);
    }
  }
}

// The line named is counted over every block of the source (4 MB each),
// blank lines and all, whatever the thread count.
TEST_F(ExternalSortTest, AMalformedLineIsNamedByItsNumberInTheWholeSource) {
  std::string text;
  char line[kMaxStreamLine];
  for (int i = 1; i <= 400000; ++i) {
    if (i == 390001) {
      text += "7 7 7\n";
    } else if (i % 1000 == 0) {
      text += "\n";
    } else {
      text.append(line, format_stream_line(line, {i % 90, i % 7000, i, i % 41}));
    }
  }
  write_file("in.st", text);
  ASSERT_GT(text.size(), std::size_t{5} << 20);
  for (int threads : {1, 3}) {
    EXPECT_EXIT(as_program([&] {
                  stdout_to_stderr();  // the message goes to standard output
                  sort_stream({"in.st", "out.st", 50000, {threads, 0}});
                }),
                ::testing::ExitedWithCode(1), "in\\.st:390001: expected four integers")
        << threads << " threads";
    EXPECT_TRUE(leftovers().empty());
  }
}

// A run file that cannot be written (here: the file size limit, its signal
// ignored) stops the sort with the run named, whatever is still in flight on
// the other threads: runs being sorted and written, blocks of the source
// being parsed (the large source spans several blocks). Nothing is left.
TEST_F(ExternalSortTest, ARunFileThatCannotBeWrittenStopsCleanlyOnEveryThreadCount) {
  // The lines that speak as the program carry the name it set.
  set_program_name("stsketch");
  struct Case {
    int records;
    int run_size;
  };
  for (const Case c : {Case{3000, 100}, Case{800000, 2000}}) {
    write_file("in.st", format_all(random_records(c.records, 9)));
    for (int threads : {1, 2, 4}) {
      EXPECT_EXIT(as_program([&] {
                    signal(SIGXFSZ, SIG_IGN);
                    const rlimit limit{512, 512};
                    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::exit(2);
                    stdout_to_stderr();  // the message goes to standard output
                    sort_stream({"in.st", "out.st", c.run_size, {threads, 0}});
                  }),
                  ::testing::ExitedWithCode(1),
                  // All that the child wrote: a sanitizer's report would add to it.
                  ::testing::MatchesRegex("reading the source file\\.\\.\\.\n"
                                          "writing intermediate file # 1\\.\\.\\."
                                          "stsketch: cannot write the sort's run file "
                                          "[^\n]*/stsketch-sort-1/1\n"
                                          "sorry i could not create the intermediate file\n"))
          << c.records << " records on " << threads << " threads";
      std::vector<std::string> left = leftovers();
      EXPECT_TRUE(left.empty()) << threads << " threads: " << (left.empty() ? "" : left[0]);
    }
  }
}

// A merge output whose space is refused (here: beyond the file size limit,
// which the runs stay within) stops the sort before any line of
// it is written, whether it is the target or a run of an earlier pass, and
// leaves nothing behind.
TEST_F(ExternalSortTest, AMergeOutputThatDoesNotFitStopsCleanly) {
  set_program_name("stsketch");
  write_file("in.st", format_all(random_records(600, 5)));  // 7 KB: four runs of 1.8 KB
  struct Case {
    SortStreamOptions options;
    const char* message;
  };
  const Case cases[] = {
      {{1, 0}, "stsketch: cannot write [^\n]*out\\.st[^\n]*: File too large\n"},
      {{4, 0}, "stsketch: cannot write [^\n]*out\\.st[^\n]*: File too large\n"},
      // A group of three runs makes a run of 5 KB.
      {{3, 3},
       "stsketch: cannot write the sort's run file [^\n]*/stsketch-sort-1/5\n"
       "sorry i could not create the intermediate file\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(as_program([&] {
                  signal(SIGXFSZ, SIG_IGN);
                  const rlimit limit{4096, 4096};
                  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::exit(2);
                  stdout_to_stderr();  // the message goes to standard output
                  sort_stream({"in.st", "out.st", 150, c.options});
                }),
                ::testing::ExitedWithCode(1), c.message)
        << c.options.threads << " threads, width " << c.options.merge_width;
    std::vector<std::string> left = leftovers();
    EXPECT_TRUE(left.empty()) << (left.empty() ? "" : left[0]);
  }
}

// The descriptors this process holds.
int open_descriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A program that goes on after a refused sort (a library user, a fuzz
// harness) keeps none of its files open, nor their space.
TEST_F(ExternalSortTest, ARefusedSortLeavesNoFileOpen) {
  write_file("in.st", "1 1 1 1\n2 2 2 2\n3 3 3\n");
  for (int threads : {1, 3}) {
    const int before = open_descriptors();
    for (int k = 0; k < 20; ++k) {
      ::testing::internal::CaptureStdout();
      EXPECT_THROW(sort_stream({"in.st", "out.st", 1, {threads, 0}}), Error);
      ::testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(open_descriptors(), before) << threads << " threads";
    EXPECT_TRUE(leftovers().empty());
  }
}

}  // namespace

}  // namespace stsketch
