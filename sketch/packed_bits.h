#pragma once

// Packed bit arrays, the layout of PCSA payloads and of the register
// payloads of the other sketches:
//
//   packed bit array   | bit i in byte i / 8 at bit 7 - (i % 8) (bit 7 = most
//                      | significant); unused low bits of the last byte are 0
//   unpacked bit array | one byte per bit; any non-zero byte is a set bit

namespace stsketch {

// Clears the nbytes bytes of `bytes`, then sets the packed bit of every
// non-zero entry among the first nbits of `bits`. Returns true when no entry
// was set. REQUIRES: nbytes >= ceil(nbits / 8).
bool pack_bits(const unsigned char* bits, unsigned char* bytes, int nbits, int nbytes);

// Sets the nbits entries of `bits` to 0 or 1 from the packed array `bytes`.
void unpack_bits(unsigned char* bits, const unsigned char* bytes, int nbits);

}  // namespace stsketch
