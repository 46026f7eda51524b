/*
 * Defines the arithmetic that follows from a sketch's kind and parameters: payload sizes, expected
 * error, accepted ranges and the error band around an estimate. The size and error functions do
 * not check their input, so parameters should pass sketch_parameter_problem first; a register
 * count of 0, for instance, would divide by zero.
 */
#include "signature/sketch_params.h"

#include <cmath>
#include <limits>

namespace stsketch {

namespace {

// Clearing the lowest set bit leaves 0 only for a power of two: 64 & 63 is 0, but 48 & 47 is 32.
// Zero would pass that test, hence v > 0.
bool power_of_two(int v) { return v > 0 && (v & (v - 1)) == 0; }

}  // namespace

SketchParams pcsa_sketch(int n, int bitlen, bool pcsa) {
  SketchParams params;
  params.n = n;
  params.bitlen = bitlen;
  params.pcsa = pcsa;
  return params;
}

// Within the accepted bounds the product fits an int: at most 4096 * 64 for PCSA and 65536 * 8 for
// registers.
int SketchParams::payload_bits() const {
  if (kind == SketchKind::kPcsa) return n * bitlen;
  return registers * width;
}

int SketchParams::payload_bytes() const { return (payload_bits() + 7) / 8; }

// 64 registers of 6 bits take 48 bytes in the file but 64 here, one per register.
int SketchParams::memory_bytes() const {
  return kind == SketchKind::kPcsa ? payload_bytes() : registers;
}

// Examples: 16 PCSA vectors give 0.78 / 4 = 0.195, and 64 HLL registers give 1.04 / 8 = 0.13.
double SketchParams::relative_standard_error() const {
  switch (kind) {
    case SketchKind::kPcsa:
      return 0.78 / std::sqrt(static_cast<double>(n));
    case SketchKind::kHll:
      return 1.04 / std::sqrt(static_cast<double>(registers));
    case SketchKind::kUll:
      // The asymptotic error of the maximum-likelihood estimator over
      // registers that keep the two values below their maximum: the Fisher
      // information of one register, averaged over a doubling of the count,
      // gives 0.761 / sqrt(m) (the same computation gives 1.037 for HLL).
      return 0.761 / std::sqrt(static_cast<double>(registers));
  }
  return 0.0;
}

const char* sketch_name(SketchKind kind) {
  switch (kind) {
    case SketchKind::kPcsa:
      return "pcsa";
    case SketchKind::kHll:
      return "hll";
    case SketchKind::kUll:
      return "ull";
  }
  return "?";
}

// Matching against sketch_name keeps parsing and printing in step. The match is exact, and *kind
// is untouched on failure.
bool parse_sketch_kind(const std::string& text, SketchKind* kind) {
  for (SketchKind k : {SketchKind::kPcsa, SketchKind::kHll, SketchKind::kUll}) {
    if (text == sketch_name(k)) {
      *kind = k;
      return true;
    }
  }
  return false;
}

std::string sketch_parameter_problem(const SketchParams& p) {
  switch (p.kind) {
    case SketchKind::kPcsa:
      if (p.n < 1 || p.n > 4096) return "--n: must lie between 1 and 4096";
      if (p.bitlen < 8 || p.bitlen > 64 || p.bitlen % 8 != 0) {
        return "--bitlen: must be a multiple of 8 between 8 and 64";
      }
      return "";
    case SketchKind::kHll:
      if (!power_of_two(p.registers) || p.registers < 16 || p.registers > 65536) {
        return "--registers: must be a power of two between 16 and 65536";
      }
      if (p.width < 4 || p.width > 8) return "--width: must lie between 4 and 8";
      return "";
    case SketchKind::kUll:
      if (p.registers < 4 || p.registers > 65536) {
        return "--registers: must lie between 4 and 65536";
      }
      if (p.width != 8) return "--width: ull registers have 8 bits";
      return "";
  }
  return "unknown sketch";
}

ErrorBand error_band(double estimate, double relative_standard_error, int k) {
  const double spread = k * relative_standard_error;
  ErrorBand band;
  band.lower = estimate / (1.0 + spread);
  // From a spread of 1 on, the divisor would be zero or negative. An estimate of 100 with error
  // 0.195 and k = 2 has spread 0.39 and a band of about 71.9 to 163.9.
  band.upper = spread < 1.0 ? estimate / (1.0 - spread) : std::numeric_limits<double>::infinity();
  return band;
}

}  // namespace stsketch
