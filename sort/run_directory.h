#pragma once

// The private directory of one sort's run files, and the messages with which
// the sort gives up over them (the directory and the run files are described
// in external_sort.h).

#include <filesystem>
#include <string>
#include <utility>

namespace stsketch {

namespace external_sort {

// The sort's own messages, lower-case "i" and all: kept word for word.
inline constexpr char kCannotCreateRun[] = "sorry i could not create the intermediate file\n";
inline constexpr char kCannotOpenRun[] = "sorry i could not open the intermediate file...\n";

// The private directory of one sort's run files. Created on first use,
// removed with its contents by remove() and by the destructor.
class RunDirectory {
 public:
  RunDirectory() = default;
  // The directory inside `parent` instead of the working directory (a
  // process's own scratch space, such as a node's $TMPDIR).
  explicit RunDirectory(std::filesystem::path parent) : parent_(std::move(parent)) {}
  ~RunDirectory() { remove(); }
  RunDirectory(const RunDirectory&) = delete;
  RunDirectory& operator=(const RunDirectory&) = delete;

  // Creates the directory unless it exists; false when that fails.
  bool create();

  // The path of run file `number`. REQUIRES: create() succeeded.
  std::string run_path(int number) const { return (dir_ / std::to_string(number)).string(); }

  // Removes the directory with its files (nothing when it was not created).
  void remove();

  // Removes the run files and gives up through bail_out.
  [[noreturn]] void fail(const char* message);

 private:
  std::filesystem::path parent_ = ".";
  std::filesystem::path dir_;
};

}  // namespace external_sort

}  // namespace stsketch
