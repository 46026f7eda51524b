// The files each command declares (cli/command.h) are the files it writes:
// the chain of commands run in one directory, each declared write there
// after its run, and nothing else new.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/command_table.h"
#include "cli/options.h"
#include "cli/stage_commands.h"
#include "cli/stsketch_commands.h"
#include "testing/output_capture.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

namespace fs = std::filesystem;

// The files below `root`, as paths.
std::set<std::string> files_in(const std::string& root) {
  // Each path begins with `root` exactly as passed in. expect_declared relies on this twice: it
  // compares these paths as text with normalised declared paths, so `root` has to be in normal
  // form, and it uses `root` as a prefix.
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Directories are left out, so a command that creates its own directory is judged only by the
    // files inside it.
    if (entry.is_regular_file()) files.insert(entry.path().string());
  }
  return files;
}

// Runs `entry`'s command with `args` through stsketch's table and checks that
// every file it added to `root` is one of its declared writes, and that every
// declared write there that an option names is there (a companion file may
// be written only when its source has one).
template <class Args>
void expect_declared(const std::string& root, const CommandEntry<Args>& entry,
                     std::vector<std::string> args) {
  // The arguments take the shape main would get, program and command name first, which is why
  // parsing starts at index 2.
  args.insert(args.begin(), {"stsketch", entry.name});
  std::vector<char*> argv;
  // The pointers refer to the strings in `args`, so `args` must not change from here until the
  // command has run.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(args.size());

  Options o = entry.options();
  std::vector<std::string> words;
  // For a command with bare words, such as merge and its input files, the options end at `end` and
  // the words reach the options through set_words.
  const int end = entry.takes_words ? split_words(argc, argv.data(), 2, &words) : argc;
  ASSERT_TRUE(o.parse(end, argv.data(), 2)) << entry.name << ": " << o.error();
  o.set_words(words);
  // Reading the values can fail even after a clean parse, hence the second check of the options.
  const Args parsed = entry.read(o);
  ASSERT_TRUE(o.ok()) << entry.name << ": " << o.error();
  std::set<std::string> declared;
  std::set<std::string> named;
  for (const FileUse& file : command_files(entry, o, parsed)) {
    if (file.role != FileRole::kWrite) continue;
    // Normalised so that two spellings of one path compare equal as text.
    const std::string path = fs::path(file.path).lexically_normal();
    declared.insert(path);
    if (file.companion.empty()) named.insert(path);
  }

  // The run goes through the table entry, so the common part of each command, such as the commit
  // of its outputs, is exercised too.
  const Command* command = commands_begin();
  while (command != commands_end() && std::string(command->name) != entry.name) ++command;
  ASSERT_NE(command, commands_end()) << entry.name;
  // Taken just before the run: a file that already exists and is merely rewritten does not count
  // as added.
  const std::set<std::string> before = files_in(root);
  int status = -1;
  quietly([&] { status = command->run(argc, argv.data()); });
  // A failed ASSERT leaves only this function. The test goes on with the next command, so one
  // failure early in the chain can cause others later.
  ASSERT_EQ(status, 0) << entry.name;

  std::set<std::string> added;
  for (const std::string& file : files_in(root)) {
    if (before.count(file) == 0) added.insert(file);
  }
  for (const std::string& file : added) {
    EXPECT_EQ(declared.count(file), 1u) << entry.name << " writes the undeclared " << file;
  }
  for (const std::string& file : named) {
    // A declared write outside `root`, such as "-" for standard output, is not looked for.
    if (file.rfind(root, 0) != 0) continue;
    EXPECT_TRUE(fs::exists(file)) << entry.name << " declares " << file << " but did not write it";
  }
}

