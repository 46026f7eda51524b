#pragma once

// ExaLogLog: `registers` registers of 6 + t + d bits, each the largest
// update value seen and which of the d values below it were seen. Update
// values are spaced finer than HLL's (t fraction bits: 2^t values per
// halving of the probability), so that each register tells more.
//
// Parameters (SketchParams):
//   registers | M, 4 to 65536 (any count)
//   t         | bits of the update value's fraction, 0 to 3 (2 by default)
//   d         | values below the maximum a register remembers, 0 to 24
//             | (16 by default), with 6 + t + d at most 32
//   width     | 6 + t + d, the bits of a register (follows from t and d)
//   hash_seed | the seed of the airplane id hash (register_sketch.h)
// t = 0, d = 2 gives ULL's registers bit for bit (ull.h); t = 0, d = 0
// HLL's of 6 bits.
//
// Update value: with v the hash's low 32 bits, f its top t bits and z the
// number of leading zeros of the other 32 - t bits (32 - t when all are 0),
// k = z * 2^t + f + 1, from 1 to (33 - t) 2^t. Its probability is
//   p_k = 2^-(t + min((k - 1) >> t, 31 - t) + 1).
//
// Register j (bits j * W ... j * W + W - 1 of the payload, W = 6 + t + d,
// register_sketch.h):
//   bits W-1 .. d | u, the largest update value seen (0: none)
//   bit d - i     | whether the value u - i was seen (1 <= i <= d)
// Damage: u above (33 - t) 2^t; flags with u = 0; a flag for a value below 1.
//
// In memory a register is four bytes (native order), u << 24 | F with bit
// 24 - i of F for the value u - i (1 <= i <= 24): a window of 24 values
// whatever d, so that memory payloads unite without knowing d. Insertion and
// union keep the whole window (they stay exact for it); the estimate and
// the file read only the d values below u, and cutting to d commutes with
// the union, so every output is that of the d-value sketch.
//
// The union keeps the larger maximum with the flags of both shifted to it.
// The estimate is the maximum likelihood over what the registers know
// (register_sketch.h); its relative standard error for large counts comes
// from the Fisher information of one register (ell_standard_error).

#include <cstdint>

#include "sketch/sketch_family.h"

namespace stsketch {

// The union of two ELL memory registers.
std::uint32_t ell_union(std::uint32_t a, std::uint32_t b);

// The asymptotic relative standard error of the maximum-likelihood estimate
// of M registers (t, d): with lambda the rate per register and I(lambda) the
// Fisher information of one register's state, the variance of the relative
// error is 1 / (M lambda^2 I(lambda)), averaged over lambda evenly in
// log lambda across a doubling.
double ell_standard_error(int registers, int t, int d);

// ExaLogLog's row of the sketch table.
const SketchFamily& ell_family();

}  // namespace stsketch
