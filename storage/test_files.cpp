/*
 * Turns 32-bit words into bytes and back independently of the host's byte order, and redirects
 * standard output for code that ends its process.
 */
#include "storage/test_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace stsketch {

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

std::int32_t word_at(const std::string& bytes, size_t offset) {
  std::uint32_t bits = 0;
  for (size_t i = 0; i < 4; ++i) {
    // The unsigned char cast stops a byte of 0x80 or more from sign-extending over the higher
    // bytes. The bytes 01 02 00 00 give 513.
    bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(offset + i))) << (8 * i);
  }
  return static_cast<std::int32_t>(bits);
}

std::string word_bytes(std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  std::string out(4, '\0');
  for (size_t i = 0; i < 4; ++i) out[i] = static_cast<char>((bits >> (8 * i)) & 0xFFu);
  return out;
}

// Standard output stays redirected if `body` returns, so this belongs in a process that is about
// to end.
void with_stdout_to(const std::string& stdout_path, const std::function<void()>& body) {
  std::fflush(stdout);
  if (std::freopen(stdout_path.c_str(), "w", stdout) == nullptr) return;
  // Has to come before any output on the reopened stream.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  body();
}

}  // namespace stsketch
