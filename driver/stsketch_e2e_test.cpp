// End-to-end runs of `stsketch`, job by job, in a scratch tree laid out as the
// job table expects.

#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/e2e_test_harness.h"

namespace stsketch {

namespace {

using Stsketch = JobLayout;

// Counts line feeds, so a last line without one would not be counted as a record. The two searches
// for 999 work together: the id must open some line after the first and must not open the file.
TEST_F(Stsketch, UniformJobWritesThousandPointsReproducibly) {
  const RunResult first = run("job -1 --seed 17");
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const std::string data = read_file(ds() / "u1k.txt");
  int lines = 0;
  for (char c : data) lines += c == '\n';
  EXPECT_EQ(lines, 1000);
  EXPECT_EQ(data.rfind("999 ", 0) == std::string::npos, true);
  EXPECT_NE(data.find("\n999 "), std::string::npos);

  // The `=` form of the option has to give the same bytes as the spaced form. Each run writes the
  // same u1k.txt, so `data` is the copy taken before the file is replaced. Seed 18 then shows that
  // the seed reaches the generator: a job that ignored it would pass the equality check but not
  // this one.
  ASSERT_EQ(run("job -1 --seed=17").status, 0);
  EXPECT_EQ(read_file(ds() / "u1k.txt"), data);
  ASSERT_EQ(run("job -1 --seed 18").status, 0);
  EXPECT_NE(read_file(ds() / "u1k.txt"), data);
}

TEST_F(Stsketch, JobAndSubcommandsReadTheSeedAlike) {
  // `job N --seed` goes through the subcommands' option code: the same values
  // are taken and refused, and +5 is 5.
  struct Case {
    const char* seed;
    int status;
  };
  // 4294967296 is 2^32, one more than a 32-bit unsigned value can hold, so it checks that the
  // value is refused and not wrapped to 0. "5x" checks that digits followed by other text are not
  // cut down to 5.
  const Case cases[] = {{"5", 0},  {"+5", 0}, {"=5", 0},         {"clock", 0},
                        {"-3", 2}, {"x", 2},  {"4294967296", 2}, {"5x", 2}};
  for (const Case& c : cases) {
    // A case that starts with '=' is glued to the option, giving `--seed=5`; the others get a
    // space, giving `--seed 5`. Both command strings below therefore have to end in `--seed`.
    const std::string seed = c.seed[0] == '=' ? c.seed : std::string(" ") + c.seed;
    for (const char* command : {"job -1 --seed", "generate --seed"}) {
      const RunResult result = run(command + seed);
      EXPECT_EQ(result.status, c.status) << command << seed << ": " << result.err;
      if (c.status == 2) {
        EXPECT_NE(result.err.find("--seed: not an unsigned"), std::string::npos) << result.err;
      }
    }
  }
  // The table above compares exit codes and messages; this part compares the data. The bytes for
  // seed 5 are kept first, because the later runs write to the same path. `job -1` and `generate`
  // must then both reproduce them from +5.
  ASSERT_EQ(run("job -1 --seed 5").status, 0);
  const std::string five = read_file(ds() / "u1k.txt");
  ASSERT_EQ(run("job -1 --seed +5").status, 0);
  EXPECT_EQ(read_file(ds() / "u1k.txt"), five);
  ASSERT_EQ(run("generate --seed +5").status, 0);
  EXPECT_EQ(read_file(ds() / "u1k.txt"), five);
}

TEST_F(Stsketch, UsageErrorsExitWithTwo) {
  // The list mixes a missing job number, numbers and words that are no job, a missing or negative
  // seed, options that `job` does not take, and an unknown subcommand. Note that 0.25 is refused
  // although 0.5 and 2.5 are jobs.
  const char* cases[] = {"job",
                         "job 7",
                         "job 0.25",
                         "job x",
                         "job -1 --seed",
                         "job -1 --seed -3",
                         "job -1 --bogus",
                         "job -1 --json record.json",
                         "frobnicate"};
  for (const char* args : cases) {
    const RunResult result = run(args);
    EXPECT_EQ(result.status, 2) << args;
    // One line that says what is wrong, then where to look.
    const std::size_t first_break = result.err.find('\n');
    // Has to stop the test here: with no line break, first_break + 1 would wrap from npos to 0 and
    // the substr below would compare the whole text.
    ASSERT_NE(first_break, std::string::npos) << args;
    EXPECT_EQ(result.err.rfind("stsketch: ", 0), 0u) << result.err;
    EXPECT_EQ(result.err.substr(first_break + 1), "try 'stsketch --help'\n") << result.err;
    EXPECT_TRUE(result.out.empty()) << args;
  }
}

TEST_F(Stsketch, HelpListsTheJobs) {
  const RunResult result = run("--help");
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("generate_uniform_dataset"), std::string::npos);
}

TEST_F(Stsketch, UnwritableTargetIsAFailure) {
  // Without its directory the output file cannot be created. This is exit code 1, a job that
  // failed, as opposed to 2 for a command line that was refused, and the message is expected on
  // standard output.
  std::filesystem::remove_all(ds());
  const RunResult result = run("job -1 --seed 1");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "could not open or create files\n");
}

