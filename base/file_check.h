#pragma once

#include <string>
#include <vector>

namespace stsketch {

// The files one run reads and writes, declared together before anything is
// opened for writing, and the rule that keeps them apart:
//  - every output is checked as AtomicOutput checks it (a symbolic link is
//    followed; an existing target that is not a regular file is refused; a
//    chain of links that loops is refused);
//  - no output may be an input (the same path once links are resolved, or
//    the same device and inode), companions included on both sides;
//  - no two outputs may name the same file;
//  - an input that exists and must be read more than once, seeked or mapped
//    may only be a regular file (a FIFO or a device is refused before it is
//    opened, so that nothing blocks on it); an input read once from front to
//    back may be a pipe.
// A missing input is left to the reader, whose message names it.
//
// A companion is a file whose name the main file's name gives, read or
// written beside it ("r.txt.norm" beside "r.txt"): declared with its own
// role, it is checked as any other file.
class FileCheck {
 public:
  enum class Reading {
    kPipe,     // front to back, once: a pipe serves
    kRegular,  // more than once, seeked or mapped, or a small sidecar that
               // must not block: a regular file only
  };

  // `role` names the file in messages: the option ("--in") or what the file
  // is to its main file ("the mapping of --regions"). An empty path is not
  // declared.
  FileCheck& read(const std::string& role, const std::string& path,
                  Reading reading = Reading::kRegular);
  FileCheck& write(const std::string& role, const std::string& path);

  // "" when the run may go ahead, else the first problem as one line:
  // "PATH: reason (ROLE ...)".
  std::string problem() const;

  struct Use {
    std::string role;
    std::string path;
    Reading reading;
  };
  const std::vector<Use>& reads() const { return reads_; }
  const std::vector<Use>& writes() const { return writes_; }

 private:
  std::vector<Use> reads_;
  std::vector<Use> writes_;
};

// The kind of the existing non-regular file at `path` ("a FIFO", "a
// directory", ...), or "" when it is missing or a regular file.
std::string special_file_kind(const std::string& path);

}  // namespace stsketch
