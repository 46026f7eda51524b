#pragma once

// Raw binary integers and packed bit arrays: the building blocks of the
// signature file (signature_file.h).
//
//   raw integer       | 4 bytes, signed 32-bit, least significant byte first
//   packed bit array  | bit i in byte i / 8 at bit 7 - (i % 8) (bit 7 = most
//                     | significant); unused low bits of the last byte are 0
//   unpacked bit array| one byte per bit; any non-zero byte is a set bit

#include <cstdint>
#include <cstdio>

namespace stsketch {

// Writes `value` to `file` as 4 bytes, least significant first. Write errors
// are left to the caller (ferror).
void write_raw_int(std::FILE* file, std::int32_t value);

// Reads 4 bytes into *out, the first as the least significant. A byte read at
// the end of the file counts as 0xFF, so a read wholly past the end gives -1.
void read_raw_int(std::FILE* file, std::int32_t* out);

// A raw integer in memory is an int32 of the project's codec: base/coding.h's
// coding::encode_int32 and coding::decode_int32.

// Clears the nbytes bytes of `bytes`, then sets the packed bit of every
// non-zero entry among the first nbits of `bits`. Returns true when no entry
// was set. REQUIRES: nbytes >= ceil(nbits / 8).
bool pack_bits(const unsigned char* bits, unsigned char* bytes, int nbits, int nbytes);

// Sets the nbits entries of `bits` to 0 or 1 from the packed array `bytes`.
void unpack_bits(unsigned char* bits, const unsigned char* bytes, int nbits);

}  // namespace stsketch