TEST_F(Stsketch, NormaliseJobMapsCornerLayoutIntoTheUniverse) {
  // The source columns are id, x low, y low, x high, y high. Over both regions x spans 10 to 20
  // and y spans 100 to 300, and each span is stretched to 0 to 10000. Region 42 has x 12 to 15,
  // which becomes 2000 to 5000, and y 150 to 200, which becomes 2500 to 5000. The output groups
  // the bounds by dimension and numbers the regions from 0.
  write_file(real_ds() / "lb.txt", "41 10 100 20 300\n42 12 150 15 200\n");
  const RunResult result = run("job 0 --seed 1");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(read_file(real_ds() / "lb-1.txt"),
            "0 0.000000 10000.000000 0.000000 10000.000000\n"
            "1 2000.000000 5000.000000 2500.000000 5000.000000\n");
  EXPECT_NE(result.out.find("on dim 2: min=100.000, max=300.000\n"), std::string::npos);
}

TEST_F(Stsketch, NormaliseJobWithoutSourceIsAFailure) {
  const RunResult result = run("job 0 --seed 1");
  EXPECT_EQ(result.status, 1);
  // The path in the message is relative, so the expected text depends on the directory in which
  // the job runs.
  EXPECT_EQ(result.out, "file ../../real ds/lb.txt\nfile not exists!\n");
}

TEST_F(Stsketch, SampleJobTakesTenThousandRenumbered) {
  std::string regions;
  for (int i = 0; i < 10000; ++i) {
    // This file lists both x bounds and then both y bounds, unlike the corner layout of job 0. All
    // regions share y bounds 0 and 1, so the ending of the last sample line is known whichever
    // region is drawn last.
    regions += std::to_string(i) + " " + std::to_string(i) + " " + std::to_string(i + 1) + " 0 1\n";
  }
  write_file(real_ds() / "lb.txt", regions);
  const RunResult result = run("job 0.5 --seed 3");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  // The file holds as many regions as the sample needs, so the job succeeds, yet it still prints a
  // warning after the count.
  EXPECT_NE(result.out.find("\tread 10000 regions\n\twarning: "), std::string::npos);
  const std::string sample = read_file(ds() / "lb10k.txt");
  EXPECT_EQ(sample.rfind("0 ", 0), 0u);
  EXPECT_TRUE(sample.ends_with(" 0.000000 1.000000\n"));
  EXPECT_NE(sample.find("\n9999 "), std::string::npos);
  EXPECT_EQ(sample.find("\n10000 "), std::string::npos);
}

TEST_F(Stsketch, SampleJobRefusesASampleAboveThePopulation) {
  write_file(real_ds() / "lb.txt", "0 1 2 3 4\n");
  const RunResult result = run("job 0.5 --seed 3");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.ends_with("cannot draw a sample of 10000 from 1 regions\n")) << result.out;
  // The refusal must leave no sample text behind that a later job could take for a finished
  // sample.
  EXPECT_EQ(read_file(ds() / "lb10k.txt"), "");
}

