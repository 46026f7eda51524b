#include "experiment/experiment_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "base/atomic_output.h"
#include "base/sha256.h"
#include "base/temporaries.h"
#include "cli/experiment_files.h"
#include "report/run_record.h"

namespace stsketch {

namespace {

namespace fs = std::filesystem;

const char kLockName[] = ".stsketch-experiment.lock";
const char kAsidePrefix[] = ".previous-";

// Every fixed name an experiment may write: each name of the table of its
// files, with signatures.sig's .meta.
const std::set<std::string>& fixed_names() {
  static const std::set<std::string> names = [] {
    std::set<std::string> all;
    for (const ExperimentFile& file : experiment_file_table()) {
      all.insert(file.name);
      if (file.when == ExperimentFileWhen::kSketches) all.insert(std::string(file.name) + ".meta");
    }
    return all;
  }();
  return names;
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Moves every file of `from` back into `to` and removes `from`.
void put_back(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(from, ec)) {
    std::error_code moved;
    fs::rename(entry.path(), to / entry.path().filename(), moved);
  }
  fs::remove(from, ec);
}

// Puts back the set-aside files of runs whose process is gone.
void recover_killed_runs(const fs::path& dir) {
  std::error_code ec;
  std::vector<fs::path> stale;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kAsidePrefix, 0) != 0 || !entry.is_directory(ec)) continue;
    const std::string digits = name.substr(std::strlen(kAsidePrefix));
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    if (process_gone(std::stol(digits))) stale.push_back(entry.path());
  }
  for (const fs::path& path : stale) put_back(path, dir);
}

}  // namespace

bool is_experiment_file(const std::string& name) {
  if (fixed_names().count(name) != 0) return true;
  return name.find('/') == std::string::npos &&
         (ends_with(name, ".sig") || ends_with(name, ".sig.meta"));
}

bool experiment_running(const std::string& dir) {
  const std::string lock = (fs::path(dir) / kLockName).string();
  const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

ExperimentDirectory::~ExperimentDirectory() {
  if (lock_fd_ < 0) return;
  // A run that did not complete (a stage gave up and its fault unwinds to the
  // program's top): its files go and the previous run's come back now, while
  // the lock is still held, rather than at exit.
  for (const std::string& path : written_) {
    forget_temporary(path);
    unlink(path.c_str());
  }
  if (!aside_.empty()) {
    forget_temporary(aside_);
    put_back(aside_, dir_);
  }
  forget_temporary(lock_);
  unlink(lock_.c_str());
  close(lock_fd_);
  if (made_) {
    forget_temporary(dir_);
    rmdir(dir_.c_str());
  }
}

bool ExperimentDirectory::open(const std::string& dir, std::string* error) {
  dir_ = dir;
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    made_ = fs::create_directories(dir, ec);
    if (ec) {
      *error = dir + ": cannot create the directory: " + ec.message();
      return false;
    }
    if (made_) register_empty_directory(dir);
  } else if (!fs::is_directory(dir, ec)) {
    *error = dir + ": not a directory; name a directory for the experiment's files";
    return false;
  }
  lock_ = (fs::path(dir) / kLockName).string();
  // A lock file removed by the run that held it while this one waited for
  // it is not the directory's lock any more: try again on the new one.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(lock_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      *error = dir + ": cannot create its lock " + lock_ + ": " + std::strerror(errno);
      return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int saved = errno;
      close(fd);
      *error = saved == EWOULDBLOCK
                   ? dir + ": another experiment is running in this directory (it holds " + lock_ +
                         "); wait for it to end or choose another --dir"
                   : dir + ": cannot lock " + lock_ + ": " + std::strerror(saved);
      return false;
    }
    struct stat held;
    struct stat named;
    if (fstat(fd, &held) == 0 && stat(lock_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      lock_fd_ = fd;
      register_lock_file(lock_);
      recover_killed_runs(dir);
      return true;
    }
    close(fd);
  }
  *error = dir + ": cannot take its lock " + lock_;
  return false;
}