// The order matters: later commands read what earlier ones wrote, and the counts (300 regions, 200
// airplanes, 12 timestamps) have to agree along the chain.
TEST(CommandFiles, EachCommandWritesWhatItDeclares) {
  const ScratchDir dir("command_files");
  const auto at = [&dir](const char* name) { return dir.path(name); };
  const std::string& root = dir.root();
  expect_declared(root, kGenerateCommand,
                  {"--kind", "map", "--count", "300", "--out", at("regions.txt"), "--seed", "3",
                   "--json", at("generate.json")});
  expect_declared(root, kNormaliseCommand,
                  {"--in", at("regions.txt"), "--out", at("normalised.txt"), "--layout", "4"});
  expect_declared(root, kSampleCommand,
                  {"--in", at("regions.txt"), "--out", at("sample.txt"), "--expected", "300",
                   "--size", "30", "--seed", "4"});
  expect_declared(root, kBuildTreeCommand,
                  {"--regions", at("regions.txt"), "--tree", at("regions.tree")});
  // Without --yes the command would ask for confirmation before generating.
  expect_declared(root, kStreamCommand,
                  {"--regions", at("regions.txt"), "--tree", at("regions.tree"), "--out",
                   at("stream.txt"), "--expected", "300", "--airplanes", "200", "--timestamps",
                   "12", "--seed", "5", "--yes", "--threads", "1"});
  expect_declared(root, kSortCommand, {"--in", at("stream.txt"), "--out", at("sorted.txt")});
  expect_declared(root, kSignaturesCommand,
                  {"--stream", at("sorted.txt"), "--out", at("signatures.sig"), "--json",
                   at("signatures.json")});
  expect_declared(root, kQueriesCommand,
                  {"--out", at("queries.txt"), "--regions", at("regions.txt"), "--stream",
                   at("sorted.txt"), "--timestamps", "12", "--count", "10", "--airplanes", "200",
                   "--expected", "300", "--seed", "6", "--threads", "1"});
  // Besides the CSV, this writes its sidecar evaluation.csv.json, which must be declared as well.
  expect_declared(
      root, kEvaluateCommand,
      {"--regions", at("regions.txt"), "--signatures", at("signatures.sig"), "--queries",
       at("queries.txt"), "--csv", at("evaluation.csv"), "--expected", "300"});
  // The stream has to be the one the signatures were computed from, or the command refuses with
  // status 1.
  expect_declared(
      root, kEstimateCommand,
      {"--regions", at("regions.txt"), "--signatures", at("signatures.sig"), "--stream",
       at("sorted.txt"), "--expected", "300", "--airplanes", "200", "--json", at("estimate.json")});
  // Giving one file twice ensures that the sidecars of both inputs describe the same sketch.
  expect_declared(root, kMergeCommand,
                  {"--out", at("merged.sig"), at("signatures.sig"), at("signatures.sig")});
  // Written before the call, so it is part of the listing taken before the run and not an added
  // file.
  write_file(at("points.txt"), "100 100\n5000 5000\n");
  expect_declared(root, kNearestCommand,
                  {"--tree", at("regions.tree"), "--points", at("points.txt"), "--out",
                   at("nearest.txt"), "--threads", "1"});
  write_file(at("rects.txt"), "0 5000 0 5000\n");
  expect_declared(
      root, kRangeCommand,
      {"--tree", at("regions.tree"), "--rects", at("rects.txt"), "--out", at("range.txt")});
  expect_declared(
      root, kExperimentCommand,
      {"--dir", at("experiment"), "--synthetic", "300", "--airplanes", "200", "--timestamps", "10",
       "--queries", "5", "--seed", "3", "--threads", "1", "--json", at("experiment.json")});
  // A fresh directory: in the first one, files of the same name would already exist and escape the
  // check for undeclared writes.
  expect_declared(
      root, kExperimentCommand,
      {"--dir", at("compared"), "--synthetic", "300", "--airplanes", "200", "--timestamps", "10",
       "--queries", "5", "--seed", "3", "--threads", "1", "--sketches", "pcsa,hll"});
  // Located positions in time buckets: the stream's id and bucket sidecars.
  std::string positions = "id,t,x,y\n";
  // Four times 60 seconds apart, 1700000000 to 1700000180, for five ids make 20 rows; with
  // --bucket 60 each time falls in a bucket of its own.
  for (int t = 0; t < 4; ++t) {
    for (int id = 0; id < 5; ++id) {
      positions += std::to_string(id) + "," + std::to_string(1700000000 + 60 * t) + "," +
                   std::to_string(1000 + 1500 * id) + "," + std::to_string(2000 + 500 * t) + "\n";
    }
  }
  write_file(at("positions.csv"), positions);
  // The regions come from the normalise run near the start of the chain instead of --synthetic.
  expect_declared(root, kExperimentCommand,
                  {"--dir", at("located"), "--regions", at("normalised.txt"), "--positions",
                   at("positions.csv"), "--bucket", "60", "--max-outside", "100", "--queries", "3",
                   "--seed", "3", "--threads", "1"});
}

}  // namespace

}  // namespace stsketch
