/*
 * Converts between one byte per flag and eight flags per byte, first flag in the top bit.
 */
#include "sketch/packed_bits.h"

#include <cstddef>
#include <cstring>

namespace stsketch {

bool pack_bits(const unsigned char* bits, unsigned char* bytes, int nbits, int nbytes) {
  std::memset(bytes, 0, static_cast<std::size_t>(nbytes));
  bool empty = true;
  for (int i = 0; i < nbits; ++i) {
    if (bits[i] != 0) {
      // Entry 10 sets 0x80 >> 2 = 0x20 in byte 1.
      bytes[i / 8] |= static_cast<unsigned char>(0x80u >> (i % 8));
      empty = false;
    }
  }
  return empty;
}

void unpack_bits(unsigned char* bits, const unsigned char* bytes, int nbits) {
  for (int i = 0; i < nbits; ++i) bits[i] = (bytes[i / 8] >> (7 - i % 8)) & 1u;
}

}  // namespace stsketch
