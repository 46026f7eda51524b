/*
 * Answers questions about a SketchParams by finding the row of its kind and passing that row's
 * function the whole struct. The two builders set only their own fields and leave the others at
 * the defaults. error_band is plain arithmetic and consults no row.
 */
#include "sketch/sketch_params.h"

#include <limits>

#include "sketch/sketch_family.h"

namespace stsketch {

SketchParams pcsa_sketch(int n, int bitlen, bool stochastic_averaging) {
  SketchParams params;
  params.n = n;
  params.bitlen = bitlen;
  params.stochastic_averaging = stochastic_averaging;
  return params;
}

SketchParams register_sketch_params(SketchKind kind, int registers, int width) {
  SketchParams params;
  params.kind = kind;
  params.registers = registers;
  params.width = width;
  return params;
}

int SketchParams::payload_bits() const { return sketch_family(kind).payload_bits(*this); }

// Rounds up to whole bytes: 60 bits give 67 / 8 = 8.
int SketchParams::payload_bytes() const { return (payload_bits() + 7) / 8; }

int SketchParams::memory_bytes() const { return sketch_family(kind).memory_bytes(*this); }

double SketchParams::relative_standard_error() const {
  return sketch_family(kind).standard_error(*this);
}

const char* sketch_name(SketchKind kind) { return sketch_family(kind).name; }

bool parse_sketch_kind(const std::string& text, SketchKind* kind) {
  for (const SketchFamily* family : sketch_families()) {
    if (text == family->name) {
      *kind = family->kind;
      return true;
    }
  }
  // *kind keeps its earlier value here.
  return false;
}

std::string sketch_parameter_problem(const SketchParams& params) {
  return sketch_family(params.kind).problem(params);
}

ErrorBand error_band(double estimate, double relative_standard_error, int k) {
  const double spread = k * relative_standard_error;
  ErrorBand band;
  band.lower = estimate / (1.0 + spread);
  // An estimate of 300 with error 0.25 and k = 2 has spread 0.5, hence the band 200 to 600. From
  // spread 1 on, the divisor would be zero or negative.
  band.upper = spread < 1.0 ? estimate / (1.0 - spread) : std::numeric_limits<double>::infinity();
  return band;
}

ErrorBand sketch_bounds(const SketchParams& params, double estimate, int k) {
  return sketch_family(params.kind).bounds(params, estimate, k);
}

}  // namespace stsketch
