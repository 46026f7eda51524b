/*
 * Finds the count from which a sketch's estimates become reliable, by simulating sets of known
 * size and comparing the estimates with the truth. A request goes first to a table of precomputed
 * results, then to a cache shared by the process, and only then to the simulation, whose result
 * the cache keeps. Table and cache use the same key of parameters and estimator. The simulation
 * starts from a fixed seed, so the same request gives the same floor each time. The rest lists the
 * usual sketches and the register sketches that fit the memory of a given one.
 */
#include "signature/small_counts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "signature/query_union.h"
#include "sketch/lcg_random.h"
#include "sketch/pcsa.h"
#include "sketch/register_sketch.h"
#include "sketch/sketch_family.h"

namespace stsketch {

namespace {

constexpr long long kGrid[] = {1,  2,  3,   5,   8,   10,  15,  20,   30,
                               50, 80, 100, 150, 200, 300, 500, 1000, 2000};
constexpr int kTrials = 200;
// The value reported for a sketch that is still unreliable at the last count is tied to the grid:
// 2 * 2000 = 4000. Extending the grid means changing that constant too.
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
  // With averaging an id sets at most one bit, in the vector drawn before the level; without it
  // each vector gets a level of its own. The draws come from one generator, so their order decides
  // which bits are set. Each bit takes a whole byte: vector 2, level 3 at bitlen 24 is byte 2 * 24
  // + 3 = 51.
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
    // The shift leaves 31 bits, so an id is never negative.
    ids->push_back(static_cast<std::int32_t>(random->next() >> 33));
    // Duplicates are removed each time the list reaches its size, and the loop draws on if that
    // shortened it: 5 ids with one repeated become 4, and a fifth is drawn. A count of 0 skips the
    // loop and uses no random numbers.
    if (ids->size() == static_cast<std::size_t>(count)) {
      std::sort(ids->begin(), ids->end());
      ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
    }
  }
  if (params.kind == SketchKind::kPcsa) {
    bits->assign(static_cast<std::size_t>(params.n) * params.bitlen, 0);
    for (const std::int32_t id : *ids) add_to_signature(bits->data(), params, id);
    // The correction applies to signatures with stochastic averaging only; without it both
    // estimators give the plain Flajolet-Martin estimate.
    if (estimator == PcsaEstimator::kCorrected && params.stochastic_averaging) {
      return corrected_pcsa_estimate(bits->data(), params.n, params.bitlen);
    }
    return fm_estimate(bits->data(), params.n, params.bitlen, params.stochastic_averaging);
  }
  RegisterSketch sketch(params);
  for (const std::int32_t id : *ids) sketch.add(id);
  return sketch.estimate();
}

using Key = std::tuple<int, int, int, bool, int, int, std::uint64_t, int, int, int>;

// Fields that the kind does not use are part of the key as well, so two PCSA sketches that differ
// only in hash_seed are separate entries. A new parameter that affects the estimate has to be
// added here, or different sketches would share one floor.
Key key_of(const SketchParams& params, PcsaEstimator estimator) {
  return Key{static_cast<int>(params.kind),
             params.n,
             params.bitlen,
             params.stochastic_averaging,
             params.registers,
             params.width,
             params.hash_seed,
             static_cast<int>(estimator),
             params.t,
             params.d};
}

// What measure() gives for usual_small_count_parameters(), so that a report
// on the usual sketches runs no simulation. Written by the simulation itself:
// SmallCounts.PrecomputedFloorsAreTheSimulations (small_counts_test.cpp)
// checks every entry and prints the table anew when one differs.
// Key: kind, n, bitlen, stochastic averaging, registers, width, hash seed,
// estimator, t, d.
struct PrecomputedFloor {
  Key key;
  SmallCountFloor floor;
};
const PrecomputedFloor kPrecomputed[] = {
#include "signature/small_count_floors.inc"
};

