#pragma once

// PCSA: Flajolet–Martin probabilistic counting with stochastic averaging.
//
// Parameters (SketchParams):
//   n                    | bit vectors, 1 to 4096
//   bitlen               | bits per bit vector, a multiple of 8 from 8 to 64
//                        | (n * bitlen at most signature_file.h's bound)
//   stochastic_averaging | on (PCSA, the default): an airplane sets one bit
//                        | in one vector chosen by its id; off (plain FM):
//                        | one bit in every vector
//
// An object sets the bit at a geometric level (level k with probability
// 2^-(k+1)) drawn from an LcgRandom seeded by its id, so its bits depend on the
// id alone and signatures of sets combine by OR into that of their union.
// There is no hash seed.
//
// Serialised payload (the record's n * bitlen / 8 bytes; the memory payload is
// the same bytes):
//
//   payload bit                        | field
//   -----------------------------------+-----------------------------------------
//   i * bitlen + k                     | bit k (level k) of bit vector i
//   (0 <= i < n, 0 <= k < bitlen)      |
//   bit b of the payload               | bit 7 - (b % 8) of byte b / 8
//                                      | (packed_bits.h)
//
// The estimate (fm_estimate) is (n / 0.77351) 2^(S / n), S the sum of the
// runs of set bits at the start of the vectors; its relative standard error
// is 0.78 / sqrt(n) for large counts. Small counts: every vector starts with
// at least a run of 0, so the empty sketch estimates n / 0.77351 (20.68 at
// n = 16); below about 5 n ids the estimate is dominated by that floor and
// biased up (docs/accuracy.md tabulates the regime at every size offered).
//
// The routines below on unpacked signatures (n * bitlen bytes owned and
// cleared by the caller; entry i * bitlen + k is bit k of bit vector i) only
// ever set entries to 1.

#include <cstdint>
#include <string>

#include "sketch/lcg_random.h"
#include "sketch/sketch_family.h"

namespace stsketch {

// Adds object `id` to `sig`. In PCSA mode it sets one bit in one bit vector
// chosen by the id; otherwise one bit in every bit vector. A level at or
// beyond bitlen throws (stsketch::Error) through bail_out. REQUIRES: n >= 1.
void gen_singnatures(unsigned char* sig, int bitlen, std::int32_t id, int n, bool pcsa);

// The first of the ids 0, 1, ..., ids - 1 whose bit (with stochastic
// averaging its one bit, else any of its n) lies at or beyond level bitlen, so
// that gen_singnatures refuses it, and that level; id -1 when none does. The
// ids' bits depend on the id alone, so a run over these ids can be refused
// before it starts. About 10 ns an id with stochastic averaging.
struct PcsaOverflow {
  long long id = -1;
  int level = -1;
};
PcsaOverflow first_overflowing_id(int n, int bitlen, bool stochastic_averaging, long long ids);

// Adds a block of m objects attached to `id` to `sig` by simulation, spread
// evenly over the n bit vectors. Any level it would set at or beyond bitlen
// (the sure bits of a very large block included) throws through
// bail_out. REQUIRES: n >= 1, m >= 0.
void gen_bulk_signatures(unsigned char* sig, int bitlen, std::int32_t id, std::int32_t m, int n);

// A Binomial(count, p) variate in [0, count] by inversion, drawn from a copy of
// `generator` (the caller's generator does not advance). When rounding leaves
// the uniform draw above the accumulated probability the result is count.
int binomial_random(int count, double p, LcgRandom generator);

// The Flajolet–Martin estimate of an unpacked signature of n bit vectors of
// `bitlen` bits: with R_i the length of the run of set bits at the start of
// bit vector i (bitlen when all are set) and S their sum,
// base = 2^(S / n) (S / n in single precision, the power in double, rounded to
// single), and the estimate (n / 0.77351) * base with stochastic averaging,
// base / 0.77351 otherwise, rounded to single precision.
float fm_estimate(const unsigned char* bits, int n, int bitlen, bool stochastic_averaging);

// The most bits a signature may hold, n * bitlen: every size derived from it
// (bytes per record, the unpacked bits, the records of a file) stays in range.
inline constexpr long long kMaxPcsaBits = 1 << 16;

// "" when n and bitlen may describe PCSA signatures, else why not: bitlen a
// positive multiple of 8, n at least 1, n * bitlen at most kMaxPcsaBits.
std::string pcsa_parameter_problem(int n, int bitlen);

// The small-count corrected estimate of an unpacked PCSA signature (n bit
// vectors of `bitlen` bits, as fm_estimate takes it): with V the vectors
// whose first bit is not set, 2 n ln(n / V) (linear counting on the first
// bits, which an object sets with probability 1 / (2 n) each) when V > 0 and
// that is below 2.5 n, else fm_estimate. 0 for the empty signature. The
// family's estimate when SketchParams::small_count_correction is set (with
// stochastic averaging).
double corrected_pcsa_estimate(const unsigned char* bits, int n, int bitlen);

// PCSA's row of the sketch table.
const SketchFamily& pcsa_family();

}  // namespace stsketch
