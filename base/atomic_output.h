#pragma once

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/error.h"

namespace stsketch {

// An output file that appears under its target name only once it is
// complete. It is written under a temporary name beside the target,
// "<target>.partial-<pid>" (with "-<k>" appended when that name is taken), and
// renamed onto the target by commit(). A reader therefore finds either the
// previous target (or none) or the whole new one, never a cut-off file, even
// when the writing process is killed.
//
// The target is checked before the temporary file is made:
//  - a target that is a symbolic link is followed (to the end of the chain):
//    the file it names is replaced, the link stays;
//  - a target that exists and is not a regular file (a directory, a device,
//    a FIFO, a socket) is refused;
//  - a target that is the same file as one of the run's `inputs` (same device
//    and inode, or the same path once links are resolved) is refused.
// A refused or failed output is not open, and error() says why, naming the
// target.
//
// A temporary file that is not committed is removed by the destructor, at
// exit() (a program stopped by a stsketch::Error) and on SIGINT, SIGTERM and SIGHUP
// (base/temporaries.h). Only a process killed outright leaves it behind: the
// next AtomicOutput of the same target removes temporaries of that target
// whose process is gone. It never replaces or removes a file of another name.
//
// Not copyable.
class AtomicOutput {
 public:
  // Checks the target and creates the empty temporary file beside it, never
  // opening a file that exists already. is_open() tells whether that worked.
  explicit AtomicOutput(const std::string& target, const std::vector<std::string>& inputs = {});
  ~AtomicOutput();
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;

  bool is_open() const { return !path_.empty(); }

  // "target: reason" when the output is not open or the commit failed.
  const std::string& error() const { return error_; }

  // The temporary file's name, to be opened for writing (and closed) by the
  // caller before commit(). REQUIRES: is_open().
  const std::string& path() const { return path_; }

  // The file the commit replaces: the target with its links resolved.
  const std::string& resolved_target() const { return resolved_; }

  // Renames the temporary file onto the target, replacing it. False when the
  // target has become something other than a regular file or the rename
  // fails; the temporary file is removed then.
  bool commit();

 private:
  std::string target_;
  std::string resolved_;
  std::string path_;  // empty when not open or once committed
  std::string error_;
};

// Writes `bytes` as the whole of `target` through an AtomicOutput, refusing a
// target that is one of the run's `inputs`: the one way every whole file
// (a summary, a record, a CSV, a picture, a sidecar) is written. False when
// the file cannot be written; the target is then as it was and, when `error`
// is given, *error says why ("target: reason").
bool write_file_atomically(const std::string& target, const std::string& bytes,
                           std::string* error = nullptr,
                           const std::vector<std::string>& inputs = {});

// The checks AtomicOutput makes before it writes: "" when `target` may be
// written by a run that reads `inputs`, else "target: reason". For outputs
// written in place (a tree built onto) and for commands that check every
// output before they start.
std::string check_output_target(const std::string& target, const std::vector<std::string>& inputs);

// Whether the two paths name the same existing file (device and inode) or
// the same path once links are resolved.
bool same_file(const std::string& a, const std::string& b);

// The name to show for a file being written: the target of an atomic output
// for its temporary file, else `path` itself.
std::string display_name(const std::string& path);

// For the stages: unless `out` is open, writes "<program>: <out.error()>" on
// standard error (the program's name from base/report.h) and gives up through bail_out(fixed_text),
// the stage's own text for an output it cannot create.
void require_open(const AtomicOutput& out, const char* fixed_text);

// Commits `out`, or gives up as require_open does.
void commit_or_bail_out(AtomicOutput& out, const char* fixed_text);

// Ends the run (status 1) with "<program>: cannot write FILE: REASON" on
// standard error, the reason from `saved_errno` (strerror). For writers that
// meet a failed write (a full disk, the file-size limit): they stop at once.
[[noreturn]] void fail_writing(const std::string& path, int saved_errno);

// For writers that end the run on a failed write: flushes and closes `file`,
// opened for writing `path`; an earlier write to it that failed, or a failed
// flush or close, ends the run through fail_writing. REQUIRES: file != nullptr.
void close_or_fail_writing(std::FILE* file, const std::string& path);

// Writes `bytes` as the whole of the file at `path` (usually an AtomicOutput's
// path()), or ends the run through fail_writing.
void write_or_fail_writing(const std::string& path, const std::string& bytes);

// For the destructor of a writer that ends the run on a failed write, its
// `file` still open or null: the file is written out through `close` (the
// writer's close()) unless a stop unwinds, when it is only closed. A failure
// cannot be told from a destructor (close() tells it).
template <typename Close>
void close_unless_unwinding(std::FILE* file, Close close) {
  if (file == nullptr) return;
  if (std::uncaught_exceptions() > 0) {
    std::fclose(file);
    return;
  }
  try {
    close();
  } catch (const Error&) {
  }
}

}  // namespace stsketch
