#pragma once

#include <string>

namespace stsketch {

// An output file that appears under its target name only once it is
// complete. It is written under a temporary name beside the target,
// "<target>.partial-<pid>" (with "-<k>" appended when that name is taken), and
// renamed onto the target by commit(). A reader therefore finds either the
// previous target (or none) or the whole new one, never a cut-off file, even
// when the writing process is killed.
//
// A temporary file that is not committed is removed by the destructor, and
// also when the process ends through exit() (bail_out, error), which runs no
// destructors. Only a process killed outright leaves it behind; it never
// replaces a file of another name.
//
// Not copyable.
class AtomicOutput {
 public:
  // Creates the empty temporary file beside `target`, never opening a file
  // that exists already. is_open() tells whether that worked.
  explicit AtomicOutput(const std::string& target);
  ~AtomicOutput();
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;

  bool is_open() const { return !path_.empty(); }

  // The temporary file's name, to be opened for writing (and closed) by the
  // caller before commit(). REQUIRES: is_open().
  const std::string& path() const { return path_; }

  // Renames the temporary file onto the target, replacing it. False when the
  // rename fails; the temporary file is removed then.
  bool commit();

 private:
  std::string target_;
  std::string path_;  // empty when not open or once committed
};

// Writes `bytes` as the whole of `target` through an AtomicOutput. False when
// the file cannot be written (the target is then as it was).
bool write_file_atomically(const std::string& target, const std::string& bytes);

}  // namespace stsketch
