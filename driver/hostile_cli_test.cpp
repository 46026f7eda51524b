// Hostile runs of the real executable: outputs that are inputs or not
// regular files, parameters out of bounds, inputs holding values no run may
// turn into a result. Every case must end with status 1 or 2 and a message on
// standard error, report nothing from a sanitizer, and leave every file of
// the working directory as it was, byte for byte, with no file added.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver/e2e_test_harness.h"

namespace stsketch {

namespace {

namespace fs = std::filesystem;

// Every file under `dir` with its bytes (FIFOs and devices by kind only).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // Keys are paths relative to `dir`, so two snapshots of the same directory can be compared entry
  // by entry. Subdirectories have entries of their own, which makes an added or removed empty
  // directory visible too.
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    // Tested before is_regular_file, which follows links: r-link.txt would otherwise be recorded
    // as the bytes of r.txt, and a run that replaced the link with a plain copy would go
    // unnoticed.
    if (entry.is_symlink()) {
      files[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      files[name] = read_file(entry.path());
    } else {
      // FIFOs and devices are never opened, since reading a FIFO without a writer would block the
      // test.
      files[name] = entry.is_directory() ? "directory" : "special";
    }
  }
  return files;
}

// The names of the files that differ between two snapshots (added, removed
// or changed), so that a failure names them instead of printing contents.
std::string changed_files(const std::map<std::string, std::string>& before,
                          const std::map<std::string, std::string>& after) {
  // Builds one string with " -" for a removed file, " ~" for a changed one and " +" for an added
  // one, so an empty result means that the snapshots are equal. With a.txt gone and b.txt new it
  // returns " -a.txt +b.txt".
  std::string names;
  for (const auto& [name, bytes] : before) {
    const auto found = after.find(name);
    if (found == after.end())
      names += " -" + name;
    else if (found->second != bytes)
      names += " ~" + name;
  }
  for (const auto& [name, bytes] : after) {
    if (before.count(name) == 0) names += " +" + name;
  }
  return names;
}

// One run that must be refused, with the evidence expected of it. `args` is a std::string because
// many cases join a shared prefix to the option under test, while the other texts are literals
// that outlive the vector of cases.
struct Case {
  const char* attack;  // what the case attacks
  std::string args;
  int status;           // 1: a failure, 2: a usage error
  const char* message;  // expected in standard error
};

// Builds a valid set of files and a set of damaged or awkward ones in a fresh working directory
// for each test, then checks refused runs against them through run_cases. The tests rely on the
// exact names, counts and contents made in SetUp, so a change to one of these files can alter the
// message that a case expects.
class Hostile : public JobLayout {
 protected:
  void SetUp() override {
    // Creates the working directory that the commands and file writes below need.
    JobLayout::SetUp();
    // A small valid chain, every stage's file beside the hostile ones.
    const char* chain[] = {
        "generate --kind map --count 300 --out r.txt --seed 1",
        "build-tree --regions r.txt --tree r.tree",
        "stream --regions r.txt --tree r.tree --out s.st --expected 300 --airplanes 200 "
        "--timestamps 6 --yes --seed 2",
        "sort --in s.st --out s.sts",
        "signatures --stream s.sts --out s.sig",
        "queries --out q.txt --regions r.txt --stream s.sts --expected 300 --airplanes 200 "
        "--timestamps 6 --count 5 --length 2 --seed 3",
        "generate --kind points --dims 3 --count 50 --out r3.txt --seed 4",
        "build-tree --regions r3.txt --tree r3.tree --dims 3",
        "generate --kind map --count 100 --out small.txt --seed 5",
        "build-tree --regions small.txt --tree small.tree",
        "generate --kind points --count 33000 --out many.txt --seed 6",
    };
    // The order matters, as later commands read files written by earlier ones. A fatal failure
    // here ends SetUp, and GoogleTest then skips the test body, so no case runs against an
    // incomplete chain.
    for (const char* args : chain) ASSERT_EQ(run(args).status, 0) << args;
    const fs::path w = work();
    write_file(w / "nan.txt", "0 1 2 3 4\n1 nan 2 3 4\n");
    write_file(w / "reversed.txt", "0 1 2 3 4\n1 7000 6000 3 4\n");
    // 1e39 is a valid double but lies above the largest finite float, about 3.4e38.
    write_file(w / "huge.txt", "0 1 2 3 1e39\n");
    // Longitude/latitude columns: outside the universe [0, 10000].
    write_file(w / "lonlat.txt", "0 -118.5 -118.1 33.9 34.2\n1 -117.9 -117.5 33.6 33.8\n");
    write_file(w / "neg.sts", "-1 0 0 1\n1 0 1 1\n");
    // The seven values are four rectangle bounds, the first and last timestamp and the exact
    // answer, so only the answer, -7, is wrong here. In inverted-q.txt below, the interval is the
    // wrong part: it runs from 5 to 2.
    write_file(w / "negq.txt", "0 1500 0 1500 1 2 -7\n");
    // Noise with no sidecar beside it, so a refusal has to come from the bytes themselves.
    write_file(w / "noise.sig", std::string(5000, '\x5a'));
    // Queries no answer fits: NaN, infinite and inverted.
    write_file(w / "nan-point.txt", "1 1\n2 nan\n");
    write_file(w / "inf-rect.txt", "0 1 0 1\n5 6 inf 7\n");
    write_file(w / "inverted-rect.txt", "7000 6000 0 100\n");
    write_file(w / "inverted-q.txt", "0 1500 0 1500 5 2 3\n");
    write_file(w / "nan-q.txt", "0 nan 0 1500 1 2 3\n");
    // A sidecar of another sketch size beside a signature file.
    write_file(w / "wide.sig", read_file(w / "s.sig"));
    // The signatures copied from s.sig were computed with n = 16, so this sidecar is well formed
    // but disagrees with the file about its size.
    write_file(w / "wide.sig.meta", "n = 32\nbitlen = 24\npcsa = 1\n");
    // Terminal controls and bytes that are not UTF-8 in a damaged sidecar.
    write_file(w / "escape.sig", read_file(w / "s.sig"));
    // The first three lines agree with the signatures, leaving the last one as the only damage.
    // Its case expects the raw bytes to come back in the message as visible text such as \x1b and
    // \xff, not as the bytes themselves.
    write_file(w / "escape.sig.meta", "n = 16\nbitlen = 24\npcsa = 1\n\x1b]0;owned\x07\xff = 1\n");
    // Another stream than the signatures were computed from: a shard of it.
    ASSERT_EQ(run("stream --regions r.txt --tree r.tree --out shard.st --expected 300 "
                  "--airplanes 100 --timestamps 6 --yes --seed 2")
                  .status,
              0);
    // The shard differs from s.st in one option, 100 airplanes in place of 200, so it is a valid
    // sorted stream that s.sig was not computed from.
    ASSERT_EQ(run("sort --in shard.st --out shard.sts").status, 0);
    // An exact copy under another name, which must still be accepted as the stream of s.sig.
    write_file(w / "same-size.sts", read_file(w / "s.sts"));
    {
      std::string bytes = read_file(w / "s.sts");
      // Replaces the middle byte with '1', or with '2' when it already is '1', so the content is
      // sure to change while the size stays the same. A comparison of sizes alone could not tell
      // this file from s.sts.
      bytes[bytes.size() / 2] = bytes[bytes.size() / 2] == '1' ? '2' : '1';
      write_file(w / "other-bytes.sts", bytes);
    }
    // Four bytes are appended and the sidecar is copied unchanged, so the sidecar still describes
    // the signatures and the extra bytes are the only fault in the pair.
    write_file(w / "trailing.sig", read_file(w / "s.sig") + "junk");
    write_file(w / "trailing.sig.meta", read_file(w / "s.sig.meta"));
    // Regions in source coordinates with their mapping (n.txt.norm), a tree
    // over them and positions to locate.
    write_file(w / "raw.txt", "0 10 10 20 20\n1 30 30 40 40\n2 50 10 60 20\n");
    // Also writes n.txt.norm, the mapping that the cases on `locate` and on nf.txt depend on.
    ASSERT_EQ(run("normalise --in raw.txt --out n.txt").status, 0);
    ASSERT_EQ(run("build-tree --regions n.txt --tree n.tree").status, 0);
    // The positions are in the coordinates of raw.txt. Object 7 starts at (15, 15), inside the
    // square from (10, 10) to (20, 20), and ends at (55, 15), inside the one from (50, 10) to (60,
    // 20).
    write_file(w / "p.csv", "id,t,x,y\n7,1,15,15\n8,1,35,35\n7,2,55,15\n");
    // Carries the name that `locate --out x.st` gives its table of ids, so one case can pass it as
    // the positions and have the run's companion output meet its own input.
    write_file(w / "x.st.objects.tsv", "id,t,x,y\n7,1,15,15\n");
    write_file(w / "g.geojson",
               "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"properties\":"
               "{},\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[[[0,0],[1,0],[1,1],[0,1],"
               "[0,0]]]}},{\"type\":\"Feature\",\"properties\":{},\"geometry\":{\"type\":"
               "\"Polygon\",\"coordinates\":[[[2,2],[3,2],[3,3],[2,3],[2,2]]]}}]}\n");
    fs::create_symlink("g.geojson", w / "g-link.txt");
    // A directory in the place where the mapping of an output f.txt would go. The path f.txt
    // itself is free, so a run that checked only the file named by --out would miss the conflict.
    fs::create_directory(w / "f.txt.norm");
    // Regions whose mapping is a FIFO: reading it would wait for a writer.
    write_file(w / "nf.txt", read_file(w / "n.txt"));
    ASSERT_EQ(mkfifo((w / "nf.txt.norm").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((w / "fifo").c_str(), 0644), 0);
    fs::create_directory(w / "adir");
    fs::create_symlink("r.txt", w / "r-link.txt");
    // On Linux, device 1, 3 is /dev/null. Creating a device node usually needs privileges, so a
    // failure is recorded here and not asserted, and the test that wants the device leaves its
    // case out.
    has_device_ = mknod((w / "chardev").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
  }

  // Runs every case and checks its status, message and files.
  void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      // Taken again for each case, so that a file changed by one failing case is not also blamed
      // on the cases after it.
      const auto before = snapshot(work());
      const RunResult r = run(c.args);
      const std::string label = std::string(c.attack) + ": stsketch " + c.args;
      // The checks are EXPECT and not ASSERT, so one wrong case does not hide the results of the
      // rest. The label repeats the command line, which is enough to run the case by hand.
      EXPECT_EQ(r.status, c.status) << label << "\n" << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << label << "\n" << r.err;
      // Address and similar sanitizers put "Sanitizer" in their reports, while the undefined
      // behaviour sanitizer prints "runtime error". Both are searched for because a run could
      // print such a report and still end with the expected status.
      EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << label << "\n" << r.err;
      EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << label << "\n" << r.err;
      const auto after = snapshot(work());
      // Equal sizes together with the loop below prove the two snapshots equal: the loop finds
      // entries that were removed or changed, and the size then rules out an added one.
      EXPECT_EQ(after.size(), before.size()) << label;
      for (const auto& [name, bytes] : before) {
        const auto found = after.find(name);
        // The && keeps found->second from being read when the entry is gone. Only the name is
        // printed, as the contents may be binary.
        EXPECT_TRUE(found != after.end() && found->second == bytes) << label << ": " << name;
      }
    }
  }

