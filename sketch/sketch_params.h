#pragma once

// The kinds of sketch a signature file can hold and the parameters each is
// computed with. Every kind is stored in the same (timestamp, region) records
// (signature/signature_file.h); only the payload of a record differs. Each
// kind has one home that documents its payload byte by byte, and one row of
// the table in sketch_family.h that every command uses:
//
//   kind | home          | payload                               | bytes
//   -----+---------------+---------------------------------------+-----------------
//   pcsa | pcsa.h        | n Flajolet–Martin bit vectors of      | n * bitlen / 8
//        |               | bitlen bits                           |
//   hll  | hll.h         | HyperLogLog: `registers` registers of | ceil(registers *
//        |               | `width` bits                          |      width / 8)
//   ull  | ull.h         | UltraLogLog-style: `registers` 8-bit  | registers
//        |               | registers                             |
//   ell  | ell.h         | ExaLogLog: `registers` registers of   | ceil(registers *
//        |               | 6 + t + d bits                        | (6 + t + d) / 8)
//
// Bits per record at equal memory: 16 x 24 PCSA = 64 x 6 HLL = 48 x 8 ULL =
// 16 x 24 ELL (t = 2, d = 16) = 384.

#include <cstdint>
#include <string>

namespace stsketch {

enum class SketchKind { kPcsa, kHll, kUll, kEll };

struct SketchParams {
  SketchKind kind = SketchKind::kPcsa;
  // pcsa: bit vectors, bits per bit vector, and whether each airplane sets a
  // bit in one vector chosen by its id (stochastic averaging, the "PCSA" of
  // probabilistic counting) rather than one bit in every vector.
  int n = 16;
  int bitlen = 24;
  bool stochastic_averaging = true;
  // hll, ull and ell: the number of registers, bits per register, and the
  // seed of the airplane id hash (register_sketch.h).
  int registers = 64;
  int width = 6;
  std::uint64_t hash_seed = 0;
  // PCSA: the estimate corrected for small counts (corrected_pcsa_estimate,
  // pcsa.h) instead of the fixed Flajolet-Martin one. Not a property of the
  // file: a choice of the reader.
  bool small_count_correction = false;
  // ell: bits of the update value's fraction, and how many values below a
  // register's maximum it remembers (ell.h).
  int t = 2;
  int d = 16;

  // Bytes of one record's payload in the file.
  int payload_bytes() const;
  // Bytes of one record's payload in memory (sketch_family.h).
  int memory_bytes() const;
  // Bits of one record's payload that carry data (n * bitlen, registers * width).
  int payload_bits() const;
  // The relative standard error the kind's theory gives for large counts
  // (SketchFamily::standard_error).
  double relative_standard_error() const;
};

// The parameters of Flajolet-Martin signatures of n bit vectors of `bitlen`
// bits, with stochastic averaging (PCSA) when `stochastic_averaging`.
SketchParams pcsa_sketch(int n, int bitlen, bool stochastic_averaging = true);
// The parameters of an HLL or ULL sketch of `registers` registers of `width`
// bits (the default hash seed). REQUIRES: kind is kHll or kUll.
SketchParams register_sketch_params(SketchKind kind, int registers, int width);

// "pcsa", "hll", "ull", "ell" (SketchFamily::name).
const char* sketch_name(SketchKind kind);
// Parses a name of sketch_name(); false for any other text.
bool parse_sketch_kind(const std::string& text, SketchKind* kind);

// Empty when `params` can be computed and read; otherwise a one-line reason,
// worded for the options (SketchFamily::problem gives each kind's bounds).
std::string sketch_parameter_problem(const SketchParams& params);

// The interval that holds the true count with about the confidence of k
// standard errors (k = 1, 2, 3).
struct ErrorBand {
  double lower;
  double upper;
};
// The symmetric band of an estimate e: the count n behind it is taken to
// satisfy e = n (1 +- k * rse), so the band is [e / (1 + k rse),
// e / (1 - k rse)]; the upper end is infinite when k * rse >= 1. PCSA's
// bounds (its small-count regime is measured in docs/accuracy.md).
ErrorBand error_band(double estimate, double relative_standard_error, int k);
// The band of the sketch `params` (SketchFamily::bounds).
ErrorBand sketch_bounds(const SketchParams& params, double estimate, int k);

}  // namespace stsketch
