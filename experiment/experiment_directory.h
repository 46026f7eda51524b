#pragma once

#include <string>
#include <vector>

namespace stsketch {

// The directory of an experiment as one unit. One run at a time holds its
// lock (".stsketch-experiment.lock" in the directory, flock), so that a
// second run on the same directory is refused instead of mixing its files
// with the first one's. Before its first stage, the run sets the files of
// the previous run aside (".previous-<pid>" in the directory): the fixed
// names of an experiment, the files the previous summary.json lists and the
// names this run writes, except the files it reads.
// Until complete() the run's own files are temporaries: however the run
// ends short of its goal (a fault unwinding past the object, exit(), SIGINT,
// SIGTERM, SIGHUP), they are removed and the previous run's files are put
// back, byte for byte, before the lock goes; a first run removes the
// directory too when it made it. A run killed outright
// (SIGKILL) leaves its set-aside files behind; the next run on the directory
// puts them back before it sets anything aside.
//
// Files of other names in the directory are left alone.
class ExperimentDirectory {
 public:
  ExperimentDirectory() = default;
  ~ExperimentDirectory();
  ExperimentDirectory(const ExperimentDirectory&) = delete;
  ExperimentDirectory& operator=(const ExperimentDirectory&) = delete;

  // Makes the directory when it is missing and takes its lock. False, with
  // *error naming the directory and why, when another run holds the lock or
  // the directory cannot be made or locked.
  bool open(const std::string& dir, std::string* error);

  // Sets the previous run's files aside, except `inputs` (files the run
  // reads), and makes each of `written` (the run's files, as paths in the
  // directory) a temporary until complete(). False with *error when a file
  // cannot be moved (every file moved so far is put back then).
  bool set_aside(const std::vector<std::string>& written, const std::vector<std::string>& inputs,
                 std::string* error);

  // The run is complete: the set-aside files are removed and the lock is
  // released.
  void complete();

 private:
  std::string dir_;
  std::string lock_;
  std::string aside_;
  std::vector<std::string> written_;  // the run's own files, removed unless complete
  int lock_fd_ = -1;
  bool made_ = false;
};

// Whether `name` (a file name without its directory) may be one an
// experiment writes: its fixed names, and the signature files of a
// comparison with their sidecars.
bool is_experiment_file(const std::string& name);

// Whether an experiment is running in `dir` now (its lock is held).
bool experiment_running(const std::string& dir);

// For a command that reads `path`: "" when the file may be read, else why
// not: an experiment is running in its directory, or the directory's
// summary.json lists the file with another size or SHA-256 than it has (the
// directory mixes the files of two runs).
std::string experiment_file_problem(const std::string& path);

}  // namespace stsketch