  // Set by SetUp once the device node `chardev` exists in the working directory.
  bool has_device_ = false;
};

// The runs over the valid chain; a case appends what it attacks (a later
// option wins over an earlier one).
const char kEstimate[] =
    "estimate --regions r.txt --signatures s.sig --stream s.sts --expected 300 --airplanes 200 ";
// Ends with a valid --csv, so a case that adds only another option has no missing output to fail
// on. A case about the CSV itself appends a second --csv, which wins.
const char kEvaluate[] =
    "evaluate --regions r.txt --signatures s.sig --queries q.txt --expected 300 --csv q.csv ";

// Pairs each writing command with an output path that is one of its inputs, a FIFO or a directory,
// and adds runs whose input is missing or bad while the output already exists. In the latter the
// snapshot is the real check: s.st, r.tree and r.txt must keep their old bytes, so an output
// cannot be truncated before the inputs are known to be good.
TEST_F(Hostile, OutputsAreNeverInputsNorSpecialFiles) {
  std::vector<Case> cases = {
      {"output is the input", "normalise --in r.txt --out r.txt", 1, "also an input"},
      {"output is the input",
       "queries --out s.sts --stream s.sts --regions r.txt --expected 300 "
       "--airplanes 200 --timestamps 6 --length 2",
       1, "also an input"},
      {"output is the input", "sample --in r.txt --out r-link.txt --expected 300 --size 10", 1,
       "also an input"},
      {"output is the input", "sort --in s.st --out s.st", 1, "also an input"},
      {"output is the input", "signatures --stream s.sts --out s.sts", 1, "also an input"},
      {"output is the input", "build-tree --regions r.txt --tree r.txt", 1, "also an input"},
      {"output is the input",
       "stream --regions r.txt --tree r.tree --out r.tree --expected 300 "
       "--yes",
       1, "also an input"},
      {"output is the input",
       "evaluate --regions r.txt --signatures s.sig --queries q.txt "
       "--expected 300 --csv s.sig",
       1, "also an input"},
      {"output is the input", "merge --out s.sig s.sig s.sig", 1, "also an input"},
      {"output is a FIFO", "sort --in s.st --out fifo", 1, "a FIFO"},
      {"output is a FIFO", "merge --out fifo s.sig s.sig", 1, "a FIFO"},
      {"input missing", "merge --out m.sig s.sig missing.sig", 1, "missing.sig: no such file"},
      {"input is a FIFO", "merge --out m.sig s.sig fifo", 1, "fifo"},
      {"output is a FIFO", "generate --out fifo --count 3", 1, "a FIFO"},
      {"output is a directory", "build-tree --regions r.txt --tree adir", 1, "a directory"},
      {"output is a directory",
       "queries --out adir --regions r.txt --stream s.sts --expected 300 "
       "--airplanes 200 --timestamps 6 --length 2",
       1, "a directory"},
      {"input missing, output kept",
       "stream --regions r.txt --tree missing.tree --out s.st "
       "--expected 300 --yes",
       1, "missing.tree"},
      {"input bad, old tree kept", "build-tree --regions nan.txt --tree r.tree", 1, "nan.txt:2"},
      {"input bad, output kept", "generate --kind points --dims 1000000000 --out r.txt", 2,
       "--dims"},
  };
  // Appended at run time because whether the node could be made is known only after SetUp.
  if (has_device_) {
    cases.push_back({"output is a device", "sort --in s.st --out chardev", 1, "character device"});
  }
  run_cases(cases);
}

// Every file a run reads (companions included) and every file it writes
// (--json, a CSV's record, sidecars) are declared together: no write may
// meet a read or another write, whatever the option that names it.
TEST_F(Hostile, NoOutputMeetsAnInputOrAnotherOutput) {
  // The shared prefixes name outputs that do not exist yet, s2.st and q2.txt, so the option that a
  // case appends is the only source of a conflict. If a check were missed, the new file would also
  // show up in the snapshot.
  const std::string stream =
      "stream --regions r.txt --tree r.tree --out s2.st --expected 300 "
      "--airplanes 20 --timestamps 2 --yes ";
  const std::string queries =
      "queries --out q2.txt --regions r.txt --stream s.sts --expected 300 "
      "--airplanes 200 --timestamps 6 --length 2 ";
  // Has no --out, since the cases differ in it: some make the output collide and others make only
  // --json collide.
  const std::string locate = "locate --regions n.txt --tree n.tree --positions p.csv ";
  // The conflicts come in three kinds: a path given directly, a companion derived from a given
  // path, such as s.sig.meta from s.sig or q.csv.json from q.csv, and two outputs of one run. The
  // nodir cases have a good first output and an impossible last one, so they show that the outputs
  // are checked together before the first is written.
  std::vector<Case> cases = {
      {"--json is the input", "sort --in s.st --out o.sts --json s.st", 1, "also an input"},
      {"--json is the output", "sort --in s.st --out o.sts --json o.sts", 1, "the same file"},
      {"--json is the input", "signatures --stream s.sts --out o.sig --json s.sts", 1,
       "also an input"},
      {"--json is the output's sidecar", "signatures --stream s.sts --out o.sig --json o.sig.meta",
       1, "the same file"},
      {"--json is the tree", stream + "--json r.tree", 1, "also an input"},
      {"--json is the regions", stream + "--json r.txt", 1, "also an input"},
      {"--json is the regions", "build-tree --regions r.txt --tree t2.tree --json r.txt", 1,
       "also an input"},
      {"--json is the input", "normalise --in raw.txt --out n2.txt --json raw.txt", 1,
       "also an input"},
      {"--json is the input",
       "sample --in r.txt --out r2.txt --expected 300 --size 10 --json r.txt", 1, "also an input"},
      {"--json is the stream", queries + "--json s.sts", 1, "also an input"},
      {"--json is the signatures", std::string(kEstimate) + "--json s.sig", 1, "also an input"},
      {"--json is the sidecar", std::string(kEstimate) + "--json s.sig.meta", 1, "also an input"},
      {"--json is the queries", std::string(kEvaluate) + "--json q.txt", 1, "also an input"},
      {"--json is the CSV's record", std::string(kEvaluate) + "--json q.csv.json", 1,
       "the same file"},
      {"--json is an input", "merge --out m.sig --json s.sig.meta s.sig s.sig", 1, "also an input"},
      {"--json is the tree", "nearest --tree r.tree --points p.csv --json r.tree", 1,
       "also an input"},
      {"--json is the tree", "range --tree r.tree --rects p.csv --json r.tree", 1, "also an input"},
      {"--json is the positions", locate + "--out x.st --json p.csv", 1, "also an input"},
      {"output is the mapping", locate + "--out n.txt.norm", 1, "also an input"},
      {"output's ids are the positions",
       "locate --regions n.txt --tree n.tree "
       "--positions x.st.objects.tsv --out x.st",
       1, "also an input"},
      {"output is the input's mapping",
       "sample --in r.txt --out r.txt.norm --expected 300 "
       "--size 10",
       1, "also an input"},
      {"output is the input's ids", "normalise --in r.txt --out r.txt.ids.tsv --layout 4", 1,
       "also an input"},
      {"output is an input's sidecar", "merge --out s.sig.meta s.sig s.sig", 1, "also an input"},
      {"CSV is the sidecar", std::string(kEvaluate) + "--csv s.sig.meta", 1, "also an input"},
      {"output's mapping is a directory", "normalise --in raw.txt --out f.txt", 1, "a directory"},
      {"output's mapping is a directory", "sample --in r.txt --out f.txt --expected 300 --size 10",
       1, "a directory"},
      {"last output fails: none is written",
       std::string(kEvaluate) + "--csv e.csv --json "
                                "nodir/e.json",
       1, "nodir/e.json"},
      {"last output fails: none is written",
       "signatures --stream s.sts --out o.sig --json "
       "nodir/o.json",
       1, "nodir/o.json"},
      {"input is a FIFO read twice", "build-tree --regions fifo --tree t2.tree", 1, "a FIFO"},
      {"the regions' mapping is a FIFO",
       "locate --regions nf.txt --tree n.tree --positions p.csv "
       "--out x.st",
       1, "nf.txt.norm: it is a FIFO"},
      {"--json is the experiment's regions", "experiment --dir exp --regions r.txt --json r.txt", 1,
       "also an input"},
      {"--json is an experiment's file", "experiment --dir exp --json exp/summary.json", 1,
       "the same file"},
      {"input's sidecar is a FIFO", "signatures --stream s.sts --out o.sig --json fifo", 1,
       "a FIFO"},
  };
#ifdef STSKETCH_HAS_GDAL
  // These cases are compiled only with GDAL support, as they use the import of a GIS file.
  cases.push_back({"output is the GIS file", "import-regions --in g.geojson --out g.geojson", 1,
                   "also an input"});
  // g-link.txt is a symbolic link to g.geojson, so the two paths differ as text but name one file.
  // Comparing the strings alone would let the import overwrite its source.
  cases.push_back({"output is a link to the GIS file",
                   "import-regions --in g.geojson --out g-link.txt", 1, "also an input"});
  cases.push_back({"output's mapping is a directory", "import-regions --in g.geojson --out f.txt",
                   1, "a directory"});
  cases.push_back({"--json is the GIS file",
                   "import-regions --in g.geojson --out i.txt --json g.geojson", 1,
                   "also an input"});
#endif
  run_cases(cases);
}

// Expects status 2, which marks a usage error, where the tests on files expect status 1. Several
// commands name outputs that already exist, such as s.st, q.txt and s.sig, so the snapshot would
// reveal a run that opened its output before checking its parameters.
TEST_F(Hostile, ParametersOutOfBoundsAreUsageErrors) {
  const std::string stream =
      "stream --regions r.txt --tree r.tree --out s.st --expected 300 --yes ";
  // Ends in a space, like the prefix above, because the cases append their option directly.
  const std::string queries =
      "queries --out q.txt --regions r.txt --stream s.sts --expected 300 --airplanes 200 "
      "--timestamps 6 --length 2 ";
  // Each message names the option or the limit, so a case cannot pass on a usage error of another
  // kind. The width case also fixes the arithmetic in its message: t = 2 and d = 16 give 6 + 2 +
  // 16 = 24 bits, against the 8 asked for.
  run_cases({
      {"count", stream + "--airplanes -5", 2, "--airplanes"},
      {"count", stream + "--airplanes 2147483647", 2, "--airplanes"},
      {"speed", stream + "--min-speed 5000 --max-speed 10", 2, "--min-speed"},
      {"count", queries + "--count -5", 2, "--count"},
      {"count", queries + "--count 2147483647", 2, "--count"},
      {"interval", queries + "--length 0", 2, "--length"},
      {"side", queries + "--side -100", 2, "--side"},
      {"count", "sample --in r.txt --out r2.txt --size -1", 2, "--size"},
      {"count", "sample --in r.txt --out r2.txt --expected 2147483647", 2, "--expected"},
      {"side", "normalise --in r.txt --out r2.txt --side 0", 2, "--side"},
      {"dims", "normalise --in r.txt --out r2.txt --dims 2147483647", 2, "--dims"},
      {"side", "experiment --dir exp --side -5", 2, "--side"},
      {"rectangle", std::string(kEstimate) + "--x-low 7000 --x-high 6000", 2, "--x-low"},
      {"interval", std::string(kEstimate) + "--from 19 --to 10", 2, "--from"},
      {"signature size", "signatures --stream s.sts --out s.sig --n 65536 --bitlen 65536", 2,
       "exceeds"},
      {"signature size", "signatures --stream s.sts --out s.sig --n 100000000", 2, "exceeds"},
      {"signature size", "signatures --stream s.sts --out s.sig --bitlen 2147483640", 2, "exceeds"},
      {"signature size", "signatures --stream s.sts --out s.sig --bitlen 20", 2, "multiple of 8"},
      {"registers", "signatures --stream s.sts --out s.sig --sketch hll --registers 48", 2,
       "power of two"},
      {"registers", "signatures --stream s.sts --out s.sig --sketch ull --registers 2", 2,
       "--registers"},
      {"width", "signatures --stream s.sts --out s.sig --sketch hll --width 9", 2, "--width"},
      {"width", "signatures --stream s.sts --out s.sig --sketch ell --t 2 --d 16 --width 8", 2,
       "--width: ell registers have 6 + t + d = 24 bits"},
      {"ell flags", "signatures --stream s.sts --out s.sig --sketch ell --t 3 --d 24", 2, "--d"},
      {"saturation",
       "experiment --dir exp --sketch hll --registers 16 --width 4"
       " --airplanes 5000000",
       2, "saturate at about 624503 distinct ids"},
      {"bit vectors too short for the ids", "experiment --dir exp --bitlen 8 --airplanes 1000", 2,
       "airplane id 347 sets level 12 of pcsa bit vectors of 8 bits"},
      {"hash seed", "signatures --stream s.sts --out s.sig --sketch hll --hash-seed -1", 2,
       "--hash-seed"},
      {"block length", "build-tree --regions r.txt --tree r.tree --block-length 1073741824", 2,
       "--block-length"},
      {"block length", "build-tree --regions r.txt --tree r.tree --block-length 20", 2,
       "--block-length"},
      {"count", "generate --out r2.txt --count -3", 2, "--count"},
      {"threads", "sort --in s.st --out s2.sts --threads 99999999", 2, "--threads"},
      // A flag's value is read with the others, before the run: not taken for 0.
      {"flag", "range --tree r.tree --rects r.txt --ids 2", 2, "--ids"},
  });
}

// Here the options are acceptable and the contents of the files are not, so the status is 1. Where
// the fault lies in one row, the expected text includes the file and line, such as nan.txt:2, so
// that a user can find it.
TEST_F(Hostile, WrongValuesInInputsAreRefused) {
  // Starts with a space because it is appended straight after the name of a tree.
  const std::string stream = " --out s2.st --expected 40000 --yes --airplanes 10 --timestamps 2";
  // The cases built on kEstimate and kEvaluate append a second --signatures, --queries or
  // --stream, which replaces the valid one. Everything else in the command stays good, so the
  // refusal can be put down to the replaced file.
  run_cases({
      {"region bound NaN", "build-tree --regions nan.txt --tree t2.tree", 1,
       "nan.txt:2: bound 1 is NaN"},
      {"region low above high", "build-tree --regions reversed.txt --tree t2.tree", 1,
       "reversed.txt:2: dimension 1"},
      {"region bound beyond float", "build-tree --regions huge.txt --tree t2.tree", 1,
       "outside the float range"},
      {"region bound NaN", "sample --in nan.txt --out r2.txt --expected 2 --size 1", 1,
       "nan.txt:2"},
      {"regions outside the universe", "experiment --dir exp --regions lonlat.txt", 1,
       "outside the universe"},
      {"more regions than the draws", "experiment --dir exp --regions many.txt", 1,
       "sample --size"},
      {"tree of 3 dimensions", "stream --regions r.txt --tree r3.tree" + stream, 1,
       "needs a tree of 2"},
      {"tree of other regions", "stream --regions r.txt --tree small.tree" + stream, 1,
       "the tree holds 100 regions"},
      {"stream timestamp -1", "signatures --stream neg.sts --out s2.sig", 1, "neg.sts:1"},
      {"noise as signatures", std::string(kEstimate) + "--signatures noise.sig", 1, "damaged"},
      {"noise as signatures", std::string(kEvaluate) + "--signatures noise.sig", 1, "noise.sig"},
      {"bytes after the terminator", std::string(kEstimate) + "--signatures trailing.sig", 1,
       "follow the terminator"},
      {"bytes after the terminator", std::string(kEvaluate) + "--signatures trailing.sig", 1,
       "follow the terminator"},
      {"FIFO as signatures", std::string(kEstimate) + "--signatures fifo", 1, "regular file"},
      {"other parameters than written", std::string(kEstimate) + "--n 32", 1, "--n 32 against 16"},
      {"other parameters than written", std::string(kEvaluate) + "--bitlen 32", 1,
       "--bitlen 32 against 24"},
      {"negative answer", std::string(kEvaluate) + "--queries negq.txt", 1, "negq.txt:1"},
      {"bytes after the terminator", "merge --out m.sig s.sig trailing.sig", 1, "trailing.sig"},
      {"terminal controls in a sidecar", std::string(kEstimate) + "--signatures escape.sig", 1,
       "\\x1b]0;owned\\x07\\xff"},
      {"NaN point", "nearest --tree r.tree --points nan-point.txt", 1,
       "nan-point.txt:2: value 2 is NaN"},
      {"infinite rectangle", "range --tree r.tree --rects inf-rect.txt", 1,
       "inf-rect.txt:2: value 3 is infinite"},
      {"endless points", "nearest --tree r.tree --points /dev/zero", 1,
       "/dev/zero:1: a line longer than"},
      {"inverted rectangle", "range --tree r.tree --rects inverted-rect.txt --out o.txt", 1,
       "inverted-rect.txt:1: dimension 1 has its low bound above its high bound"},
      {"inverted interval", std::string(kEvaluate) + "--queries inverted-q.txt", 1,
       "inverted-q.txt:1: first exceeds last"},
      {"NaN query bound", std::string(kEvaluate) + "--queries nan-q.txt", 1,
       "nan-q.txt:1: x-high is NaN"},
      {"sidecar of another sketch size", std::string(kEstimate) + "--signatures wide.sig", 1,
       "the sidecar describes another sketch size than the file holds"},
      {"sidecar of another sketch size", "merge --out m.sig wide.sig wide.sig", 1,
       "the sidecar describes another sketch size than the file holds"},
      {"another stream than the signatures'", std::string(kEstimate) + "--stream shard.sts", 1,
       "shard.sts: not the stream s.sig was computed from"},
      {"another stream than the signatures'", std::string(kEstimate) + "--stream other-bytes.sts",
       1, "with other bytes of the same size"},
  });
  // A copy of the stream is the stream.
  EXPECT_EQ(run(std::string(kEstimate) + "--stream same-size.sts").status, 0);
}

// A workload reaching past the stream's last timestamp is written as the job
// writes it, with a warning that says how many queries reach past it.
TEST_F(Hostile, QueriesPastTheStreamAreWarnedAbout) {
  // Called directly and not through run_cases, since this run succeeds and adds q2.txt. The stream
  // has timestamps up to 6 while the workload is told 20, which lets intervals of length 5 reach
  // beyond the data.
  const RunResult r =
      run("queries --out q2.txt --regions r.txt --stream s.sts --expected 300 --airplanes 200 "
          "--timestamps 20 --count 8 --length 5 --seed 3");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("query intervals reach past the last timestamp 6 of s.sts"),
            std::string::npos)
      << r.err;
  // The control run: with --timestamps 6 the intervals stay within the stream, and the word
  // "warning" must be absent from standard error.
  EXPECT_EQ(run("queries --out q3.txt --regions r.txt --stream s.sts --expected 300 "
                "--airplanes 200 --timestamps 6 --count 8 --length 2 --seed 3")
                .err.find("warning"),
            std::string::npos);
}

