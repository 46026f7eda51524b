#pragma once

// UltraLogLog-style sketch: `registers` 8-bit registers, each the largest
// update value seen and whether the two values below it were seen.
//
// Parameters (SketchParams):
//   registers | M, 4 to 65536 (any count)
//   width     | 8 (the only width)
//   hash_seed | the seed of the airplane id hash (register_sketch.h)
//
// Update value: k = 1 + the number of leading zeros of the hash's low 32
// bits, from 1 to 33, with probability 2^-k (33: 2^-32), as HLL's.
//
// Register j (bits j * 8 ... j * 8 + 7 of the payload, register_sketch.h;
// in memory one byte each):
//   bits 7..2 | u, the largest update value seen, 0 to 33 (0: none)
//   bit 1     | whether the value u - 1 was seen
//   bit 0     | whether the value u - 2 was seen
// Damage: u above 33; flags with u = 0; a flag for a value below 1.
//
// The union keeps the larger maximum with the flags of both shifted to it.
// The estimate is the maximum likelihood over what the registers know
// (register_sketch.h), 0.761 / sqrt(M) relative standard error for large
// counts.

#include "sketch/sketch_family.h"

namespace stsketch {

// The union of two ULL registers.
unsigned char ull_union(unsigned char a, unsigned char b);

// ULL's row of the sketch table.
const SketchFamily& ull_family();

}  // namespace stsketch
