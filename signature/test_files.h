#pragma once

// Helpers shared by the tests of this folder: the scratch directory and file
// helpers of testing/scratch_dir.h, byte reads, and a way to match messages
// on standard output in death tests (which only see standard error).

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/scratch_dir.h"

namespace stsketch {

namespace test_files {

using stsketch::ScratchDir;
using stsketch::write_file;

inline std::vector<unsigned char> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string read_text(const std::string& path) { return read_file(path); }

// Sends standard output to standard error, so that a death test's pattern
// sees what bail_out prints. For use inside the dying statement only.
inline void stdout_to_stderr() {
  std::fflush(stdout);
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
}

// Discards standard output, for death tests that match messages on standard
// error. For use inside the dying statement only.
inline void discard_stdout() { std::freopen("/dev/null", "w", stdout); }

}  // namespace test_files

}  // namespace stsketch
