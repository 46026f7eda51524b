#pragma once

// Helpers shared by the R*-tree's tests: scratch files, raw file bytes, and
// trees made and destroyed with their standard output swallowed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/coding.h"
#include "rtree/node_block.h"
#include "rtree/rtree.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace tree_test {

// A path in the process's scratch directory, named after the running test so
// that the tests of one process do not meet; the file is removed first.
// A death test's child process runs the same test and gets the same path.
inline std::string scratch_path(const std::string& name) {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string file = std::string(test->test_suite_name()) + "." + test->name() + "." + name;
  std::replace(file.begin(), file.end(), '/', '_');  // parameterised tests have '/' in their names
  const std::string path = process_scratch_root() + "/" + file;
  std::remove(path.c_str());
  return path;
}

inline void write_text(const std::string& path, const std::string& text) { write_file(path, text); }

inline std::vector<unsigned char> read_bytes(const std::string& path) {
  const std::string bytes = read_file(path);
  return {bytes.begin(), bytes.end()};
}

// Overwrites bytes of the file at `offset`.
// The 64-bit FNV-1a hash of `bytes`: the checksum of the golden tree files.
inline std::uint64_t fnv1a(const std::vector<unsigned char>& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char b : bytes) {
    hash ^= b;
    hash *= 1099511628211ull;
  }
  return hash;
}

inline void patch_bytes(const std::string& path, long offset, const std::vector<char>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  std::fseek(file, offset, SEEK_SET);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

inline std::vector<char> int32_bytes(int value) {
  const std::string bytes = coding::int32_bytes(value);
  return {bytes.begin(), bytes.end()};
}

inline int int32_at(const std::vector<unsigned char>& bytes, std::size_t offset) {
  return coding::decode_int32(bytes.data() + offset);
}

// An empty tree in a fresh file (the root data node stays loaded).
inline std::unique_ptr<RTree> empty_tree(const std::string& path, int block_length, int dims,
                                         BlockCache* cache = nullptr) {
  testing::internal::CaptureStdout();
  auto tree = std::make_unique<RTree>(path.c_str(), block_length, cache, dims);
  testing::internal::GetCapturedStdout();
  return tree;
}

inline std::unique_ptr<RTree> open_tree(const std::string& path, BlockCache* cache = nullptr) {
  testing::internal::CaptureStdout();
  auto tree = std::make_unique<RTree>(path.c_str(), cache);
  testing::internal::GetCapturedStdout();
  return tree;
}

inline void close_tree(std::unique_ptr<RTree>* tree) {
  testing::internal::CaptureStdout();
  tree->reset();
  testing::internal::GetCapturedStdout();
}

// A free-standing 2-d object to insert, delete or look up.
inline std::unique_ptr<NodeEntry> object(int id, float x_low, float x_high, float y_low,
                                         float y_high) {
  auto entry = std::make_unique<NodeEntry>(2, nullptr);
  entry->ref = id;
  entry->rect[0] = x_low;
  entry->rect[1] = x_high;
  entry->rect[2] = y_low;
  entry->rect[3] = y_high;
  return entry;
}

}  // namespace tree_test

}  // namespace stsketch
