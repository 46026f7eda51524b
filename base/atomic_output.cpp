/*
 * Writes output files through a temporary in the target's own directory, which a rename moves into
 * place once the contents are complete. The constructor checks the target, follows its links,
 * clears leftovers of dead processes and creates an empty temporary; the caller fills path(),
 * closes it and calls commit(), which renames it or hands the rename to an open transaction. An
 * empty path_ means nothing is pending, and the destructor removes a temporary still named there.
 * A process-wide map from temporary to target lets messages show the name the user gave.
 */
#include "base/atomic_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "base/output_transaction.h"
#include "base/report.h"
#include "base/temporaries.h"

namespace stsketch {

namespace {

namespace fs = std::filesystem;

// Names tried for the temporary file before giving up: the plain name, then
// "-2", "-3", ...
constexpr int kNameAttempts = 100;
// Links followed before a chain counts as a loop.
constexpr int kLinkHops = 40;

// Temporary file -> target, for messages about a write that failed.
std::map<std::string, std::string>& targets_of_temporaries() {
  // Allocated once and never freed, so the map still exists for code that runs while static
  // objects are destroyed at exit.
  static auto* const names = new std::map<std::string, std::string>();
  return *names;
}

// `path` with every symbolic link at its end followed; a dangling link
// resolves to the path it names. Empty when the chain loops.
std::string follow_links(const std::string& path) {
  fs::path p = path;
  for (int hop = 0; hop < kLinkHops; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return p.string();
    const fs::path link = fs::read_symlink(p, ec);
    if (ec) return p.string();
    // A relative link counts from the directory holding the link, not from the working directory:
    // d/a pointing to ../b continues at d/../b.
    p = link.is_absolute() ? link : p.parent_path() / link;
  }
  return "";
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// "" when `resolved` does not exist or is a regular file, else why it may
// not be replaced.
std::string refuse_non_regular(const std::string& resolved) {
  struct stat status;
  if (stat(resolved.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return "";
  return std::string("it is ") + kind_of(status.st_mode) +
         ", not a regular file; refusing to replace it (name a regular file)";
}

// The digits of a temporary's suffix "<pid>" or "<pid>-<k>": the pid, or -1.
long temporary_pid(const std::string& suffix) {
  long pid = 0;
  std::size_t i = 0;
  for (; i < suffix.size() && suffix[i] >= '0' && suffix[i] <= '9'; ++i) {
    // The bound is tested before multiplying, so a long run of digits ends in -1 and pid never
    // exceeds 10,000,000,009.
    if (pid > 1'000'000'000) return -1;
    pid = pid * 10 + (suffix[i] - '0');
  }
  // No leading digit means no pid. As examples, "12" and "12-3" both give 12, while "12-", "12x"
  // and "-3" give -1.
  if (i == 0) return -1;
  if (i == suffix.size()) return pid;
  if (suffix[i] != '-' || i + 1 == suffix.size()) return -1;
  for (std::size_t k = i + 1; k < suffix.size(); ++k) {
    if (suffix[k] < '0' || suffix[k] > '9') return -1;
  }
  return pid;
}

// Removes "<target>.partial-<pid>[-<k>]" regular files whose process is gone.
void sweep_stale_temporaries(const std::string& resolved) {
  const fs::path target = resolved;
  const std::string prefix = target.filename().string() + ".partial-";
  // A bare file name has no parent path, and an empty path cannot be iterated.
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const long pid = temporary_pid(name.substr(prefix.size()));
    std::error_code status_ec;
    // The whole suffix must parse, so out.sts.partial-old is kept. Links are tested separately
    // because is_regular_file follows them and would judge the file they point to.
    if (pid < 0 || !entry.is_regular_file(status_ec) || entry.is_symlink(status_ec)) continue;
    if (process_gone(pid)) fs::remove(entry.path(), status_ec);
  }
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa;
  struct stat sb;
  // Two existing files are settled by device and inode, which also catches hard links; paths are
  // compared when at least one of them cannot be examined.
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  std::error_code ec_a;
  std::error_code ec_b;
  // follow_links comes first because weakly_canonical leaves a dangling link in place as an
  // ordinary trailing name; this way a link to a missing out.sts and out.sts itself compare equal.
  const fs::path ra = fs::weakly_canonical(follow_links(a), ec_a);
  const fs::path rb = fs::weakly_canonical(follow_links(b), ec_b);
  return !ec_a && !ec_b && ra == rb;
}

std::string check_output_target(const std::string& target, const std::vector<std::string>& inputs) {
  if (target.empty()) return "an output path is empty";
  const std::string resolved = follow_links(target);
  if (resolved.empty()) return target + ": the symbolic links loop";
  if (const std::string why = refuse_non_regular(resolved); !why.empty()) {
    return target + ": " + why;
  }
  for (const std::string& input : inputs) {
    if (!input.empty() && same_file(target, input)) {
      return target + ": the output is also an input of this run (" + input +
             "); name another output file";
    }
  }
  return "";
}

std::string display_name(const std::string& path) {
  const auto& names = targets_of_temporaries();
  const auto found = names.find(path);
  return found == names.end() ? path : found->second;
}

void fail_writing(const std::string& path, int saved_errno) {
  formatted_error("%scannot write %s: %s\n", program_prefix().c_str(), display_name(path).c_str(),
                  std::strerror(saved_errno));
}

void require_open(const AtomicOutput& out, const char* fixed_text) {
  if (out.is_open()) return;
  std::fprintf(stderr, "%s%s\n", program_prefix().c_str(), out.error().c_str());
  bail_out(fixed_text);
}

void commit_or_bail_out(AtomicOutput& out, const char* fixed_text) {
  if (out.commit()) return;
  std::fprintf(stderr, "%s%s\n", program_prefix().c_str(), out.error().c_str());
  bail_out(fixed_text);
}

namespace {

// A hook for the tests that stop a run in the middle: a process whose
// environment names an output's file name in STSKETCH_PAUSE_AT_OUTPUT stops
// itself (SIGSTOP) once that output's temporary exists, so that the test can
// send its signal at that very point rather than at a moment it guesses.
void pause_for_a_test(const std::string& target) {
  const char* name = std::getenv("STSKETCH_PAUSE_AT_OUTPUT");
  if (name != nullptr && fs::path(target).filename() == name) raise(SIGSTOP);
}

}  // namespace

AtomicOutput::AtomicOutput(const std::string& target, const std::vector<std::string>& inputs)
    : target_(target) {
  error_ = check_output_target(target, inputs);
  if (!error_.empty()) return;
  resolved_ = follow_links(target);
  // Runs after the checks, so a refused target leaves its directory untouched, and before a name
  // is picked, so a reclaimed name can be used again.
  sweep_stale_temporaries(resolved_);
  const std::string stem = resolved_ + ".partial-" + std::to_string(getpid());
  for (int k = 1; k <= kNameAttempts; ++k) {
    const std::string name = k == 1 ? stem : stem + "-" + std::to_string(k);
    // O_EXCL makes the test for an existing name and the creation one step, so a file already
    // there is not opened or truncated. The descriptor is closed at once because callers reopen
    // the file by its path.
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      path_ = name;
      register_temporary(name, false);
      targets_of_temporaries()[name] = target;
      pause_for_a_test(target);
      return;
    }
    // A taken name is worth another try; other errors, such as a missing directory, end the
    // search.
    if (errno != EEXIST) {
      error_ = target + ": cannot create a file beside it (" + name + "): " + std::strerror(errno);
      return;
    }
  }
  error_ = target + ": every temporary name beside it is taken";
}

AtomicOutput::~AtomicOutput() {
  if (path_.empty()) return;
  std::remove(path_.c_str());
  forget_temporary(path_);
  targets_of_temporaries().erase(path_);
}

bool AtomicOutput::commit() {
  // Reached after a refused constructor, whose error is kept, and on a second commit, whether the
  // first one succeeded, was deferred or failed.
  if (path_.empty()) {
    if (error_.empty()) error_ = target_ + ": nothing to commit";
    return false;
  }
  bool renamed = false;
  // The target may have changed while the contents were being written, so the constructor's check
  // is repeated just before the rename.
  if (const std::string why = refuse_non_regular(resolved_); !why.empty()) {
    error_ = target_ + ": " + why;
  } else if (output_transaction_open()) {
    // The temporary stays registered: it is removed unless the transaction
    // commits.
    defer_commit(path_, resolved_, target_);
    targets_of_temporaries().erase(path_);
    // Clearing path_ keeps the destructor from removing a file the transaction still needs. The
    // true returned here means the rename was handed over, not that it has happened.
    path_.clear();
    return true;
  } else if (std::rename(path_.c_str(), resolved_.c_str()) == 0) {
    renamed = true;
  } else {
    error_ = target_ + ": cannot rename the finished file onto it: " + std::strerror(errno);
  }
  if (!renamed) std::remove(path_.c_str());
  forget_temporary(path_);
  targets_of_temporaries().erase(path_);
  path_.clear();
  return renamed;
}

bool write_file_atomically(const std::string& target, const std::string& bytes, std::string* error,
                           const std::vector<std::string>& inputs) {
  AtomicOutput output(target, inputs);
  std::string why = output.error();
  if (output.is_open()) {
    std::FILE* file = std::fopen(output.path().c_str(), "wb");
    bool written =
        file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // errno is copied before fclose can overwrite it. A failed fclose counts too, since buffered
    // bytes may be written only then; its errno is used unless the write had already failed.
    int saved = errno;
    if (file != nullptr && std::fclose(file) != 0 && written) {
      written = false;
      saved = errno;
    }
    if (!written) {
      why = target + ": cannot write it: " + std::strerror(saved);
    } else if (!output.commit()) {
      why = output.error();
    }
  }
  if (why.empty()) return true;
  if (error != nullptr) *error = why;
  return false;
}

void close_or_fail_writing(std::FILE* file, const std::string& path) {
  const bool ok = std::ferror(file) == 0 && std::fflush(file) == 0;
  // Kept before fclose, which may change errno, so that a failed flush is reported with its own
  // reason.
  const int saved = errno;
  const bool closed = std::fclose(file) == 0;
  if (!ok || !closed) fail_writing(path, ok ? errno : saved);
}

void write_or_fail_writing(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) fail_writing(path, errno);
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) fail_writing(path, errno);
  close_or_fail_writing(file, path);
}

}  // namespace stsketch
