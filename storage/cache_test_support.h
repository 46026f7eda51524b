#pragma once

// The blocks that the cache tests (block_cache_test.cpp,
// cached_block_file_test.cpp) write and change: kBlocks blocks of kLength
// bytes, block i filled with original(i) and then with changed(i).

#include <string>

namespace stsketch {

inline constexpr int kLength = 16;
inline constexpr int kBlocks = 4;

inline std::string original(int index, int length = kLength) {
  return std::string(static_cast<std::size_t>(length), static_cast<char>('a' + index));
}
inline std::string changed(int index) {
  return std::string(kLength, static_cast<char>('A' + index));
}

}  // namespace stsketch
