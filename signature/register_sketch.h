#pragma once

// Register sketches of a set of airplane ids: HyperLogLog (hll) and an
// UltraLogLog-style sketch (ull). Both are held one byte per register and
// stored packed as the payload of the (timestamp, region) records of a
// signature file (signature_file.h frames the records):
//
//   payload bits            | field
//   ------------------------+----------------------------------------------
//   j * W ... j * W + W - 1 | register j (0 <= j < M), its most significant
//                           | bit first; bit i of the payload is bit
//                           | 7 - (i % 8) of byte i / 8 (raw_io.h's packing)
//   M * W ... 8 * bytes - 1 | 0, the padding of the last byte
//
// bytes = ceil(M * W / 8): 48 for 64 HLL registers of 6 bits, the size of a
// 16 x 24 PCSA signature.
//
// The hash of an airplane id a under seed S is the (a + 1)-th output of the
// SplitMix64 generator started at state S:
//   z = S + (a + 1) * 0x9E3779B97F4A7C15            (mod 2^64, a as unsigned)
//   z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9
//   z = (z ^ (z >> 27)) * 0x94D049BB133111EB
//   h = z ^ (z >> 31)
// Its top 32 bits choose the register, ((h >> 32) * M) >> 32 (the top log2 M
// bits when M is a power of two); its low 32 bits give the update value
// k = 1 + the number of leading zeros of (h mod 2^32), from 1 to 33, so k has
// probability 2^-k (33: 2^-32). q + 1 is the largest value a register keeps:
// 33, or 2^W - 1 for narrower HLL registers (larger values are cut to it).
//
// Register values:
//   hll | the largest update value seen; 0: none
//   ull | bits 7..2: the largest update value u seen (0: none); bit 1: whether
//       | the value u - 1 was seen; bit 0: whether u - 2 was seen
//
// The union of two sketches is the sketch of the union of their sets: HLL
// takes the larger register, ULL the larger maximum with the flags of both
// shifted to it.

#include <cstdint>
#include <vector>

#include "signature/sketch_params.h"

namespace stsketch {

// The SplitMix64 hash of an airplane id (see above).
std::uint64_t airplane_hash(std::int32_t id, std::uint64_t seed);

// Packs params.registers registers, one byte each, into
// params.payload_bytes() bytes; true when every register is 0.
bool pack_registers(const SketchParams& params, const unsigned char* registers,
                    unsigned char* out);
// Unpacks a payload into one byte per register. Values a register cannot
// hold (above q + 1, from a damaged file) are cut to q + 1.
void unpack_registers(const SketchParams& params, const unsigned char* in,
                      unsigned char* registers);

// The union of two ULL registers.
unsigned char ull_union(unsigned char a, unsigned char b);

// How an HLL turns registers into an estimate (docs/accuracy.md compares
// them; kImproved is the one used).
enum class HllEstimator {
  kImproved,       // the improved raw estimator with its corrections at both
                   // ends, without empirical bias tables (Ertl 2017)
  kLinearCounting  // the classic raw estimate, linear counting below 2.5 m
};

class RegisterSketch {
 public:
  // REQUIRES: params.kind is hll or ull and sketch_parameter_problem(params)
  // is empty.
  explicit RegisterSketch(const SketchParams& params);

  void clear();
  void add(std::int32_t id);
  // The union with `other`, which has the same parameters.
  void merge(const RegisterSketch& other);

  // Packs the registers into params.payload_bytes() bytes; true when every
  // register is 0 (the sketch is empty).
  bool pack(unsigned char* out) const;
  // Replaces the registers by a packed payload. Values a register cannot hold
  // (above q + 1, from a damaged file) are cut to q + 1.
  void unpack(const unsigned char* in);
  // Replaces the registers by params.registers bytes, cut as unpack() cuts.
  void set_registers(const unsigned char* registers);

  double estimate(HllEstimator hll = HllEstimator::kImproved) const;

  const std::vector<unsigned char>& registers() const { return registers_; }
  int max_value() const { return q_ + 1; }

 private:
  double hll_improved() const;
  double hll_linear_counting() const;
  double ull_maximum_likelihood() const;
  // `value` as a register can hold it.
  unsigned char cut(unsigned value) const;

  SketchParams params_;
  int q_;  // update values run from 1 to q_ + 1
  std::vector<unsigned char> registers_;
};

}  // namespace stsketch