// Starts `stsketch args...` in the working directory, its standard error to
// `err`; the child's pid.
pid_t start_child(const std::string& dir, const std::vector<std::string>& args,
                  const std::string& err) {
  // Owns the strings that argv points into, so it must be complete before the pointers are taken
  // and must live until execv. Adding to it afterwards could move the strings and leave the
  // pointers dangling.
  std::vector<std::string> all = {STSKETCH_EXE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (const std::string& a : all) argv.push_back(const_cast<char*>(a.c_str()));
  // execv finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  // Forks directly in place of run(), which goes through a shell and waits for the end. The
  // returned pid is therefore that of stsketch itself: signals sent to it reach the program, and
  // it is the number in the name of its temporary files. A failed fork returns -1, which the
  // callers assert against.
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    // Opened before chdir, so a relative `err` would be resolved against the test's own directory.
    // The callers pass a path outside the working directory, which keeps the log out of their
    // snapshots.
    const int log = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit ends the child without running the exit handlers or flushing the stdio buffers it
    // inherited from the test. Status 120 means that the setup failed, and 121 below that the
    // executable could not be started.
    if (chdir(dir.c_str()) != 0 || null < 0 || log < 0) _exit(120);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(121);
  }
  return pid;
}

// An experiment's directory is one unit: a run holds it alone, a run that
// ends short of its goal leaves the previous run's files as they were (and a
// first run nothing), and the commands that read its files refuse files of
// two runs, or of a run still going.
TEST_F(Hostile, AnExperimentDirectoryHoldsOneCompleteRun) {
  // With --threads 1 and a fixed seed the runs stay small. Later commands append a second --seed,
  // which wins, to get a different run of the same shape.
  const std::string small =
      "experiment --dir exp --synthetic 200 --airplanes 100 --timestamps 8 --queries 6 "
      "--interval 2 --threads 1 --seed 5";
  ASSERT_EQ(run(small).status, 0);
  const std::string over_exp = "--regions exp/regions.txt --signatures exp/signatures.sig ";
  const std::string evaluate = "evaluate " + over_exp +
                               "--queries exp/queries.txt --expected 200 "
                               "--csv e.csv";
  const std::string estimate = "estimate " + over_exp +
                               "--stream exp/stream.sorted.txt "
                               "--expected 200 --airplanes 100";
  // Both readers must succeed on the untouched directory first; otherwise their refusals further
  // down would prove nothing.
  ASSERT_EQ(run(evaluate).status, 0);
  ASSERT_EQ(run(estimate).status, 0);
  // Removed so that a later refused evaluation that still wrote its CSV shows up as an added file.
  // Had the old one stayed, a rewrite with the same bytes would pass unseen.
  fs::remove(work() / "e.csv");
  fs::remove(work() / "e.csv.json");
  // A refused run touches nothing, stages.log included.
  run_cases({{"refused over a complete run", "experiment --dir exp --regions lonlat.txt", 1,
              "outside the universe"},
             {"refused over a complete run", "experiment --dir exp --json exp/summary.json", 1,
              "the same file"},
             {"failing after its first stages",
              "experiment --dir exp --regions n.txt "
              "--positions p.csv --interval 5",
              1, "fewer than --interval 5"}});

  // Another run holds the lock.
  {
    // The test plays the other run by holding the lock file itself. A flock lock belongs to the
    // open file description, so the child, which opens the file anew, meets it as a stranger's
    // lock.
    const int lock =
        open((work() / "exp" / ".stsketch-experiment.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    // The lock file exists before run_cases takes its snapshots, so it counts as part of the
    // directory that must stay unchanged.
    run_cases({{"a second run at once", small + " --seed 6", 1,
                "another experiment is running in this directory"},
               {"reading a run still going", evaluate, 1, "an experiment is running in exp"}});
    // Closing the descriptor releases the lock, and removing the file leaves the directory as a
    // finished run would.
    close(lock);
    fs::remove(work() / "exp" / ".stsketch-experiment.lock");
  }

  // Files of two runs in one directory.
  const std::string kept = read_file(work() / "exp" / "regions.txt");
  // Differs from `small` only in directory and seed. Its files therefore have the same region
  // count and sketch parameters as those in exp, and a mixture cannot be detected by size or
  // options alone.
  ASSERT_EQ(run("experiment --dir exp2 --synthetic 200 --airplanes 100 --timestamps 8 --queries 6 "
                "--interval 2 --threads 1 --seed 6")
                .status,
            0);
  // From here exp holds the regions and signatures of one run beside the queries and the sorted
  // stream of another. Both reading commands must notice, though each file is valid by itself.
  write_file(work() / "exp" / "regions.txt", read_file(work() / "exp2" / "regions.txt"));
  write_file(work() / "exp" / "signatures.sig", read_file(work() / "exp2" / "signatures.sig"));
  run_cases({{"files of two runs", evaluate, 1, "the directory mixes the files of two runs"},
             {"files of two runs", estimate, 1, "the directory mixes the files of two runs"}});
  fs::remove_all(work() / "exp2");
  fs::remove_all(work() / "exp");
  // Starts over with one complete run, which the interrupted run below has to preserve.
  ASSERT_EQ(run(small).status, 0);

  // Stopped in the middle: over a complete run, and as a first run. The run
  // pauses itself once the previous run is set aside, the tree is written and
  // the stream's temporary exists (STSKETCH_PAUSE_AT_OUTPUT, atomic_output.cpp),
  // and the signal goes then: the same point however loaded the machine.
  const std::vector<std::string> big = {"experiment", "--dir",       "DIR",   "--synthetic",
                                        "2000",       "--airplanes", "20000", "--timestamps",
                                        "400",        "--queries",   "50",    "--threads",
                                        "2",          "--seed",      "6"};
  // "exp" holds a complete run at this point, while "first" does not exist yet, so the two passes
  // cover restoring old files and leaving nothing behind.
  for (const char* dir : {"exp", "first"}) {
    std::vector<std::string> args = big;
    // Index 2 is the "DIR" placeholder in `big`.
    args[2] = dir;
    const auto before = snapshot(work());
    const std::string err = (root_ / "experiment.err").string();
    const fs::path tree = work() / dir / "regions.tree";
    // For a missing file the error_code overload returns file_time_type::min() and does not throw.
    // In the pass for "first" the old time is thus that minimum, and a newly written tree compares
    // as different.
    const auto file_time = [&tree] {
      std::error_code ec;
      return fs::last_write_time(tree, ec);
    };
    const auto old_time = file_time();
    // Set in the test's own environment because the child inherits it through fork. It is unset
    // right after the start so that later runs do not pause as well.
    setenv("STSKETCH_PAUSE_AT_OUTPUT", "stream.txt", 1);
    const pid_t pid = start_child(work().string(), args, err);
    unsetenv("STSKETCH_PAUSE_AT_OUTPUT");
    ASSERT_GT(pid, 0);
    int raw = 0;
    // WUNTRACED makes waitpid return when the child stops, not only when it ends. The check after
    // it tells the two apart, since a run that ended early would make the rest of the pass
    // meaningless.
    ASSERT_EQ(waitpid(pid, &raw, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(raw)) << dir
                                 << ": the run ended before it was stopped: " << read_file(err);
    bool writing = false;
    for (const auto& entry : fs::directory_iterator(work() / dir)) {
      // rfind with position 0 can match only at the start of the name, so this is a prefix test.
      // The suffix after "partial-" is left open.
      writing = writing || entry.path().filename().string().rfind("stream.txt.partial-", 0) == 0;
    }
    EXPECT_TRUE(writing) << dir << ": the stream's temporary is not there";
    EXPECT_NE(file_time(), old_time) << dir << ": the new tree is not written yet";
    // The order matters: a stopped process does not act on SIGTERM until it is resumed, so the
    // signal is pending when SIGCONT arrives. The other way round, the run could go on writing
    // before it was told to stop.
    kill(pid, SIGTERM);
    kill(pid, SIGCONT);
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    ASSERT_TRUE(WIFEXITED(raw)) << dir;
    // SIGTERM is 15 on Linux, so the expected status is 143. It is an ordinary exit status, which
    // is why WIFEXITED is asserted first.
    EXPECT_EQ(WEXITSTATUS(raw), 128 + SIGTERM) << dir << ": " << read_file(err);
    // Covers the whole working directory: the old files must be back in exp, the temporaries gone,
    // and for the first run not even the directory may remain.
    EXPECT_EQ(changed_files(before, snapshot(work())), "") << dir << ": " << read_file(err);
  }
  // Equal bytes are not quite enough, so the restored files must also still be accepted as one
  // run.
  EXPECT_EQ(run(evaluate).status, 0);
  // A complete run replaces the previous one's files and no other.
  write_file(work() / "exp" / "mine.sig", "a file of the user's");
  // Another seed makes this a real replacement of the previous run, with mine.sig, whose extension
  // matches that of the signatures, lying among the files replaced.
  ASSERT_EQ(run(small + " --seed 7").status, 0);
  EXPECT_EQ(read_file(work() / "exp" / "mine.sig"), "a file of the user's");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(work() / "exp")) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names.count(".stsketch-experiment.lock"), 0u);
  // An exact count catches leftovers of any name, such as a temporary or a set-aside copy of the
  // previous run, as well as a file that was not written. It has to be changed when the experiment
  // gains or loses an output.
  EXPECT_EQ(names.size(), 20u) << "the run's 19 files and mine.sig";
  EXPECT_EQ(run(evaluate).status, 0);
}

// A stop by SIGTERM, SIGINT or SIGHUP in the middle of writing removes the
// temporary file and ends with 128 + the signal after one line. The signal
// goes once the run's temporary file is there, so it lands in the middle of
// the write however slowly a loaded machine starts the run (a signal before
// the handlers are in place ends the run without its line).
TEST_F(Hostile, SignalsRemoveTheTemporaryFiles) {
  // With the usual Linux numbers the expected statuses are 143 for TERM, 130 for INT and 129 for
  // HUP.
  const struct {
    const char* name;
    int number;
  } signals[] = {{"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}};
  // 20000 airplanes over 30000 timestamps make 600000000 positions, so the run should still be
  // writing when the signal arrives. The test stops it early and never waits for the whole file.
  const std::vector<std::string> args = {"stream", "--regions",   "r.txt",     "--tree",
                                         "r.tree", "--out",       "big.st",    "--expected",
                                         "300",    "--airplanes", "20000",     "--timestamps",
                                         "30000",  "--yes",       "--threads", "2"};
  const std::string dir = work().string();
  const std::string err = (root_ / "signal.err").string();
  for (const auto& sig : signals) {
    const auto before = snapshot(work());
    const pid_t pid = start_child(dir, args, err);
    ASSERT_GE(pid, 0);
    // Waits for the first bytes in the temporary file (a minute at most), or
    // for the run's end.
    const fs::path temporary = work() / ("big.st.partial-" + std::to_string(pid));
    // On an error file_size returns the largest value of its type, which is above 0, so the test
    // of `ec` is needed to keep a missing file from counting as written. It has to stand after the
    // call that sets it.
    const auto writing = [&temporary] {
      std::error_code ec;
      return fs::file_size(temporary, ec) > 0 && !ec;
    };
    int raw = 0;
    bool ended = false;
    // 6000 rounds of 10 ms give the limit of a minute. The loop leaves earlier when the file has
    // bytes or the child has ended.
    for (int waited = 0; waited < 6000 && !writing(); ++waited) {
      // With WNOHANG the call returns 0 while the child runs and its pid once it has ended. In the
      // second case the child is reaped and `raw` holds its status.
      ended = waitpid(pid, &raw, WNOHANG) == pid;
      if (ended) break;
      usleep(10000);
    }
    EXPECT_FALSE(ended) << sig.name << ": the run ended before it was stopped, "
                        << (WIFEXITED(raw) ? "status " + std::to_string(WEXITSTATUS(raw))
                                           : "signal " + std::to_string(WTERMSIG(raw)))
                        << ": " << read_file(err);
    // A child that already ended has been reaped, so signalling its pid could hit an unrelated
    // process and a second waitpid would fail.
    if (!ended) {
      EXPECT_TRUE(writing()) << sig.name << ": nothing written within a minute";
      kill(pid, sig.number);
      ASSERT_EQ(waitpid(pid, &raw, 0), pid) << sig.name;
    }
    // The program must catch the signal, clean up and exit by itself. Being killed by the default
    // action would leave WIFEXITED false and could leave the temporary file in place.
    ASSERT_TRUE(WIFEXITED(raw)) << sig.name << ": ended by signal " << WTERMSIG(raw);
    EXPECT_EQ(WEXITSTATUS(raw), 128 + sig.number) << sig.name;
    EXPECT_NE(read_file(err).find("stopped by signal " + std::to_string(sig.number)),
              std::string::npos)
        << sig.name << ": " << read_file(err);
    // `err` lies outside work(), so the log does not count as a change, and big.st.partial-<pid>
    // would appear here as an added file if it survived. An unfinished big.st would show up the
    // same way.
    EXPECT_EQ(changed_files(before, snapshot(work())), "") << sig.name;
  }
}

}  // namespace

}  // namespace stsketch
