/*
 * Stores 32-bit integers byte by byte and converts between one byte per bit and eight bits per
 * byte.
 */
#include "signature/raw_io.h"

#include <cstring>

#include "base/coding.h"

namespace stsketch {

void write_raw_int(std::FILE* file, std::int32_t value) {
  unsigned char bytes[4];
  coding::encode_int32(bytes, value);
  for (unsigned char byte : bytes) std::fputc(byte, file);
}

void read_raw_int(std::FILE* file, std::int32_t* out) {
  unsigned char bytes[4];
  // EOF cut to a byte is 0xFF: a read past the end yields the terminator -1.
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(std::fgetc(file));
  *out = coding::decode_int32(bytes);
}

bool pack_bits(const unsigned char* bits, unsigned char* bytes, int nbits, int nbytes) {
  std::memset(bytes, 0, static_cast<std::size_t>(nbytes));
  bool empty = true;
  for (int i = 0; i < nbits; ++i) {
    if (bits[i] != 0) {
      // Bit 9 goes to byte 1 with the mask 0x80 >> 1 = 0x40.
      bytes[i / 8] |= static_cast<unsigned char>(0x80u >> (i % 8));
      empty = false;
    }
  }
  return empty;
}

void unpack_bits(unsigned char* bits, const unsigned char* bytes, int nbits) {
  // Bit 9 is moved down by 6 places in byte 1, and the mask drops the bits stored ahead of it.
  for (int i = 0; i < nbits; ++i) bits[i] = (bytes[i / 8] >> (7 - i % 8)) & 1u;
}

}  // namespace stsketch
