#pragma once

// A command described once: its options (with their defaults and help), how
// their values are read and checked into the command's arguments, the files
// it reads and writes as a function of those arguments, and what the common
// part of its run does before the stage (the failure line's context, the
// refusal of an output that is an input, the run record). `stsketch` and
// `stsketch-mpi` each hold a table of these beside the stage each runs.

#include <string>
#include <vector>

#include "cli/options.h"

namespace stsketch {

enum class FileRole { kRead, kWrite };

// One file a command reads or writes.
//
//   field      | what
//   -----------+---------------------------------------------------------------
//   role       | read or written
//   path       | the file's path ("-" for standard output)
//   option     | the option that names it ("regions"); for a companion file,
//              | the option of the file it lies beside; "" for a word that
//              | follows the options (merge's inputs)
//   companion  | "" for the file the option names; else what lies beside it,
//              | as its name's suffix (".meta", ".json", ".norm", ".ids.tsv",
//              | ".objects.tsv") or, in a directory, its name ("queries.txt")
//   streamed   | read once from front to back, so that a pipe serves; else
//              | (read more than once, seeked or mapped, or a sidecar that
//              | must not block) a regular file only
struct FileUse {
  FileRole role;
  std::string path;
  std::string option;
  std::string companion = {};
  bool streamed = false;
};
using FileUses = std::vector<FileUse>;

// The file `path` named by `option`, and a companion `suffix` beside it.
inline FileUse reads(const char* option, const std::string& path) {
  return {FileRole::kRead, path, option};
}
inline FileUse writes(const char* option, const std::string& path) {
  return {FileRole::kWrite, path, option};
}
inline FileUse reads_streamed(const char* option, const std::string& path) {
  return {FileRole::kRead, path, option, {}, true};
}
inline FileUse reads_beside(const char* option, const std::string& path, const char* suffix) {
  return {FileRole::kRead, path + suffix, option, suffix};
}
inline FileUse writes_beside(const char* option, const std::string& path, const char* suffix) {
  return {FileRole::kWrite, path + suffix, option, suffix};
}

// The entry of one command. `Args` holds the command's values, read and
// checked. The common part of every run (driver/commands.cpp,
// mpi/mpi_commands.cpp) also reads two members when `Args` has them:
// `sketch_known` (false: a signature file's sidecar is damaged or disagrees
// with the options, told already; status 1 once the usage errors are told)
// and `seed` (the record names it and the random source is seeded with it
// before the stage).
template <class Args>
struct CommandEntry {
  const char* name;
  const char* summary;  // the command's line in `stsketch --help`
  // The options, unparsed, with the help text.
  Options (*options)();
  // Reads the parsed options into the arguments and checks them: a value that
  // cannot be read or lies out of bounds is recorded as a usage error in `o`.
  Args (*read)(Options& o);
  // Every file the command reads and writes, companions included (the --json
  // record is added by the common part: command_files).
  FileUses (*files)(const Args& args);
  // The options whose values the failure line names ("stsketch sort (in A,
  // out B): ..."); none: the stage names its files itself.
  std::vector<const char*> context = {};
  // No longer read: every command's files are checked against each other
  // (cli/run_files.h) whatever this says. To be removed with the entries that
  // still set it.
  bool refuse_outputs = false;
  // Writes the run's record when --json names a file.
  bool record = false;
  // The outputs are not committed together at the end of the run: its
  // stages read each other's outputs (the experiment, whose directory is one
  // unit of its own, experiment/experiment_directory.h).
  bool commits_itself = false;
  // The words after the options are the command's own (Options::words()).
  bool takes_words = false;
};

// The files of a command's run: its own, then the --json record.
template <class Args>
FileUses command_files(const CommandEntry<Args>& entry, const Options& o, const Args& args) {
  FileUses files = entry.files(args);
  if (entry.record && o.text("json") != "-") files.push_back(writes("json", o.text("json")));
  return files;
}

// The paths of `files` in `role` named by an option (not companions, not
// words), in order.
std::vector<std::string> named_paths(const FileUses& files, FileRole role);

}  // namespace stsketch