bool ExperimentDirectory::set_aside(const std::vector<std::string>& written,
                                    const std::vector<std::string>& inputs, std::string* error) {
  const fs::path dir = dir_;
  aside_ = (dir / (kAsidePrefix + std::to_string(getpid()))).string();
  // The previous run's files: the fixed names, the files its record lists
  // (a comparison's signature files among them) and whatever this run writes.
  // A file of another name (a user's own signature file) stays where it is.
  std::set<std::string> names = fixed_names();
  std::vector<RecordedFile> recorded;
  std::string unread;
  if (read_recorded_files((dir / "summary.json").string(), &recorded, &unread)) {
    for (const RecordedFile& file : recorded) names.insert(file.name);
  }
  for (const std::string& path : written) names.insert(fs::path(path).filename().string());
  std::vector<fs::path> moving;
  std::error_code ec;
  for (const std::string& name : names) {
    const fs::path path = dir / name;
    if (name.empty() || name.find('/') != std::string::npos || !fs::is_regular_file(path, ec)) {
      continue;
    }
    bool read = false;
    for (const std::string& input : inputs) read = read || same_file(path.string(), input);
    if (!read) moving.push_back(path);
  }
  if (!moving.empty()) {
    fs::create_directory(aside_, ec);
    if (ec) {
      *error = dir_ + ": cannot set the previous run aside in " + aside_ + ": " + ec.message();
      return false;
    }
    register_restore(aside_, dir_);
    for (const fs::path& path : moving) {
      fs::rename(path, fs::path(aside_) / path.filename(), ec);
      if (ec) {
        *error = path.string() + ": cannot set it aside in " + aside_ + ": " + ec.message();
        put_back(aside_, dir);
        forget_temporary(aside_);
        return false;
      }
    }
  }
  // The run's own files (never one it reads) go if it does not complete.
  for (const std::string& path : written) {
    bool read = false;
    for (const std::string& input : inputs) read = read || same_file(path, input);
    if (read) continue;
    written_.push_back(path);
    register_temporary(path, false);
  }
  return true;
}

void ExperimentDirectory::complete() {
  for (const std::string& path : written_) forget_temporary(path);
  if (!aside_.empty()) {
    forget_temporary(aside_);
    std::error_code ec;
    fs::remove_all(aside_, ec);
  }
  if (made_) forget_temporary(dir_);
  if (lock_fd_ >= 0) {
    forget_temporary(lock_);
    unlink(lock_.c_str());
    close(lock_fd_);
    lock_fd_ = -1;
  }
}

std::string experiment_file_problem(const std::string& path) {
  const fs::path file = path;
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  const std::string name = file.filename().string();
  if (!is_experiment_file(name)) return "";
  if (experiment_running(dir.string())) {
    return path + ": an experiment is running in " + dir.string() +
           " and has not finished its files; wait for it to end";
  }
  const std::string summary = (dir / "summary.json").string();
  std::error_code ec;
  if (!fs::is_regular_file(summary, ec)) return "";
  std::vector<RecordedFile> files;
  std::string message;
  if (!read_recorded_files(summary, &files, &message)) return "";  // an older record
  for (const RecordedFile& recorded : files) {
    if (recorded.name != name) continue;
    const auto bytes = fs::file_size(path, ec);
    if (ec) return "";  // the reader tells a missing file
    const std::string digest =
        static_cast<long long>(bytes) == recorded.bytes ? sha256_file(path) : std::string();
    if (static_cast<long long>(bytes) == recorded.bytes && digest == recorded.sha256) return "";
    return path + ": not the file the experiment recorded in " + summary + " (" +
           std::to_string(bytes) + " bytes against " + std::to_string(recorded.bytes) +
           (digest.empty() ? "" : ", another SHA-256") +
           "): the directory mixes the files of two runs; run the experiment again";
  }
  return "";
}

}  // namespace stsketch
