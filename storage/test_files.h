#pragma once

// Helpers for the storage tests: a private scratch directory, whole-file
// reads and writes, little-endian words, and death tests that keep what the
// dying process wrote to standard output.

#include <cstdint>
#include <functional>
#include <string>

// A fresh directory under the test temporary directory, removed with its
// contents on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The absolute path of `name` inside the directory.
  std::string path(const std::string& name) const;

 private:
  std::string root_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// The 32-bit little-endian word at `offset` of `bytes`.
std::int32_t word_at(const std::string& bytes, size_t offset);
// `value` as four little-endian bytes.
std::string word_bytes(std::int32_t value);

// Runs `body` with standard output sent to the file `stdout_path`, unbuffered
// so that its text lands in program order. For the statement of EXPECT_EXIT.
void with_stdout_to(const std::string& stdout_path, const std::function<void()>& body);