TEST_F(Stsketch, SignatureJobsChainOnASmallStream) {
  // Region 0 meets job 4's query square; region 1 lies far from it.
  write_file(ds() / "lb.txt", "0 6000 6100 6200 6300 \n1 9000 9100 9000 9100 \n");
  // Five records with four different timestamps: the two at 10 belong together, which is why the
  // job prints four timestamp lines and writes four groups.
  const std::string stream = "10 0 1 1\n10 0 2 1\n12 1 3 1\n19 0 1 1\n20 0 4 1\n";
  write_file(ds() / "lb100k.sts", stream);
  const RunResult signatures = run("job 3 --seed 1");
  ASSERT_EQ(signatures.status, 0) << signatures.out << signatures.err;
  EXPECT_EQ(signatures.out,
            "computing the sigantures...\ntimestamp 10...\ntimestamp 12...\n"
            "timestamp 19...\ntimestamp 20...\n");
  // Four groups of 56 bytes, then the terminator.
  const std::string file = read_file(ds() / "lb10k.sig16-24");
  ASSERT_EQ(file.size(), 4 * 56 + 4u);
  // The terminator is four 0xFF bytes, which read as a 32-bit signed integer is -1. The expected
  // file size is 4 * 56 + 4 = 228 bytes.
  EXPECT_EQ(file.substr(file.size() - 4), std::string(4, '\xFF'));

  // Job 3 worked from lb100k.sts, while job 4 also needs lb10k.sts. Both get the same records, so
  // the estimate from the signatures and the count from the raw file describe the same data. The
  // order matters: job 4 scans the signature file left by job 3.
  write_file(ds() / "lb10k.sts", stream);
  const RunResult estimate = run("job 4 --seed 1");
  ASSERT_EQ(estimate.status, 0) << estimate.out << estimate.err;
  EXPECT_NE(estimate.out.find("\tread 2 regions\n\twarning: the spatial dataset's cardinality "
                              "is smaller than you thought...\nscanning the signature file...\n"
                              "\test="),
            std::string::npos)
      << estimate.out;
  // The exact count is pinned to 2, while the check above stops at "est=", since the estimate
  // itself is not fixed by this test.
  EXPECT_TRUE(estimate.out.ends_with("scanning the raw file...\n\tact=2\n")) << estimate.out;

  const RunResult queries = run("job 5 --seed 4");
  ASSERT_EQ(queries.status, 0) << queries.out << queries.err;
  EXPECT_TRUE(
      queries.out.ends_with("generating queries...\n"
                            "attaching the actual results to the queries...\n"));
  // The workload holds one query a line, 50 in all. Running the job again with the same seed must
  // give the same file, attached results included.
  const std::string workload = read_file(qs() / "lb100k.1.5k-10");
  int lines = 0;
  for (char c : workload) lines += c == '\n';
  EXPECT_EQ(lines, 50);
  ASSERT_EQ(run("job 5 --seed 4").status, 0);
  EXPECT_EQ(read_file(qs() / "lb100k.1.5k-10"), workload);
}

TEST_F(Stsketch, SignatureJobsReportMissingInputs) {
  const struct {
    const char* job;
    const char* message;
  } cases[] = {
      {"job 3 --seed 1", "could not open the input file\n"},
      {"job 4 --seed 1", "could not open the spatial data file\n"},
      {"job 5 --seed 1", "could not open the spatial data file\n"},
  };
  // Nothing is written to the scratch tree first, so each job stops at the first input it tries.
  // Comparing the whole of standard output also shows that no progress line comes before the
  // message.
  for (const auto& c : cases) {
    const RunResult result = run(c.job);
    EXPECT_EQ(result.status, 1) << c.job;
    EXPECT_EQ(result.out, c.message) << c.job;
  }
}

TEST_F(Stsketch, MovingStreamJobAsksFirst) {
  const std::string prompt = "reall generate moving ds? (y/n)";
  // A capital Y and an empty input count as a refusal, while "yes" is accepted. Exit code 1 is
  // expected in all four cases, so what follows the prompt is what tells a refusal from a stage
  // that started and failed.
  const struct {
    const char* answer;
    const char* after_prompt;  // what follows the prompt on standard output
  } cases[] = {
      {"n\n", ""},
      {"Y\n", ""},
      {"", ""},
      // The answer is taken; the stage starts and finds no region file.
      {"yes\n", "could not open the spatial ds\n"},
  };
  for (const auto& c : cases) {
    const RunResult result = run("job 2 --seed 1", c.answer);
    EXPECT_EQ(result.status, 1) << c.answer;
    EXPECT_EQ(result.out, prompt + c.after_prompt) << c.answer;
    // Even after "yes" the stream file must not exist, so the missing region file has to be
    // noticed before the output is created.
    EXPECT_FALSE(std::filesystem::exists(ds() / "lb100k.st")) << c.answer;
  }
}

TEST_F(Stsketch, SortJobOrdersTheStreamAndKeepsUserFiles) {
  // Records are ordered by the first field and then by the second. The two that start with "1 9"
  // tie and must keep their input order. 1000000 shows that the comparison is numeric: as text it
  // would come before 2.
  write_file(ds() / "lb100k.st", "2 7 0 1\n1 9 1 3\n2 3 2 0\n1 9 0 2\n1000000 0 5 5\n");
  // A user's file with a plain number as its name, such as an intermediate file might be given,
  // must survive the sort unchanged.
  write_file(work() / "1", "not a run file\n");
  const RunResult result = run("job 2.5");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.out,
            "reading the source file...\n"
            "writing intermediate file # 1...done\n"
            "read totally 5 records\n"
            "starting the merging phase\n");
  EXPECT_EQ(read_file(ds() / "lb100k.sts"), "1 9 1 3\n1 9 0 2\n2 3 2 0\n2 7 0 1\n1000000 0 5 5\n");
  EXPECT_EQ(read_file(work() / "1"), "not a run file\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(work())) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives no guaranteed order, so the names are sorted before the comparison.
  // The exact list shows that the intermediate files are gone after the merge.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"1", "trees"}));

  std::filesystem::remove(ds() / "lb100k.st");
  const RunResult missing = run("job 2.5");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "sorry i could not open the source file\n");
}

}  // namespace

}  // namespace stsketch
