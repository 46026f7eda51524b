// The accuracy of the sketches on known sets, over many hash seeds: the RMS
// relative error and the bias by count, for PCSA (16 x 24 bits), HLL (64 x 6
// bits, the improved estimator and the classic one with linear counting) and
// ULL (48 x 8 bits), all 384 bits; and the share of seeds whose band of 1, 2
// and 3 standard errors holds the true count. Prints Markdown tables (for
// docs/accuracy.md). PCSA's bits depend on the id alone: its seeds are
// disjoint ranges of ids.
//
// usage: sketch_accuracy [SEEDS]   (default 2000)

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "signature/query_union.h"
#include "sketch/hll.h"
#include "sketch/lcg_random.h"
#include "sketch/pcsa.h"
#include "sketch/register_sketch.h"
#include "sketch/sketch_params.h"

namespace stsketch {

namespace {

struct Column {
  const char* name;
  SketchParams params;
  HllEstimator estimator;
};

// The level gen_singnatures draws for `id` in PCSA mode with n bit vectors.
int pcsa_level(std::int32_t id, int n) {
  LcgRandom first(id);
  LcgRandom g(first.next_int());
  g.next_int(n);
  int level = 0;
  while (g.next_boolean()) ++level;
  return level;
}

struct Errors {
  double rms = 0.0;
  double bias = 0.0;
  double inside[3] = {0.0, 0.0, 0.0};
};

Errors measure(const Column& c, int count, int seeds) {
  Errors e;
  for (int seed = 0; seed < seeds; ++seed) {
    double estimate;
    if (c.params.kind == SketchKind::kPcsa) {
      std::vector<unsigned char> bits(static_cast<std::size_t>(c.params.n) * c.params.bitlen);
      // Ids whose level reaches the end of a bit vector (probability 2^-24
      // each) end the signature job; they are passed over here.
      std::int32_t id = seed * count * 2;
      for (int i = 0; i < count; ++id) {
        if (pcsa_level(id, c.params.n) >= c.params.bitlen) continue;
        gen_singnatures(bits.data(), c.params.bitlen, id, c.params.n, true);
        ++i;
      }
      estimate = fm_estimate(bits.data(), c.params.n, c.params.bitlen, true);
    } else {
      SketchParams p = c.params;
      p.hash_seed = static_cast<std::uint64_t>(seed);
      RegisterSketch sketch(p);
      for (int i = 0; i < count; ++i) sketch.add(i);
      estimate = c.params.kind == SketchKind::kHll
                     ? hll_estimate(p, sketch.registers().data(), c.estimator)
                     : sketch.estimate();
    }
    const double truth = count == 0 ? 1.0 : count;  // errors of the empty set: in objects
    const double error = (estimate - count) / truth;
    e.rms += error * error;
    e.bias += error;
    for (int k = 1; k <= 3; ++k) {
      const ErrorBand band = error_band(estimate, c.params.relative_standard_error(), k);
      e.inside[k - 1] += band.lower <= count && count <= band.upper;
    }
  }
  e.rms = std::sqrt(e.rms / seeds);
  e.bias /= seeds;
  for (double& v : e.inside) v = 100.0 * v / seeds;
  return e;
}

}  // namespace

int main_program(int argc, char** argv) {
  const int seeds = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (seeds < 1) {
    std::fprintf(stderr, "usage: sketch_accuracy [SEEDS]\n");
    return 2;
  }
  SketchParams pcsa;
  const SketchParams hll = register_sketch_params(SketchKind::kHll, 64, 6);
  const SketchParams ull = register_sketch_params(SketchKind::kUll, 48, 8);
  const Column columns[] = {{"PCSA 16x24", pcsa, HllEstimator::kImproved},
                            {"HLL 64x6 improved", hll, HllEstimator::kImproved},
                            {"HLL 64x6 linear counting", hll, HllEstimator::kLinearCounting},
                            {"ULL 48x8", ull, HllEstimator::kImproved}};
  const int counts[] = {0, 1, 5, 10, 20, 50, 100, 160, 200, 300, 500, 1000, 5000, 50000};

  std::printf(
      "RMS relative error (bias) over %d seeds; for the empty set the error is the "
      "estimate itself\n\n| count |",
      seeds);
  for (const Column& c : columns) std::printf(" %s |", c.name);
  std::printf("\n|---:|");
  for (std::size_t i = 0; i < std::size(columns); ++i) std::printf("---:|");
  std::printf("\n");
  std::vector<std::vector<Errors>> all;
  for (int count : counts) {
    std::printf("| %d |", count);
    std::vector<Errors> row;
    for (const Column& c : columns) {
      row.push_back(measure(c, count, seeds));
      std::printf(" %.3f (%+.3f) |", row.back().rms, row.back().bias);
    }
    all.push_back(row);
    std::printf("\n");
  }
  std::printf("| theory |");
  for (const Column& c : columns) std::printf(" %.3f |", c.params.relative_standard_error());
  std::printf(
      "\n\nShare of seeds whose bands of 1, 2, 3 standard errors hold the count (%%)\n\n"
      "| count |");
  for (const Column& c : columns) std::printf(" %s |", c.name);
  std::printf("\n|---:|");
  for (std::size_t i = 0; i < std::size(columns); ++i) std::printf("---:|");
  std::printf("\n");
  for (std::size_t r = 0; r < std::size(counts); ++r) {
    std::printf("| %d |", counts[r]);
    for (const Errors& e : all[r]) {
      std::printf(" %.0f / %.0f / %.0f |", e.inside[0], e.inside[1], e.inside[2]);
    }
    std::printf("\n");
  }
  return 0;
}

}  // namespace stsketch

int main(int argc, char** argv) { return stsketch::main_program(argc, argv); }