SmallCountFloor measure(const SketchParams& params, PcsaEstimator estimator) {
  SmallCountFloor result;
  result.trials = kTrials;
  // One generator runs through all counts and trials, so changing the grid or the number of trials
  // changes the ids drawn afterwards, and with them possibly the precomputed table.
  Generator random{0x5EED5EEDULL};
  std::vector<unsigned char> bits;
  std::vector<std::int32_t> ids;
  result.empty_estimate = simulated_estimate(params, estimator, 0, &random, &bits, &ids);
  // Twice the error that theory gives for large counts: for PCSA with 16 vectors 2 * 0.78 / 4 =
  // 0.39.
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
    // The root mean square of the relative error takes in bias as well as spread, so an estimator
    // that is steadily off fails too.
    const bool reliable = std::sqrt(squares / kTrials) <= limit;
    // The floor moves to the start of each new reliable run, so only the last run counts: reliable
    // at 3, unreliable at 5 and reliable from 8 on gives 8. A sketch reliable throughout gets 1.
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

std::vector<SketchParams> register_alternatives(const SketchParams& params) {
  const int bits = params.payload_bits();
  SketchParams hll;
  hll.kind = SketchKind::kHll;
  hll.width = 6;
  // Doubling keeps the number of registers a power of two. For 384 bits it goes 16, 32, 64 and
  // stops, since 128 * 6 = 768 is too many; ULL gets 384 / 8 = 48. Below 96 bits HLL stays at 16
  // registers, and below 32 bits ULL stays at 4, so a tiny budget is exceeded.
  hll.registers = 16;
  while (hll.registers * 2 * 6 <= bits && hll.registers < 65536) hll.registers *= 2;
  SketchParams ull;
  ull.kind = SketchKind::kUll;
  ull.registers = std::max(4, bits / 8);
  ull.width = 8;
  hll.hash_seed = ull.hash_seed = params.hash_seed;
  std::vector<SketchParams> result;
  for (const SketchParams& other : {hll, ull}) {
    if (other.kind != params.kind) result.push_back(other);
  }
  return result;
}

std::vector<std::pair<SketchParams, PcsaEstimator>> usual_small_count_parameters() {
  std::vector<std::pair<SketchParams, PcsaEstimator>> result;
  const auto add = [&](const SketchParams& p, PcsaEstimator e) {
    // Different kinds and budgets can lead to the same alternative; comparing keys keeps it from
    // being listed twice.
    for (const auto& [q, f] : result) {
      if (key_of(q, f) == key_of(p, e)) return;
    }
    result.emplace_back(p, e);
  };
  const SketchParams base;  // the commands' default sketch, pcsa 16x24
  // The budgets an experiment compares by default: one and two records of the base.
  for (const int bits : {base.payload_bits(), 2 * base.payload_bits()}) {
    for (const SketchKind kind :
         {SketchKind::kPcsa, SketchKind::kHll, SketchKind::kUll, SketchKind::kEll}) {
      SketchParams p = base;
      p.kind = kind;
      std::string reason;
      // A kind that cannot fit the budget is left out together with its alternatives.
      if (!sketch_family(kind).fit_budget(p, bits, &reason)) continue;
      add(p, PcsaEstimator::kFixed);
      if (kind == SketchKind::kPcsa) add(p, PcsaEstimator::kCorrected);
      for (const SketchParams& other : register_alternatives(p)) add(other, PcsaEstimator::kFixed);
    }
  }
  return result;
}

// Goes past both the table and the cache, so that its result can be held against the table.
SmallCountFloor simulate_small_count_floor(const SketchParams& params, PcsaEstimator estimator) {
  return measure(params, estimator);
}

bool precomputed_small_count_floor(const SketchParams& params, PcsaEstimator estimator,
                                   SmallCountFloor* floor) {
  const Key key = key_of(params, estimator);
  for (const PrecomputedFloor& entry : kPrecomputed) {
    if (entry.key == key) {
      *floor = entry.floor;
      return true;
    }
  }
  return false;
}

SmallCountFloor measure_small_count_floor(const SketchParams& params, PcsaEstimator estimator) {
  SmallCountFloor result;
  if (precomputed_small_count_floor(params, estimator, &result)) return result;
  static std::mutex lock;
  static std::map<Key, SmallCountFloor> measured;
  const Key key = key_of(params, estimator);
  // The lock is held through the simulation, so threads asking for the same sketch run it once,
  // while requests for other sketches outside the table wait. A run takes 18 counts of 200 trials,
  // about 0.9 million ids in all.
  std::lock_guard<std::mutex> guard(lock);
  const auto found = measured.find(key);
  if (found != measured.end()) return found->second;
  result = measure(params, estimator);
  measured.emplace(key, result);
  return result;
}

std::string sketch_label(const SketchParams& params) {
  return sketch_family(params.kind).short_label(params);
}

}  // namespace stsketch
