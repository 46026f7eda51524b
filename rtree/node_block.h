#pragma once

// The node block: one R*-tree node in one data block of the tree file.
//
// All numbers little-endian; floats IEEE 754 single precision. d is the tree's
// number of dimensions, B the block length, e = 8 * d + 4 the packed size of
// one entry.
//
// | offset           | width    | content                                       |
// |------------------|----------|-----------------------------------------------|
// | 0                | 1        | level, signed: 0 for a data node              |
// | 1                | 4        | entry_count, signed 32-bit                    |
// | 5 + k * e        | 8 * d    | slot k's rectangle: 2 * d floats, lower then  |
// |                  |          | upper bound of dimension 0, then dimension 1… |
// | 5 + k * e + 8 * d| 4        | slot k's ref, signed 32-bit: the object id in |
// |                  |          | a data node, the child's block in an internal |
// | 5 + count * e    | to B     | zeros as this tree writes them; readers       |
// |                  |          | ignore them                                   |
//
// Nothing else of a node is stored: its block number is the block's own, and
// the capacity and d come from the tree. RTNode reads and writes whole nodes in
// this layout; the best-first queries decode entries straight from the bytes
// with the same helpers.

#include <cstdint>

#include "base/coding.h"

namespace stsketch {

namespace node_block {

// `level` (1 byte) and `entry_count` (4 bytes).
inline constexpr int kHeaderSize = 5;

// The packed size of one entry: 2 * d floats and a 32-bit ref.
inline constexpr int entry_size(int dims) { return 8 * dims + 4; }

// The number of slots of a node: as many whole entries as fit behind the
// header. A node at rest holds at most two fewer (it splits on reaching
// capacity - 1 entries).
// Computed in 64 bits, so that a damaged header's dims cannot overflow it.
// REQUIRES: dims >= 1.
inline constexpr int capacity(int block_length, int dims) {
  return static_cast<int>((static_cast<long long>(block_length) - kHeaderSize) / (8LL * dims + 4));
}

// The fields are in the project's little-endian codec (base/coding.h).
inline std::int32_t read_int32(const char* p) { return coding::decode_int32(p); }
inline void write_int32(char* p, std::int32_t value) { coding::encode_int32(p, value); }
inline float read_float(const char* p) { return coding::decode_float(p); }
inline void write_float(char* p, float value) { coding::encode_float(p, value); }

inline int read_level(const char* block) { return static_cast<signed char>(block[0]); }
inline int read_entry_count(const char* block) { return read_int32(block + 1); }

// The start of slot k's packed entry.
inline const char* entry_at(const char* block, int k, int dims) {
  return block + kHeaderSize + k * entry_size(dims);
}

// Decodes the 2 * d bounds of the packed entry at `entry` into `rect`.
inline void read_rect(const char* entry, int dims, float* rect) {
  for (int i = 0; i < 2 * dims; ++i) rect[i] = read_float(entry + 4 * i);
}

// The ref of the packed entry at `entry`.
inline std::int32_t read_ref(const char* entry, int dims) { return read_int32(entry + 8 * dims); }

}  // namespace node_block

}  // namespace stsketch
