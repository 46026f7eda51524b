#include "signature/small_counts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "sketch/lcg_random.h"
#include "signature/query_union.h"
#include "sketch/pcsa.h"
#include "sketch/sketch_family.h"
#include "sketch/register_sketch.h"

namespace stsketch {

namespace {

constexpr long long kGrid[] = {1,  2,  3,   5,   8,   10,  15,  20,   30,
                               50, 80, 100, 150, 200, 300, 500, 1000, 2000};
constexpr int kTrials = 200;
static_assert(kLargestSmallCountFloor == 2 * kGrid[std::size(kGrid) - 1]);

// SplitMix64, private to the measurement.
struct Generator {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
};

// Adds `id` as gen_singnatures does (signature_generation.h), leaving out an
// id whose level lies beyond the vector (a stream with it is refused).
void add_to_signature(unsigned char* bits, const SketchParams& params, std::int32_t id) {
  LcgRandom g1(id);
  LcgRandom g2(g1.next_int());
  const auto level = [&] {
    int x = 0;
    while (g2.next_boolean()) ++x;
    return x;
  };
  if (params.stochastic_averaging) {
    const int i = g2.next_int(params.n);
    const int x = level();
    if (x < params.bitlen) bits[static_cast<std::size_t>(i) * params.bitlen + x] = 1;
    return;
  }
  for (int i = 0; i < params.n; ++i) {
    const int x = level();
    if (x < params.bitlen) bits[static_cast<std::size_t>(i) * params.bitlen + x] = 1;
  }
}

// The estimate of a set of `count` distinct ids drawn from `random`.
double simulated_estimate(const SketchParams& params, PcsaEstimator estimator, long long count,
                          Generator* random, std::vector<unsigned char>* bits,
                          std::vector<std::int32_t>* ids) {
  ids->clear();
  while (static_cast<long long>(ids->size()) < count) {
    ids->push_back(static_cast<std::int32_t>(random->next() >> 33));
    if (ids->size() == static_cast<std::size_t>(count)) {
      std::sort(ids->begin(), ids->end());
      ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
    }
  }
  if (params.kind == SketchKind::kPcsa) {
    bits->assign(static_cast<std::size_t>(params.n) * params.bitlen, 0);
    for (const std::int32_t id : *ids) add_to_signature(bits->data(), params, id);
    if (estimator == PcsaEstimator::kCorrected && params.stochastic_averaging) {
      return corrected_pcsa_estimate(bits->data(), params.n, params.bitlen);
    }
    return fm_estimate(bits->data(), params.n, params.bitlen, params.stochastic_averaging);
  }
  RegisterSketch sketch(params);
  for (const std::int32_t id : *ids) sketch.add(id);
  return sketch.estimate();
}

SmallCountFloor measure(const SketchParams& params, PcsaEstimator estimator) {
  SmallCountFloor result;
  result.trials = kTrials;
  Generator random{0x5EED5EEDULL};
  std::vector<unsigned char> bits;
  std::vector<std::int32_t> ids;
  result.empty_estimate = simulated_estimate(params, estimator, 0, &random, &bits, &ids);
  const double limit = 2.0 * params.relative_standard_error();
  long long floor = 0;  // the grid count after the last unreliable one
  bool last_reliable = false;
  for (const long long count : kGrid) {
    double squares = 0.0;
    for (int t = 0; t < kTrials; ++t) {
      const double e = simulated_estimate(params, estimator, count, &random, &bits, &ids);
      const double relative = (e - static_cast<double>(count)) / static_cast<double>(count);
      squares += relative * relative;
    }
    const bool reliable = std::sqrt(squares / kTrials) <= limit;
    if (reliable && !last_reliable) floor = count;
    last_reliable = reliable;
  }
  // Unreliable up to the grid's end: beyond it.
  result.floor = last_reliable ? floor : kLargestSmallCountFloor;
  return result;
}

}  // namespace

bool parse_pcsa_estimator(const std::string& text, PcsaEstimator* estimator) {
  if (text == "fixed") {
    *estimator = PcsaEstimator::kFixed;
    return true;
  }
  if (text == "corrected") {
    *estimator = PcsaEstimator::kCorrected;
    return true;
  }
  return false;
}

SmallCountFloor measure_small_count_floor(const SketchParams& params, PcsaEstimator estimator) {
  using Key = std::tuple<int, int, int, bool, int, int, std::uint64_t, int, int, int>;
  static std::mutex lock;
  static std::map<Key, SmallCountFloor> measured;
  const Key key{static_cast<int>(params.kind), params.n, params.bitlen, params.stochastic_averaging,
                params.registers, params.width, params.hash_seed, static_cast<int>(estimator),
                params.t, params.d};
  std::lock_guard<std::mutex> guard(lock);
  const auto found = measured.find(key);
  if (found != measured.end()) return found->second;
  const SmallCountFloor result = measure(params, estimator);
  measured.emplace(key, result);
  return result;
}

std::string sketch_label(const SketchParams& params) {
  return sketch_family(params.kind).short_label(params);
}

}  // namespace stsketch
