#pragma once

// The private directory of one sort's run files, and the messages with which
// the sort gives up over them (the directory and the run files are described
// in external_sort.h).

#include <unistd.h>

#include <filesystem>
#include <string>

namespace stsketch {

namespace external_sort {

// The sort's own messages, lower-case "i" and all: kept word for word.
inline constexpr char kCannotCreateRun[] = "sorry i could not create the intermediate file\n";
inline constexpr char kCannotOpenRun[] = "sorry i could not open the intermediate file...\n";

// The private directory of one sort's run files, "stsketch-sort-<n>" beside
// the sort's output, or in $TMPDIR (else /tmp) when the output's directory
// refuses it. Created on first use, removed with its contents by remove()
// and by the destructor.
class RunDirectory {
 public:
  // `target`: the sort's output, beside which the directory goes.
  explicit RunDirectory(const std::string& target);
  ~RunDirectory() { remove(); }
  RunDirectory(const RunDirectory&) = delete;
  RunDirectory& operator=(const RunDirectory&) = delete;

  // Creates the directory unless it exists; false when that fails (then
  // fail() tells where it was tried and why).
  bool create();

  // The path of run file `number`. REQUIRES: create() succeeded.
  std::string run_path(int number) const { return (dir_ / std::to_string(number)).string(); }

  // Removes the directory with its files (nothing when it was not created).
  void remove();

  // Removes the run files and gives up through bail_out, after a line on
  // standard error naming the directory (or `path` in it) and the reason
  // when one is known.
  [[noreturn]] void fail(const char* message, const std::string& path = "");

 private:
  std::filesystem::path beside_;
  std::filesystem::path dir_;
  std::string problem_;  // why create() failed
};

// A descriptor the sort holds (-1: none), closed by the destructor: a sort
// that gives up part way leaves no file open behind it.
class OwnedDescriptor {
 public:
  explicit OwnedDescriptor(int fd) : fd_(fd) {}
  ~OwnedDescriptor() { close(); }
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;

  int get() const { return fd_; }
  // Closes the descriptor now; what ::close returned (0 when none was held).
  int close() {
    if (fd_ < 0) return 0;
    const int status = ::close(fd_);
    fd_ = -1;
    return status;
  }

 private:
  int fd_;
};

}  // namespace external_sort

}  // namespace stsketch
