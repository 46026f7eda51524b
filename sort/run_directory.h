#pragma once

// The private directory of one sort's run files, and the messages with which
// the sort gives up over them (the directory and the run files are described
// in external_sort.h).

#include <filesystem>
#include <string>

#include "base/owned_descriptor.h"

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

// The sort's descriptors are owned (base/owned_descriptor.h).
using OwnedDescriptor = stsketch::OwnedDescriptor;

}  // namespace external_sort

}  // namespace stsketch
