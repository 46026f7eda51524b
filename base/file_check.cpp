/*
 * Collects the files a run declares and reports the first conflict among them. read() and write()
 * append to two lists and return the object for chaining. problem() then examines the files on
 * disk, inputs first, and changes nothing, so its answer describes the moment of the call.
 */
#include "base/file_check.h"

#include <sys/stat.h>

#include "base/atomic_output.h"

namespace stsketch {

namespace {

std::string named(const FileCheck::Use& use) { return use.role + " " + use.path; }

}  // namespace

std::string special_file_kind(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return "";
  if (S_ISDIR(status.st_mode)) return "a directory";
  if (S_ISCHR(status.st_mode)) return "a character device";
  if (S_ISBLK(status.st_mode)) return "a block device";
  if (S_ISFIFO(status.st_mode)) return "a FIFO";
  if (S_ISSOCK(status.st_mode)) return "a socket";
  return "not a regular file";
}

FileCheck& FileCheck::read(const std::string& role, const std::string& path, Reading reading) {
  if (!path.empty()) reads_.push_back({role, path, reading});
  return *this;
}

FileCheck& FileCheck::write(const std::string& role, const std::string& path) {
  // problem() consults the reading mode for inputs alone; the value stored here just fills the
  // field.
  if (!path.empty()) writes_.push_back({role, path, Reading::kPipe});
  return *this;
}

std::string FileCheck::problem() const {
  for (const Use& input : reads_) {
    if (input.reading != Reading::kRegular) continue;
    const std::string kind = special_file_kind(input.path);
    if (!kind.empty()) {
      return input.path + ": it is " + kind + ", not a regular file; " + input.role +
             " must be a regular file (it is read more than once or mapped)";
    }
  }
  for (std::size_t i = 0; i < writes_.size(); ++i) {
    const Use& output = writes_[i];
    // No inputs are passed, so that the loop below can report a clash together with the input's
    // role.
    if (const std::string why = check_output_target(output.path, {}); !why.empty()) {
      return why + " (" + output.role + ")";
    }
    for (const Use& input : reads_) {
      if (same_file(output.path, input.path)) {
        return output.path + ": the output is also an input of this run (" + named(input) +
               "); name another output file (" + output.role + ")";
      }
    }
    // Comparing with earlier outputs covers each pair once: the third output meets the first and
    // the second.
    for (std::size_t k = 0; k < i; ++k) {
      if (same_file(output.path, writes_[k].path)) {
        return output.path + ": two outputs of this run are the same file (" + named(writes_[k]) +
               ", " + named(output) + "); name another file for one";
      }
    }
  }
  return "";
}

}  // namespace stsketch
