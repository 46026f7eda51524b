#pragma once

// Flajolet–Martin signatures: n bit vectors of bitlen bits, held unpacked as
// n * bitlen bytes owned and cleared by the caller. Entry i * bitlen + k is
// bit k of bit vector i; the routines here only ever set entries to 1.
//
// An object sets the bit at a geometric level (level k with probability
// 2^-(k+1)) drawn from an LcgRandom seeded by its id, so its bits depend on the
// id alone and signatures of sets combine by OR into that of their union.

#include <cstdint>

#include "signature/lcg_random.h"

namespace stsketch {

// Adds object `id` to `sig`. In PCSA mode it sets one bit in one bit vector
// chosen by the id; otherwise one bit in every bit vector. A level at or
// beyond bitlen throws (stsketch::Error) through bail_out. REQUIRES: n >= 1.
void gen_singnatures(unsigned char* sig, int bitlen, std::int32_t id, int n, bool pcsa);

// Adds a block of m objects attached to `id` to `sig` by simulation, spread
// evenly over the n bit vectors. Any level it would set at or beyond bitlen
// (the sure bits of a very large block included) throws through
// bail_out. REQUIRES: n >= 1, m >= 0.
void gen_bulk_signatures(unsigned char* sig, int bitlen, std::int32_t id, std::int32_t m, int n);

// A Binomial(count, p) variate in [0, count] by inversion, drawn from a copy of
// `generator` (the caller's generator does not advance). When rounding leaves
// the uniform draw above the accumulated probability the result is count.
int binomial_random(int count, double p, LcgRandom generator);

}  // namespace stsketch
