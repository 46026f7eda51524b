#pragma once

// Raw binary integers and packed bit arrays: the building blocks of the
// signature file (signature_file.h).
//
//   raw integer       | 4 bytes, signed 32-bit, least significant byte first
//   packed bit array  | sketch/packed_bits.h

#include <cstdint>
#include <cstdio>

#include "sketch/packed_bits.h"

namespace stsketch {

// Writes `value` to `file` as 4 bytes, least significant first. Write errors
// are left to the caller (ferror).
void write_raw_int(std::FILE* file, std::int32_t value);

// Reads 4 bytes into *out, the first as the least significant. A byte read at
// the end of the file counts as 0xFF, so a read wholly past the end gives -1.
void read_raw_int(std::FILE* file, std::int32_t* out);

// A raw integer in memory is an int32 of the project's codec: base/coding.h's
// coding::encode_int32 and coding::decode_int32.

}  // namespace stsketch
