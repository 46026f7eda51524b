#pragma once

// The kinds of sketch a signature file can hold and the parameters each is
// computed with. Every kind is stored in the same (timestamp, region) records
// (signature_file.h); only the payload of a record differs:
//
//   kind | payload                                       | bytes
//   -----+-----------------------------------------------+---------------------
//   pcsa | n Flajolet–Martin bit vectors of bitlen bits  | n * bitlen / 8
//   hll  | HyperLogLog: `registers` registers of `width` | ceil(registers *
//        | bits (register_sketch.h)                      |      width / 8)
//   ull  | UltraLogLog-style: `registers` 8-bit registers| registers
//        | (register_sketch.h)                           |
//
// Bits per record at equal memory: 16 x 24 PCSA = 64 x 6 HLL = 48 x 8 ULL = 384.

#include <cstdint>
#include <string>

namespace stsketch {

enum class SketchKind { kPcsa, kHll, kUll };

struct SketchParams {
  SketchKind kind = SketchKind::kPcsa;
  // pcsa: bit vectors, bits per bit vector, PCSA mode (off: every airplane
  // sets a bit in every vector).
  int n = 16;
  int bitlen = 24;
  bool pcsa = true;
  // hll and ull: the number of registers, bits per register, and the seed of
  // the airplane id hash (register_sketch.h).
  int registers = 64;
  int width = 6;
  std::uint64_t hash_seed = 0;
  // PCSA: the estimate corrected for small counts (signature/small_counts.h)
  // instead of the fixed Flajolet-Martin one. Not a property of the file:
  // a choice of the reader.
  bool small_count_correction = false;

  // Bytes of one record's payload in the file.
  int payload_bytes() const;
  // Bytes of one record's payload in memory (query_union.h): payload_bytes()
  // for PCSA, one byte per register otherwise.
  int memory_bytes() const;
  // Bits of one record's payload that carry data (n * bitlen, registers * width).
  int payload_bits() const;
  // The relative standard error the kind's theory gives for large counts:
  // 0.78 / sqrt(n) (PCSA), 1.04 / sqrt(m) (HLL), 0.761 / sqrt(m) (ULL).
  double relative_standard_error() const;
};

// The parameters of Flajolet-Martin signatures of n bit vectors of `bitlen`
// bits, in PCSA mode when `pcsa`.
SketchParams pcsa_sketch(int n, int bitlen, bool pcsa = true);

// "pcsa", "hll", "ull".
const char* sketch_name(SketchKind kind);
// Parses a name of sketch_name(); false for any other text.
bool parse_sketch_kind(const std::string& text, SketchKind* kind);

// Empty when `params` can be computed and read; otherwise a one-line reason,
// worded for the options (--n, --bitlen, --registers, --width). Bounds:
// pcsa: n in [1, 4096], bitlen a multiple of 8 in [8, 64]; hll: registers a
// power of two in [16, 65536], width in [4, 8]; ull: registers in [4, 65536],
// width 8.
std::string sketch_parameter_problem(const SketchParams& params);

// The interval that holds the true count with about the confidence of k
// standard errors (k = 1, 2, 3): the count n behind an estimate e is taken to
// satisfy e = n (1 +- k * rse), so the band is [e / (1 + k rse),
// e / (1 - k rse)]; the upper end is infinite when k * rse >= 1. The theory
// holds for large counts: how the bands cover small ones is measured in
// docs/accuracy.md.
struct ErrorBand {
  double lower;
  double upper;
};
ErrorBand error_band(double estimate, double relative_standard_error, int k);

}  // namespace stsketch
