#include "base/atomic_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace stsketch {

namespace {

// Names tried for the temporary file before giving up: the plain name, then
// "-2", "-3", ...
constexpr int kNameAttempts = 100;

// The temporary files of this process that are not committed yet, removed by
// an exit handler. The stages run on one thread.
std::vector<std::string>& pending() {
  static auto* const files = new std::vector<std::string>();
  return *files;
}

// The process that made the pending files: a child made by fork() inherits
// the list but must not remove its parent's files when it exits.
pid_t& pending_owner() {
  static pid_t owner = 0;
  return owner;
}

void remove_pending() {
  if (getpid() != pending_owner()) return;
  for (const std::string& file : pending()) std::remove(file.c_str());
  pending().clear();
}

void forget(const std::string& file) {
  std::vector<std::string>& files = pending();
  files.erase(std::remove(files.begin(), files.end(), file), files.end());
}

}  // namespace

AtomicOutput::AtomicOutput(const std::string& target) : target_(target) {
  static const bool handler_set = std::atexit(remove_pending) == 0;
  (void)handler_set;
  const std::string stem = target + ".partial-" + std::to_string(getpid());
  for (int k = 1; k <= kNameAttempts; ++k) {
    const std::string name = k == 1 ? stem : stem + "-" + std::to_string(k);
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      path_ = name;
      if (pending_owner() != getpid()) pending().clear();
      pending_owner() = getpid();
      pending().push_back(name);
      return;
    }
    if (errno != EEXIST) return;
  }
}

AtomicOutput::~AtomicOutput() {
  if (path_.empty()) return;
  std::remove(path_.c_str());
  forget(path_);
}

bool AtomicOutput::commit() {
  if (path_.empty()) return false;
  const bool renamed = std::rename(path_.c_str(), target_.c_str()) == 0;
  if (!renamed) std::remove(path_.c_str());
  forget(path_);
  path_.clear();
  return renamed;
}

bool write_file_atomically(const std::string& target, const std::string& bytes) {
  AtomicOutput output(target);
  if (!output.is_open()) return false;
  std::FILE* file = std::fopen(output.path().c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written && output.commit();
}

}  // namespace stsketch
