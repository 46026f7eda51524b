#pragma once

// Helpers for the storage tests: little-endian words, and death tests that
// keep what the dying process wrote to standard output. The scratch directory
// and whole-file reads and writes are testing/scratch_dir.h.

#include <cstdint>
#include <functional>
#include <string>

#include "testing/scratch_dir.h"

namespace stsketch {

bool file_exists(const std::string& path);

// The 32-bit little-endian word at `offset` of `bytes`.
std::int32_t word_at(const std::string& bytes, size_t offset);
// `value` as four little-endian bytes.
std::string word_bytes(std::int32_t value);

// Runs `body` with standard output sent to the file `stdout_path`, unbuffered
// so that its text lands in program order. For the statement of EXPECT_EXIT.
void with_stdout_to(const std::string& stdout_path, const std::function<void()>& body);

}  // namespace stsketch
