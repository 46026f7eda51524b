// End-to-end runs of the subcommands: argument parsing, each subcommand
// against its job, `evaluate` against job 4, and a tiny experiment.

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "driver/e2e_test_harness.h"

namespace stsketch {

namespace {

using Cli = JobLayout;
namespace fs = std::filesystem;

// Drives the parser with a table of command lines. A refused line has to exit with 2 and a help
// request with 0, and the status also selects the stream that is searched for the expected
// fragment.
TEST_F(Cli, UsageErrorsAndHelp) {
  struct Case {
    const char* args;
    int status;
    const char* text;  // expected in stderr (status 2) or stdout (status 0)
  } cases[] = {
      {"generate --bogus 1", 2, "unknown option --bogus"},
      {"generate --count", 2, "option --count needs a value"},
      {"generate --count 12x", 2, "--count: not an integer: '12x'"},
      {"generate --side abc", 2, "--side: not a number"},
      {"generate --kind lines", 2, "--kind: expected points or map"},
      {"generate stray", 2, "unexpected argument 'stray'"},
      {"signatures --pcsa yes", 2, "--pcsa: expected 1 or 0"},
      {"sort --run-size 0", 2, "--run-size: must lie between 1 and"},
      {"experiment --interval 200", 2, "--interval: must lie between 1 and --timestamps"},
      {"experiment --seed -4", 2, "--seed: not an unsigned 32-bit integer"},
      {"generate --help", 0, "--distribution"},
      {"build-tree --help", 0, "--append"},
      {"experiment --help", 0, "--synthetic"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    const std::string& text = c.status == 0 ? r.out : r.err;
    EXPECT_NE(text.find(c.text), std::string::npos) << c.args << "\n" << text;
    if (c.status == 2) {
      // One line, then where the command's options are told.
      const std::string command(c.args, std::string_view(c.args).find(' '));
      const std::size_t first_break = r.err.find('\n');
      ASSERT_NE(first_break, std::string::npos) << c.args;
      // Comparing the whole rest of stderr, not searching in it, proves that the error itself took
      // one line and that nothing follows the hint.
      EXPECT_EQ(r.err.substr(first_break + 1), "try 'stsketch " + command + " --help'\n")
          << c.args << "\n"
          << r.err;
    }
  }
}

TEST_F(Cli, VersionAndLayouts) {
  const RunResult version = run("--version");
  EXPECT_EQ(version.status, 0);
  // regex_match has to cover the entire output, so stray text before or after the version fails.
  // The numbers themselves are left open, and a new release does not break the test.
  EXPECT_TRUE(std::regex_match(version.out, std::regex("stsketch [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version.out;
  const RunResult normalise = run("normalise --help");
  ASSERT_EQ(normalise.status, 0);
  // Each fragment begins with a line break and two blanks, so the layout number has to open a line
  // of its own and cannot be found in the middle of other text.
  for (const char* layout :
       {"\n  1  id, lower corner", "\n  2  per dimension", "\n  3  one coordinate",
        "\n  4  id, per dimension", "\n  5  lower corner"}) {
    EXPECT_NE(normalise.out.find(layout), std::string::npos) << layout << normalise.out;
  }
}

// Checks that a switch may stand bare, take its value after a blank or take it after an equals
// sign. The first commands prepare the sorted stream that the signatures runs need: regions, tree,
// stream, sort.
TEST_F(Cli, FlagsStandAloneOrWithAValue) {
  ASSERT_EQ(run("generate --kind map --count 300 --out ../ds/r.txt --seed 4").status, 0);
  ASSERT_EQ(run("stream --regions ../ds/r.txt --tree ../ds/r.tree --out ../ds/s.txt --expected 300"
                " --airplanes 200 --timestamps 5 --seed 3 --yes")
                .status,
            1);  // no tree yet: the stage itself stops, not the parser
  ASSERT_EQ(run("build-tree --regions ../ds/r.txt --tree ../ds/r.tree").status, 0);
  // The command that failed above is repeated unchanged. It succeeds once the tree exists, so the
  // earlier status 1 came from the missing file and not from the bare --yes at the end of the
  // line.
  ASSERT_EQ(run("stream --regions ../ds/r.txt --tree ../ds/r.tree --out ../ds/s.txt --expected 300"
                " --airplanes 200 --timestamps 5 --seed 3 --yes")
                .status,
            0);
  ASSERT_EQ(run("sort --in ../ds/s.txt --out ../ds/s.sorted").status, 0);
  // Each spelling of the same value writes the same file.
  struct Spelling {
    const char* pcsa;
    bool on;
  } spellings[] = {{"--pcsa", true},
                   {"--pcsa=1", true},
                   {"--pcsa 1", true},
                   {"--pcsa=0", false},
                   {"--pcsa 0", false}};
  std::string on, off;
  for (const Spelling& s : spellings) {
    // --bulk 0 comes after the spelling on purpose: a bare --pcsa is then followed by another
    // option, which the parser must not swallow as its value.
    const RunResult r = run(std::string("signatures --stream ../ds/s.sorted --out ../ds/x.sig ") +
                            s.pcsa + " --bulk 0");
    ASSERT_EQ(r.status, 0) << s.pcsa << r.err;
    std::string& reference = s.on ? on : off;
    const std::string bytes = read_file(ds() / "x.sig");
    // The first file written for a setting becomes the reference for the later spellings of that
    // setting: three spellings share on, two share off.
    if (reference.empty()) reference = bytes;
    EXPECT_TRUE(bytes == reference) << s.pcsa;
  }
  // If --pcsa were ignored, the five files would agree and the loop would still pass. The two
  // settings therefore have to produce different bytes.
  EXPECT_FALSE(on == off);

  // --append onto a tree that holds objects says what becomes of them.
  const RunResult appended = run("build-tree --regions ../ds/r.txt --tree ../ds/r.tree --append");
  EXPECT_EQ(appended.status, 0);
  EXPECT_NE(appended.err.find("warning: ../ds/r.tree holds 300 objects"), std::string::npos)
      << appended.err;
  // new.tree does not exist yet, so --append has no objects to warn about and stderr must stay
  // empty.
  const RunResult fresh = run("build-tree --regions ../ds/r.txt --tree ../ds/new.tree --append");
  EXPECT_EQ(fresh.status, 0);
  EXPECT_EQ(fresh.err, "");
}

// Without arguments the program starts its built-in job. Its input files are absent here, so the
// run has to stop with status 1 and tell the user which files it wanted and where to go next.
TEST_F(Cli, BuiltInJobNamesTheFilesItExpects) {
  const RunResult r = run("");
  EXPECT_EQ(r.status, 1);
  const std::size_t at =
      r.err.find("stsketch: the built-in job 5 expects ../ds/lb.txt, ../ds/lb100k.sts");
  ASSERT_NE(at, std::string::npos) << r.err;
  // Searching from at, not from the start, requires the advice to come after the list of files.
  EXPECT_NE(r.err.find("'stsketch experiment'", at), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("'stsketch --help'", at), std::string::npos) << r.err;
  EXPECT_EQ(r.err.back(), '\n');
}

// Reads the command names out of the program's own listing and then asks each for its help, so a
// command added to the listing is checked here without a change to the second loop.
TEST_F(Cli, EveryCommandIsListedWithItsHelp) {
  const RunResult listing = run("--help");
  ASSERT_EQ(listing.status, 0);
  // The commands as the listing names them, between "commands:" and the next
  // blank line; every summary starts in the same column.
  std::vector<std::string> names;
  std::size_t column = 0;
  const std::size_t from = listing.out.find("commands:\n");
  ASSERT_NE(from, std::string::npos) << listing.out;
  // The heading "commands:" and its line break are 10 characters, so the stream starts at the
  // first command. The loop below ends at the first blank line.
  std::istringstream lines(listing.out.substr(from + 10));
  for (std::string line; std::getline(lines, line) && !line.empty();) {
    // A row starts with two blanks, so the name begins at index 2. For a row starting "  sort   ",
    // the next blank is at 6 and substr(2, 4) gives "sort"; the summary starts at the first
    // non-blank after that.
    const std::size_t end = line.find(' ', 2);
    const std::size_t summary = line.find_first_not_of(' ', end);
    ASSERT_NE(summary, std::string::npos) << line;
    // Zero stands for "not set yet", which is unambiguous because a summary cannot start at column
    // 0. The first row sets the column and the others have to match it.
    if (column == 0) column = summary;
    EXPECT_EQ(summary, column) << line;
    names.push_back(line.substr(2, end - 2));
  }
  // Guards against a command dropping out of the listing, which the loop over names could not
  // notice because it visits only what was listed.
  for (const char* name : {"generate", "normalise", "import-regions", "sample", "build-tree",
                           "stream", "locate", "nearest", "range", "sort", "signatures", "merge",
                           "estimate", "queries", "evaluate", "index", "experiment"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  for (const std::string& name : names) {
    const RunResult help = run(name + " --help");
    EXPECT_EQ(help.status, 0) << name;
    // rfind with start position 0 can match only at the beginning, so a result of 0 means that the
    // help text opens with this usage line.
    EXPECT_EQ(help.out.rfind("usage: stsketch " + name + " [options]\n", 0), 0u) << help.out;
    // Every option's text starts in the column of --help's.
    const std::size_t options = help.out.find("\noptions:\n");
    ASSERT_NE(options, std::string::npos) << name;
    // Skips the line break, "options:" and the next line break, again 10 characters, to reach the
    // first option row.
    std::istringstream option_lines(help.out.substr(options + 10));
    std::size_t text_column = 0;
    for (std::string line; std::getline(option_lines, line) && !line.empty();) {
      ASSERT_EQ(line.rfind("  --", 0), 0u) << name << ": " << line;
      // The two blanks and two dashes checked above fill columns 0 to 3, so the search for the end
      // of the option name starts at 4; the next non-blank is where the text column is measured.
      const std::size_t text = line.find_first_not_of(' ', line.find(' ', 4));
      if (text_column == 0) text_column = text;
      EXPECT_EQ(text, text_column) << name << ": " << line;
    }
    EXPECT_NE(help.out.find("  --help "), std::string::npos) << name;
  }
}

// Moves a file of the scratch tree aside and returns its bytes.
std::string take(const fs::path& path) {
  // Deleting the file is what makes the later comparisons count: a subcommand that wrote nothing
  // could otherwise pass on the file that its job had left behind.
  std::string bytes = read_file(path);
  fs::remove(path);
  return bytes;
}

// One long test, because later steps read what earlier ones leave on disk: regions, tree, stream,
// sorted stream, signatures and queries. For a file that a job also writes, the job runs first,
// its file is taken away, and the subcommand has to write the same bytes. Moving a step can
// therefore break those after it.
TEST_F(Cli, SubcommandsWriteWhatTheirJobsWrite) {
  // generate = job -1
  ASSERT_EQ(run("job -1 --seed 9").status, 0);
  const std::string job_points = take(ds() / "u1k.txt");
  ASSERT_EQ(run("generate --seed 9").status, 0);
  // Both runs use seed 9, so the random points repeat and the files can be compared byte for byte.
  EXPECT_TRUE(take(ds() / "u1k.txt") == job_points);

  // The region file that jobs 1, 2, 4 and 5 read.
  ASSERT_EQ(run("generate --kind map --count 1500 --out ../ds/lb.txt --seed 4").status, 0);

  // build-tree = job 1 (on a fresh file)
  ASSERT_EQ(run("job 1").status, 0);
  const std::string job_tree = take(work() / "trees" / "lb");
  const RunResult built = run("build-tree");
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  // Read and not taken: the tree stays on disk so that the next build has an existing file to
  // replace.
  const std::string tree = read_file(work() / "trees" / "lb");
  EXPECT_TRUE(tree == job_tree);
  // build-tree replaces the file; --append 1 builds onto it, as job 1 does.
  ASSERT_EQ(run("build-tree").status, 0);
  EXPECT_TRUE(read_file(work() / "trees" / "lb") == tree);
  ASSERT_EQ(run("build-tree --append 1").status, 0);
  // Appending the same regions adds to what is there, so the file must grow; an equal size would
  // mean that the option had replaced the tree.
  EXPECT_GT(read_file(work() / "trees" / "lb").size(), tree.size());
  // Builds the plain tree again, because the append has just left a larger one in its place.
  ASSERT_EQ(run("build-tree").status, 0);

  // A small stream through the subcommand (job 2's fixed sizes are too big here).
  const RunResult streamed =
      run("stream --airplanes 800 --timestamps 12 --expected 1500 --seed 3 --yes 1");
  ASSERT_EQ(streamed.status, 0) << streamed.out << streamed.err;

  // sort = job 2.5
  ASSERT_EQ(run("job 2.5").status, 0);
  const std::string job_sorted = take(ds() / "lb100k.sts");
  // The subcommand sorts with two threads and must still match the job's bytes, so the thread
  // count must not influence the order of equal keys either.
  ASSERT_EQ(run("sort --threads 2").status, 0);
  // The sorted stream stays on disk for the signatures step, and its bytes are kept for the copy
  // that job 4 reads.
  const std::string sorted = read_file(ds() / "lb100k.sts");
  EXPECT_TRUE(sorted == job_sorted);

  // signatures = job 3
  ASSERT_EQ(run("job 3").status, 0);
  const std::string job_signatures = take(ds() / "lb10k.sig16-24");
  ASSERT_EQ(run("signatures").status, 0);
  EXPECT_TRUE(read_file(ds() / "lb10k.sig16-24") == job_signatures);

  // estimate = job 4 (which reads the sorted stream under another name)
  write_file(ds() / "lb10k.sts", sorted);
  const RunResult job_estimate = run("job 4");
  ASSERT_EQ(job_estimate.status, 0);
  // The command adds the bands on a line of its own after the job's lines:
  // an empty answer estimated at 20.684929 with the standard error 0.195.
  const RunResult estimate = run("estimate");
  // Here the standard error is 0.78 / sqrt(16) = 0.195. A band of k errors runs from the estimate
  // divided by 1 + 0.195k to the estimate divided by 1 - 0.195k: 20.684929 / 1.195 = 17.309564 and
  // 20.684929 / 0.805 = 25.695564 for k = 1, then divisors 1.39 and 0.61 for k = 2. The bands are
  // therefore wider above the estimate than below it.
  EXPECT_EQ(estimate.out,
            job_estimate.out +
                "\tbounds: se=0.1950 1se=[17.309564, 25.695564] 2se=[14.881244, 33.909719]"
                " 3se=[13.050428, 49.843202]\n");
  EXPECT_NE(estimate.out.find("\test="), std::string::npos);
  // ... and through the index, the same bytes.
  EXPECT_EQ(run("estimate --index 1").out, estimate.out);

  // queries = job 5
  ASSERT_EQ(run("job 5 --seed 21").status, 0);
  const std::string job_queries = take(qs() / "lb100k.1.5k-10");
  // This smaller set keeps its intervals within the 12 timestamps of the stream made above. It
  // lands under the same default name as the job's file, so its bytes are taken before the next
  // run writes there; evaluate uses them further down.
  ASSERT_EQ(run("queries --seed 21 --timestamps 12 --length 10").status, 0);
  const std::string small_queries = take(qs() / "lb100k.1.5k-10");
  // Only the seed is given, so this comparison also pins the default sizes of the subcommand to
  // those of the job.
  ASSERT_EQ(run("queries --seed 21").status, 0);
  EXPECT_TRUE(read_file(qs() / "lb100k.1.5k-10") == job_queries);

  // evaluate: each estimate is the one job 4's stage prints for that query.
  write_file(qs() / "small.q", small_queries);
  // This run is the reference for the rest of the evaluation checks. Its output and CSV are
  // compared with those of the scan, of the aggregates and of the index file.
  const RunResult evaluated = run("evaluate --queries ../qs/small.q --csv ../ds/eval.csv");
  ASSERT_EQ(evaluated.status, 0) << evaluated.out << evaluated.err;
  EXPECT_NE(evaluated.out.find("queries: 50"), std::string::npos) << evaluated.out;
  // The scan and the index with aggregates give the same estimates, to the
  // printed digit.
  const std::string evaluation = read_file(ds() / "eval.csv");
  for (const char* variant : {"--index 0", "--aggregate 1"}) {
    const RunResult other =
        run(std::string("evaluate --queries ../qs/small.q --csv ../ds/other.csv ") + variant);
    ASSERT_EQ(other.status, 0) << variant << other.err;
    EXPECT_EQ(other.out, evaluated.out) << variant;
    // Taking other.csv makes the next run write its own, and it lets the refused runs further down
    // show that they leave no CSV behind.
    EXPECT_TRUE(take(ds() / "other.csv") == evaluation) << variant;
  }
  // Aggregates are part of the index, so asking for them with the index switched off contradicts
  // itself and is refused as a usage error.
  EXPECT_EQ(run("evaluate --index 0 --aggregate 1").status, 2);
  // An index file beside the signature file answers the same, to the byte;
  // once the signature file changes it is refused, naming the command that
  // rebuilds it.
  for (const char* aggregate : {"0", "1"}) {
    const RunResult indexed = run(std::string("index --aggregate ") + aggregate);
    ASSERT_EQ(indexed.status, 0) << indexed.out << indexed.err;
    EXPECT_NE(indexed.out.find("into ../ds/lb10k.sig16-24.idx"), std::string::npos) << indexed.out;
    // No option mentions the index file here. It is picked up by its name beside the signatures,
    // so the command is the same as in the reference run apart from the CSV path.
    const RunResult mapped = run("evaluate --queries ../qs/small.q --csv ../ds/other.csv");
    ASSERT_EQ(mapped.status, 0) << mapped.err;
    EXPECT_EQ(mapped.out, evaluated.out) << aggregate;
    EXPECT_TRUE(take(ds() / "other.csv") == evaluation) << aggregate;
    EXPECT_EQ(run("estimate").out, estimate.out) << aggregate;
  }
  const std::string signature_bytes = read_file(ds() / "lb10k.sig16-24");
  std::string changed = signature_bytes;
  // Flips a single bit and keeps the length, so a check that compared file sizes alone would not
  // notice the change.
  changed[12] = static_cast<char>(changed[12] ^ 1);
  write_file(ds() / "lb10k.sig16-24", changed);
  const std::string rebuild =
      "rebuild it with 'stsketch index --signatures ../ds/lb10k.sig16-24 --regions ../ds/lb.txt "
      "--aggregate 1 --out ../ds/lb10k.sig16-24.idx'\n";
  for (const char* command :
       {"evaluate --queries ../qs/small.q --csv ../ds/other.csv", "estimate"}) {
    const RunResult stale = run(command);
    // Status 1, not 2: the command line is valid, and it is the state of the files that stops the
    // run.
    EXPECT_EQ(stale.status, 1) << command;
    EXPECT_NE(stale.err.find(": ../ds/lb10k.sig16-24.idx: out of date: ../ds/lb10k.sig16-24 "
                             "changed since it was indexed; " +
                             rebuild),
              std::string::npos)
        << stale.err;
    EXPECT_FALSE(fs::exists(ds() / "other.csv"));
  }
  // Puts the original signatures back and removes the index, so that the remaining steps work on
  // the data that produced the reference CSV.
  write_file(ds() / "lb10k.sig16-24", signature_bytes);
  fs::remove(ds() / "lb10k.sig16-24.idx");
  std::istringstream csv(evaluation);
  std::string row;
  // Drops the header row. The loop then takes up to five queries, enough to compare both commands
  // without running estimate for the whole set.
  std::getline(csv, row);
  for (int i = 0; i < 5 && std::getline(csv, row); ++i) {
    float b[4], first, last, estimate_value;
    int actual;
    int id;
    // Nine conversions cover the row from the id to the estimate. Scanning stops there, so columns
    // after the estimate do not matter, while a missing or empty field before it gives a smaller
    // count and fails.
    ASSERT_EQ(std::sscanf(row.c_str(), "%d,%f,%f,%f,%f,%f,%f,%d,%f", &id, &b[0], &b[1], &b[2],
                          &b[3], &first, &last, &actual, &estimate_value),
              9)
        << row;
    EXPECT_EQ(id, i);
    char args[512];
    // Nine significant digits are enough to bring a float back exactly, so estimate receives the
    // very bounds and interval that were parsed from the row. Fewer digits could shift an edge and
    // change the answer.
    std::snprintf(args, sizeof args,
                  "estimate --stream ../ds/lb100k.sts --airplanes 800 --x-low %.9g --x-high %.9g "
                  "--y-low %.9g --y-high %.9g --from %.9g --to %.9g",
                  b[0], b[1], b[2], b[3], first, last);
    const RunResult one = run(args);
    ASSERT_EQ(one.status, 0) << one.out << one.err;
    char est[64], act[64];
    // The string starts with a tab followed by "est=". With the line break at the end, the whole
    // printed number has to match, so 1.500000 cannot pass as the start of a longer one.
    std::snprintf(est, sizeof est, "\test=%f\n", estimate_value);
    std::snprintf(act, sizeof act, "\tact=%d\n", actual);
    EXPECT_NE(one.out.find(est), std::string::npos) << row << "\n" << one.out;
    EXPECT_NE(one.out.find(act), std::string::npos) << row << "\n" << one.out;
  }

  // HLL registers: the sidecar tells estimate and evaluate what the file
  // holds, and an option that disagrees with it is refused.
  const RunResult hll =
      run("signatures --sketch hll --registers 64 --hash-seed 7 --out ../ds/hll.sig");
  ASSERT_EQ(hll.status, 0) << hll.out << hll.err;
  const std::string meta = read_file(ds() / "hll.sig.meta");
  // The comparison stops before "stream =", because from there on the sidecar describes the input
  // and no longer the sketch.
  EXPECT_EQ(meta.substr(0, meta.find("stream =")),
            "sketch = hll\nregisters = 64\nwidth = 6\nhash_seed = 7\n");
  // The four expected lines have 7 + 12 + 9 + 9 = 37 characters, so only the parameters are
  // compared and the rest of the sidecar is ignored.
  EXPECT_EQ(read_file(ds() / "lb10k.sig16-24.meta").substr(0, 37),
            "n = 16\nbitlen = 24\npcsa = 1\nbulk = 0\n");
  const RunResult hll_estimate =
      run("estimate --signatures ../ds/hll.sig --stream ../ds/lb100k.sts"
          " --airplanes 800 --from 1 --to 12");
  ASSERT_EQ(hll_estimate.status, 0) << hll_estimate.out << hll_estimate.err;
  // The usual HLL standard error is 1.04 / sqrt(m), which for 64 registers gives 1.04 / 8 = 0.13.
  // The command line does not repeat the sketch type, so this figure also shows that the sidecar
  // was read.
  EXPECT_NE(hll_estimate.out.find("\tbounds: se=0.1300 1se=["), std::string::npos)
      << hll_estimate.out;
  const RunResult hll_evaluated =
      run("evaluate --signatures ../ds/hll.sig --queries ../qs/small.q --csv ../ds/hll.csv");
  ASSERT_EQ(hll_evaluated.status, 0) << hll_evaluated.err;
  EXPECT_NE(hll_evaluated.out.find("theoretical standard error: 0.1300"), std::string::npos);
  // Each option contradicts one line of the sidecar: hll, 64 registers and hash seed 7. The
  // options are well formed in themselves, so the refusal has status 1 and has to name both the
  // signature file and its sidecar.
  for (const char* wrong : {"--sketch pcsa", "--registers 128", "--hash-seed 0"}) {
    const RunResult refused =
        run(std::string("evaluate --signatures ../ds/hll.sig --queries ../qs/small.q ") + wrong);
    EXPECT_EQ(refused.status, 1) << wrong;
    EXPECT_NE(refused.err.find("stsketch: ../ds/hll.sig: "), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("../ds/hll.sig.meta"), std::string::npos) << refused.err;
  }

  // merge: a file merged with itself is itself; sketches that differ, or a
  // file with a sidecar beside one without, are refused.
  const RunResult merged = run("merge --out ../ds/m.sig ../ds/hll.sig ../ds/hll.sig");
  ASSERT_EQ(merged.status, 0) << merged.out << merged.err;
  // Merging HLL sketches keeps the larger of two registers, so a file merged with itself must come
  // out unchanged. The new sidecar has to carry the same parameters.
  EXPECT_TRUE(read_file(ds() / "m.sig") == read_file(ds() / "hll.sig"));
  EXPECT_EQ(read_file(ds() / "m.sig.meta").substr(0, meta.find("stream =")),
            meta.substr(0, meta.find("stream =")));
  // Another hash seed sends the same airplane to other registers, so the two files cannot be
  // merged meaningfully even where their shapes agree.
  ASSERT_EQ(run("signatures --sketch hll --hash-seed 8 --out ../ds/hll8.sig").status, 0);
  const RunResult differ = run("merge --out ../ds/m.sig ../ds/hll.sig ../ds/hll8.sig");
  EXPECT_EQ(differ.status, 1);
  EXPECT_NE(differ.err.find("hll8.sig.meta describes another sketch than ../ds/hll.sig.meta"),
            std::string::npos)
      << differ.err;
  // bare.sig has the bytes of hll.sig but gets no sidecar, so the missing description is the sole
  // reason for the refusal.
  write_file(ds() / "bare.sig", read_file(ds() / "hll.sig"));
  EXPECT_EQ(run("merge --out ../ds/m.sig ../ds/hll.sig ../ds/bare.sig").status, 1);
  // Without input files there is nothing to merge, which is an error of the command line and gives
  // status 2.
  EXPECT_EQ(run("merge --out ../ds/m.sig").status, 2);
}

}  // namespace

namespace {

// Counts the elements named `tag` with class `klass` in an SVG file, parsed as
// XML by Python's standard parser; -1 when no python3 is at hand.
int count_svg_elements(const fs::path& svg, const char* tag, const char* klass) {
  // A trial import finds out whether Python can be used at all, so a machine without it can be
  // told apart from a broken SVG.
  if (std::system("python3 -c 'import xml.etree.ElementTree' >/dev/null 2>&1") != 0) return -1;
  const fs::path out = svg.string() + ".count";
  // ElementTree puts the namespace in braces before an element's name, so the tag needs the SVG
  // namespace in front or nothing would be found. The path is passed as an argument in single
  // quotes and must not contain one itself.
  const std::string command =
      "python3 -c \"import sys, xml.etree.ElementTree as E; "
      "n = sum(1 for e in E.parse(sys.argv[1]).iter('{http://www.w3.org/2000/svg}" +
      std::string(tag) + "') if e.get('class') == '" + klass + "'); print(n)\" '" + svg.string() +
      "' > '" + out.string() + "' 2>&1";
  // A file that is not well-formed XML makes Python exit with an error. The result is then -2,
  // which cannot equal a real count, so the caller's comparison fails.
  if (std::system(command.c_str()) != 0) return -2;
  return std::stoi(read_file(out));
}

// Evaluates the Python expression `expression` over the JSON file `path`
// (bound to r; sys.argv[2] is `arg`) and returns what it prints, "" when the
// file is not JSON, "(no python3)" when there is no interpreter.
std::string json_field(const fs::path& path, const std::string& expression,
                       const std::string& arg = "") {
  if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0) return "(no python3)";
  const fs::path out = path.string() + ".field";
  // The expression ends up inside double quotes for the shell, so it has to write its Python
  // strings in single quotes, as the callers do. The file's path becomes sys.argv[1] and arg
  // sys.argv[2].
  const std::string command =
      "python3 -c \"import json, os, sys; r = json.load(open(sys.argv[1]));"
      " print(" +
      expression + ")\" '" + path.string() + "' '" + arg + "' > '" + out.string() + "' 2>/dev/null";
  // An expression that raises, for example on a missing key, also ends here with "", so callers
  // can treat an absent field like unreadable JSON.
  if (std::system(command.c_str()) != 0) return "";
  std::string text = read_file(out);
  fs::remove(out);
  // print ends its output with one line break. Removing it lets callers compare with plain strings
  // such as "True".
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Runs the whole chain on a small synthetic input, checks the files and pictures it leaves, and
// repeats it with another thread count to see that the results do not depend on it.
TEST_F(Cli, TinyExperimentEndToEnd) {
  // Only the directory and the thread count vary; the seed and sizes are fixed here so that the
  // two runs can be compared byte for byte.
  const auto experiment = [this](const char* dir, int threads) {
    return run(std::string("experiment --dir ") + dir +
               " --synthetic 300 --airplanes 1000 --timestamps 10 --queries 20 --interval 5"
               " --seed 2 --threads " +
               std::to_string(threads));
  };
  const RunResult r = experiment("exp", 2);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("queries: 20"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("theoretical standard error: 0.1950"), std::string::npos) << r.out;
  const fs::path dir = work() / "exp";
  for (const char* file :
       {"regions.txt", "regions.tree", "stream.txt", "stream.sorted.txt", "signatures.sig",
        "queries.txt", "evaluation.csv", "accuracy.svg", "errors.svg", "error_by_count.svg",
        "summary.txt", "summary.json", "stages.log"}) {
    EXPECT_TRUE(fs::exists(dir / file)) << file;
  }
  const std::string csv = read_file(dir / "evaluation.csv");
  int rows = 0;
  // The comparison yields 0 or 1, so this counts line breaks. The total of 21 below relies on the
  // last row ending with one too.
  for (char c : csv) rows += c == '\n';
  EXPECT_EQ(rows, 21);  // the header and one row per query
  const int points = count_svg_elements(dir / "accuracy.svg", "circle", "query");
  if (points == -1) {
    GTEST_LOG_(INFO) << "python3 missing: the SVG was not parsed as XML";
  } else {
    EXPECT_EQ(points, 20);
    // These are the bars of the histogram, so this 20 counts bins, whereas the 20 above counts
    // queries.
    EXPECT_EQ(count_svg_elements(dir / "errors.svg", "rect", "bin"), 20);
  }

  // The same seed gives the same files, whatever the thread count.
  const RunResult again = experiment("exp2", 1);
  ASSERT_EQ(again.status, 0) << again.err;
  // Only data files are compared. The summary is left out because it holds stage times, which
  // differ from run to run.
  for (const char* file : {"stream.txt", "stream.sorted.txt", "signatures.sig", "evaluation.csv"}) {
    EXPECT_TRUE(read_file(work() / "exp2" / file) == read_file(dir / file)) << file;
  }
}

// The seeds that summary.txt names, stage by stage ("regions", "stream", ...).
std::map<std::string, std::string> stage_seeds(const std::string& summary) {
  std::map<std::string, std::string> seeds;
  // A line such as "  stream   0.12 s   (seed 77)" gives seeds["stream"] = "77". Lines without a
  // seed do not match and are skipped. The match takes the line break before the line but not the
  // one after it, so neighbouring lines can both be found.
  const std::regex line("\\n  ([a-z]+) +[0-9.]+ s   \\(seed ([0-9]+)\\)");
  for (auto it = std::sregex_iterator(summary.begin(), summary.end(), line);
       it != std::sregex_iterator(); ++it) {
    seeds[(*it)[1]] = (*it)[2];
  }
  return seeds;
}

// Shows that an experiment can be repeated by hand: the subcommands are run one by one with the
// seeds recorded in its summary and must write the same files. The sizes in the chain have to stay
// equal to those given to the experiment.
TEST_F(Cli, HandChainWithTheRecordedSeedsRepeatsTheExperiment) {
  const RunResult r =
      run("experiment --dir exp --synthetic 300 --airplanes 1000 --timestamps 10 --queries 20"
          " --interval 5 --seed 2");
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path exp = work() / "exp";
  std::map<std::string, std::string> seeds = stage_seeds(read_file(exp / "summary.txt"));
  // Exactly the stages regions, stream and queries are expected to record a seed. The check comes
  // before the lookups because operator[] on a missing stage would quietly insert an empty string
  // and spoil a command below.
  ASSERT_EQ(seeds.size(), 3u) << read_file(exp / "summary.txt");
  // The region stage uses the number given to --seed unchanged, whereas the other two seeds are
  // read from the summary.
  EXPECT_EQ(seeds["regions"], "2");
  // The record names the same seeds.
  const std::string record = read_file(exp / "summary.json");
  EXPECT_NE(record.find("\"seed\": " + seeds["stream"]), std::string::npos) << record;
  EXPECT_TRUE(read_file(exp / "evaluation.csv.json") == record);

  // The output directory has to exist before the first command writes into it.
  fs::create_directories(work() / "lab");
  const std::string chain[] = {
      "generate --kind map --count 300 --out lab/regions.txt --seed " + seeds["regions"],
      "build-tree --regions lab/regions.txt --tree lab/regions.tree",
      "stream --regions lab/regions.txt --tree lab/regions.tree --out lab/stream.txt"
      " --expected 300 --airplanes 1000 --timestamps 10 --yes --seed " +
          seeds["stream"],
      "sort --in lab/stream.txt --out lab/stream.sorted.txt",
      "signatures --stream lab/stream.sorted.txt --out lab/signatures.sig",
      "queries --out lab/queries.txt --regions lab/regions.txt --stream lab/stream.sorted.txt"
      " --timestamps 10 --length 5 --count 20 --airplanes 1000 --expected 300 --seed " +
          seeds["queries"],
      "evaluate --regions lab/regions.txt --signatures lab/signatures.sig --queries"
      " lab/queries.txt --expected 300 --csv lab/evaluation.csv --airplanes 1000"
      " --json lab/evaluate.json",
  };
  for (const std::string& command : chain) {
    const RunResult step = run(command);
    // Stops at the first failure, since the later commands read the files that this one should
    // have written.
    ASSERT_EQ(step.status, 0) << command << "\n" << step.err;
  }
  for (const char* file : {"regions.txt", "regions.tree", "stream.txt", "stream.sorted.txt",
                           "signatures.sig", "queries.txt", "evaluation.csv"}) {
    EXPECT_TRUE(read_file(work() / "lab" / file) == read_file(exp / file)) << file;
  }
  // evaluate's record: beside the CSV, and where --json says, naming the
  // query file by its SHA-256.
  const std::string evaluated = read_file(work() / "lab" / "evaluate.json");
  EXPECT_TRUE(read_file(work() / "lab" / "evaluation.csv.json") == evaluated);
  EXPECT_NE(evaluated.find("\"command\": \"evaluate\""), std::string::npos) << evaluated;
  EXPECT_NE(evaluated.find("\"rms_error\": "), std::string::npos) << evaluated;
  // The query file is an output of the experiment and an input of evaluate, so its hash is looked
  // up in different lists. Equal hashes tie both records to the same contents. Without Python both
  // sides return the same placeholder and the comparison passes.
  EXPECT_EQ(json_field(work() / "lab" / "evaluate.json",
                       "[i['sha256'] for i in r['inputs'] if i['role'] == 'queries'][0]"),
            json_field(exp / "summary.json",
                       "[o['sha256'] for o in r['outputs'] if o['role'] == 'queries'][0]"));
}

// Runs the stages in an order in which each finds its input files, and checks the JSON record of
// each one right after it has run.
TEST_F(Cli, EveryStageWritesItsRecord) {
  const std::string commands[] = {
      "generate --kind map --count 200 --out ../ds/r.txt --seed 5",
      "build-tree --regions ../ds/r.txt --tree ../ds/r.tree",
      "stream --regions ../ds/r.txt --tree ../ds/r.tree --out ../ds/s.txt --expected 200"
      " --airplanes 300 --timestamps 4 --seed 6 --yes",
      "sort --in ../ds/s.txt --out ../ds/s.sorted",
      "signatures --stream ../ds/s.sorted --out ../ds/x.sig",
      "queries --out ../ds/q.txt --regions ../ds/r.txt --stream ../ds/s.sorted --timestamps 4"
      " --length 2 --count 5 --airplanes 300 --expected 200 --seed 7",
      "estimate --regions ../ds/r.txt --signatures ../ds/x.sig --stream ../ds/s.sorted"
      " --expected 200 --airplanes 300 --from 1 --to 2",
      "evaluate --regions ../ds/r.txt --signatures ../ds/x.sig --queries ../ds/q.txt"
      " --expected 200 --csv ../ds/e.csv",
      "nearest --tree ../ds/r.tree --points ../ds/points.txt --out ../ds/nearest.txt",
      "range --tree ../ds/r.tree --rects ../ds/rects.txt",
      "normalise --in ../ds/raw.txt --out ../ds/n.txt",
      "build-tree --regions ../ds/n.txt --tree ../ds/n.tree",
      "locate --regions ../ds/n.txt --tree ../ds/n.tree --positions ../ds/positions.csv"
      " --out ../ds/located.st",
  };
  // These four small inputs are written by hand because no command in the list makes them; they
  // have to be in place before the loop starts.
  write_file(ds() / "points.txt", "1 1\n5000 5000\n");
  write_file(ds() / "rects.txt", "0 5000 0 5000\n");
  write_file(ds() / "raw.txt", "0 10 10 20 20\n1 30 30 40 40\n");
  write_file(ds() / "positions.csv", "id,t,x,y\n7,1,15,15\n8,1,35,35\n");
  for (const std::string& command : commands) {
    const std::string name = command.substr(0, command.find(' '));
    // The record is named after the subcommand. build-tree runs twice and uses the same name both
    // times, which works because the record is checked before the next command starts.
    const fs::path record = ds() / (name + ".json");
    const RunResult r = run(command + " --json ../ds/" + name + ".json");
    ASSERT_EQ(r.status, 0) << command << "\n" << r.err;
    EXPECT_NE(read_file(record).find("\"command\": \"" + name + "\""), std::string::npos) << name;
    // Adding the two lengths needs both keys: if stages or parameters is missing, Python fails and
    // the result is "", which the check below rejects.
    const std::string stages = json_field(record, "len(r['stages']) + len(r['parameters'])");
    // Without Python only the text search above is possible, so the JSON checks are skipped for
    // this command.
    if (stages == "(no python3)") continue;
    EXPECT_NE(stages, "") << name << ": not JSON\n" << read_file(record);
    // Every file the record names exists with the size it gives.
    EXPECT_EQ(json_field(record,
                         "all(os.path.getsize(os.path.join(sys.argv[2], f['path'])) == f['bytes']"
                         " for f in r['inputs'] + r['outputs'])",
                         work().string()),
              "True")
        << name << "\n"
        << read_file(record);
  }
}

// Sketches compared at equal memory: every file and the CSV are the same for
// any thread count, and the CSV holds a column group per sketch. The second
// run leaves the budgets at their default, 384 and 768 bits.
TEST_F(Cli, ComparedSketchesAreTheSameForAnyThreadCount) {
  // The budgets are passed as a piece of the command line, leading blank included, so that an
  // empty string leaves the option out altogether.
  const auto experiment = [this](const char* dir, int threads, const char* budgets) {
    return run(std::string("experiment --dir ") + dir +
               " --synthetic 200 --airplanes 800 --timestamps 8 --queries 15 --interval 4"
               " --seed 5 --sketches pcsa,hll,ull,ell" +
               budgets + " --threads " + std::to_string(threads));
  };
  const RunResult one = experiment("one", 1, " --budgets 384,768");
  ASSERT_EQ(one.status, 0) << one.out << one.err;
  const RunResult many = experiment("many", 4, "");
  ASSERT_EQ(many.status, 0) << many.err;
  EXPECT_NE(many.out.find("\npcsa (signatures.sig):\nqueries: 15"), std::string::npos) << many.out;
  EXPECT_NE(many.out.find("sketches at equal memory"), std::string::npos) << many.out;
  // A budget is registers times width: 128 x 6 = 768 bits. Sketches of the second budget carry it
  // in their name, while those of the first have no suffix.
  EXPECT_NE(many.out.find("  hll768     768  128 x 6 bits"), std::string::npos) << many.out;
  // The measured ratios of each budget on a line, in the summary and the
  // page, beside the page's coverage of the bands.
  EXPECT_NE(many.out.find("\n  384 bits: hll / pcsa "), std::string::npos) << many.out;
  EXPECT_NE(many.out.find("\n  768 bits: hll768 / pcsa768 "), std::string::npos) << many.out;
  const std::string page = read_file(work() / "many" / "report.html");
  EXPECT_NE(page.find("<p>Ratio of the RMS relative errors at 384 bits: hll / pcsa "),
            std::string::npos);
  EXPECT_NE(page.find("<tr><th>actual count inside the band of 2 standard errors</th>"),
            std::string::npos);
  // Both cells describe the same budget of 384 bits: 16 vectors of 24 bits and 64 registers of 6
  // bits.
  EXPECT_NE(page.find("<tr><th>parameters</th><td>16 x 24 bits</td><td>64 x 6 bits</td>"),
            std::string::npos);
  // The record lists every sketch file beside signatures.sig.
  const std::string files = json_field(work() / "many" / "summary.json",
                                       "' '.join(o['role'] for o in r['outputs']"
                                       " if o['role'].startswith('signatures'))");
  if (files != "(no python3)") {
    // The roles come in order of budget and then of sketch. The first one is plain "signatures",
    // because pcsa at 384 bits is the file signatures.sig itself.
    EXPECT_EQ(files,
              "signatures signatures_hll signatures_ull signatures_ell signatures_pcsa768"
              " signatures_hll768 signatures_ull768 signatures_ell768");
  }
  for (const char* file : {"signatures.sig", "hll.sig", "ull.sig", "ell.sig", "pcsa768.sig",
                           "hll768.sig", "ull768.sig", "ell768.sig", "evaluation.csv"}) {
    // Run one gave the budgets explicitly and used one thread; run many relied on the defaults and
    // used four. Equal bytes therefore confirm the defaults as well as the independence from
    // threads.
    EXPECT_TRUE(read_file(work() / "one" / file) == read_file(work() / "many" / file)) << file;
  }
  // Error against memory: one panel a kind, its points as CSV (a row a
  // sketch and budget); the other pictures' points beside them.
  const std::string memory = read_file(work() / "one" / "error_by_memory.csv");
  EXPECT_EQ(memory.rfind("kind,label,parameters,bits,rms,rms_low,rms_high,theory\npcsa,pcsa,", 0),
            0u)
      << memory;
  // Four sketches at two budgets make 8 rows, and the header is the ninth line.
  EXPECT_EQ(std::count(memory.begin(), memory.end(), '\n'), 9);
  // For ell the second budget is spent as 32 x 24 = 768 bits.
  EXPECT_NE(memory.find("\nell,ell768,32 x 24 bits,768,"), std::string::npos) << memory;
  const std::string figure = read_file(work() / "one" / "error_by_memory.svg");
  // One circle for each combination of sketch and budget, 4 * 2 = 8, like the rows of the CSV.
  EXPECT_EQ(count_svg_elements(work() / "one" / "error_by_memory.svg", "circle", "measured"), 8);
  EXPECT_NE(figure.find("seed 5; data: synthetic regions"), std::string::npos);
  EXPECT_NE(read_file(work() / "one" / "accuracy.csv").find("series,query,actual,estimate"),
            std::string::npos);
  const std::string csv = read_file(work() / "one" / "evaluation.csv");
  const std::string header = csv.substr(0, csv.find('\n'));
  // The shared query columns come first, followed by a group per sketch that starts with pcsa: the
  // estimate, its relative error and the limits of the bands.
  EXPECT_EQ(header.rfind("query,x_low,x_high,y_low,y_high,first,last,actual,pcsa_estimate,"
                         "pcsa_relative_error,pcsa_lower_1se,pcsa_upper_1se,",
                         0),
            0u)
      << header;
  // The last budget's last sketch closes the header, so finding its columns for three standard
  // errors shows that the groups run through to the end.
  EXPECT_NE(header.find(",ell768_lower_3se,ell768_upper_3se"), std::string::npos) << header;
  // A budget that gives HLL no power of two of registers is a usage error.
  const RunResult odd = run("experiment --dir odd --sketches pcsa,hll --budgets 480");
  EXPECT_EQ(odd.status, 2);
  EXPECT_NE(odd.err.find("--budgets: 480 bits give hll no valid parameters"), std::string::npos)
      << odd.err;
}

}  // namespace

}  // namespace stsketch
