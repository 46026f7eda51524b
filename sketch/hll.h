#pragma once

// HyperLogLog: `registers` registers, each the largest update value seen.
//
// Parameters (SketchParams):
//   registers | M, a power of two from 16 to 65536
//   width     | W, bits per register, 4 to 8 (6 by default)
//   hash_seed | the seed of the airplane id hash (register_sketch.h)
//
// Update value: k = 1 + the number of leading zeros of the hash's low 32
// bits, from 1 to 33, so k has probability 2^-k (33: 2^-32), cut to the
// largest value a register holds, top = min(33, 2^W - 1).
//
// Register j (register_sketch.h packs it into bits j * W ... j * W + W - 1
// of the payload; in memory one byte each):
//   0        | no id fell into the register
//   1 .. top | the largest update value seen
// A payload value above top is damage.
//
// The union takes the larger register. The estimate is the maximum
// likelihood over the registers with its first-order bias removed
// (register_sketch.h: unbiased_count), 1.04 / sqrt(M) relative standard
// error for large counts; a saturated sketch (every register at the top)
// estimates the largest count it tells apart (SketchFamily::max_count).

#include "sketch/sketch_family.h"

namespace stsketch {

// How an HLL turns registers into an estimate (docs/accuracy.md compares
// them; kMaximumLikelihood is the one used).
enum class HllEstimator {
  kMaximumLikelihood,  // the maximum likelihood with its first-order bias
                       // removed (register_sketch.h)
  kImproved,           // the improved raw estimator with its corrections at
                       // both ends, without empirical bias tables (Ertl 2017)
  kLinearCounting      // the classic raw estimate, linear counting below 2.5 m
};

// The estimate of one byte per register.
double hll_estimate(const SketchParams& params, const unsigned char* registers,
                    HllEstimator estimator);

// HLL's row of the sketch table.
const SketchFamily& hll_family();

}  // namespace stsketch
