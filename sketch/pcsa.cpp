/*
 * Turns ids into bits at geometrically distributed levels and estimates a count from the runs of
 * set bits that start the vectors. for_each_level is the single source of an id's bits:
 * gen_singnatures, insert and first_overflowing_id all go through it and therefore agree. insert
 * sets bits directly in the packed payload, whereas insert_block and estimate unpack it to one
 * byte per bit first. The order of generator draws is part of the result, so reordering them
 * changes the bits of an id.
 */
#include "sketch/pcsa.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/report.h"
#include "base/text_sink.h"
#include "sketch/packed_bits.h"

namespace stsketch {

namespace {

// x = start; x += 1 while the generator draws true.
int draw_level(LcgRandom& g, int start) {
  // Draws true, true, false from start 0 give level 2, so level k has probability 2^-(k+1). The
  // false draw is consumed too.
  int x = start;
  while (g.next_boolean()) ++x;
  return x;
}

// The correction factor phi of probabilistic counting.
constexpr double kPhi = 0.77351;

// Levels 0 to bitlen - 1 are valid. A higher one would land in the next vector's bits or, for the
// last vector, past the end of the signature.
void check_level(int x, int bitlen, const char* routine) {
  if (x < bitlen) return;
  sayf("x=%d\n", x);
  const std::string message = std::string(routine) + ": level " + std::to_string(x) +
                              " lies outside a bit vector of " + std::to_string(bitlen) + " bits\n";
  bail_out(message.c_str());
}

// Calls level(i, x) for each bit (vector i, level x) that `id` sets: one in
// one vector chosen by the id (stochastic averaging) or one in each, in order.
template <typename Level>
void for_each_level(std::int32_t id, int n, bool stochastic_averaging, Level level) {
  LcgRandom g1(id);
  // The first draw of g1 seeds g2, which makes all the later draws. Signatures built with a
  // different chain would set other bits for the same id and could not be combined with these.
  LcgRandom g2(g1.next_int());
  if (stochastic_averaging) {
    // The vector is drawn in its own statement because the order in which function arguments are
    // evaluated is unspecified, and the level must come from the later draws.
    const int i = g2.next_int(n);
    level(i, draw_level(g2, 0));
    return;
  }
  // One generator runs through all vectors, so the level in vector i depends on the draws spent on
  // the vectors before it.
  for (int i = 0; i < n; ++i) level(i, draw_level(g2, 0));
}

// Calls set(i * bitlen + x) for each bit that `id` sets; a level beyond the
// vector ends the run.
template <typename Set>
void for_each_bit(int bitlen, std::int32_t id, int n, bool stochastic_averaging, Set set) {
  for_each_level(id, n, stochastic_averaging, [bitlen, set](int i, int x) {
    // Checked before the bit is set; when a later vector fails, the bits of the earlier ones
    // remain set.
    check_level(x, bitlen, "gen_singnatures");
    set(i * bitlen + x);
  });
}

}  // namespace

void gen_singnatures(unsigned char* sig, int bitlen, std::int32_t id, int n, bool pcsa) {
  for_each_bit(bitlen, id, n, pcsa, [sig](int bit) { sig[bit] = 1; });
}

PcsaOverflow first_overflowing_id(int n, int bitlen, bool stochastic_averaging, long long ids) {
  // Ids are 32-bit signed, so the scan stops after 2147483647 however large ids is.
  const long long last = std::min<long long>(ids, 2147483648LL);
  for (long long id = 0; id < last; ++id) {
    int highest = -1;
    for_each_level(static_cast<std::int32_t>(id), n, stochastic_averaging,
                   [&highest](int, int x) { highest = std::max(highest, x); });
    // Reports the highest level over all the id's vectors, while gen_singnatures stops at the
    // first one that does not fit.
    if (highest >= bitlen) return {id, highest};
  }
  return {};
}

void gen_bulk_signatures(unsigned char* sig, int bitlen, std::int32_t id, std::int32_t m, int n) {
  // The seed is the 32-bit sum, wrapping like the identifier type it extends.
  LcgRandom g(
      static_cast<std::int32_t>(static_cast<std::uint32_t>(id) + static_cast<std::uint32_t>(m)));
  // Places the m % n left-over objects one by one in random vectors, so that the rest divides
  // evenly. With m = 1003 and n = 16 that is 11 objects, leaving q = 62 for each vector.
  for (std::int32_t k = m; k % n != 0; --k) {
    const int i = g.next_int(n);
    const int x = draw_level(g, 0);
    check_level(x, bitlen, "gen_bulk_signatures");
    sig[i * bitlen + x] = 1;
  }
  const int q = m / n;
  int sure = 0;
  // Levels below sure are set without simulation: m = 1000000 gives m / ln(m)^2 = 5239 and sure =
  // 12, so levels 0 to 11. The guard keeps m = 0 and m = 1 away from the logarithm and the
  // division.
  if (m > 10) {
    const double lm = std::log(static_cast<double>(m));
    sure = static_cast<int>(std::floor(std::log(m / (lm * lm)) / std::log(2.0)));
  }
  // The highest sure level is enough to check, since the others lie below it.
  if (sure > 0) check_level(sure - 1, bitlen, "gen_bulk_signatures");
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < sure; ++k) sig[i * bitlen + k] = 1;
    // Each of the q objects gets as far as level sure with probability 2^-sure, so only their
    // number is drawn. With sure = 0 the probability would be 1 and binomial_random would divide
    // by zero, hence the direct q.
    const int reaching = sure == 0 ? q : binomial_random(q, std::pow(0.5, sure), g);
    for (int j = 0; j < reaching; ++j) {
      // These objects have already passed the sure levels, so their climb starts there.
      const int x = draw_level(g, sure);
      check_level(x, bitlen, "gen_bulk_signatures");
      sig[i * bitlen + x] = 1;
    }
  }
}

// Walks up the distribution, subtracting each probability from one uniform draw. r starts at P(0)
// and is multiplied by a / x - s to reach P(x): for count = 2 and p = 0.5 it runs 0.25, 0.5, 0.25,
// and u = 0.7 gives 1. REQUIRES: p < 1, as 1 - p is a divisor.
int binomial_random(int count, double p, LcgRandom generator) {
  const double qv = 1.0 - p;
  const double s = p / qv;
  const double a = (count + 1) * s;
  double r = std::pow(qv, count);
  double u = generator.next_double();
  int x = 0;
  // Without the bound, rounding can leave u above the accumulated mass, and
  // once x passes count, r turns 0 or negative and the loop never ends.
  while (u > r && x < count) {
    u = u - r;
    ++x;
    r = r * (a / x - s);
  }
  return x;
}

float fm_estimate(const unsigned char* bits, int n, int bitlen, bool stochastic_averaging) {
  int sum = 0;
  for (int i = 0; i < n; ++i) {
    const unsigned char* vector = bits + static_cast<std::size_t>(i) * bitlen;
    // A vector with every bit set has no zero: its run is the whole vector.
    sum += static_cast<int>(std::find(vector, vector + bitlen, 0) - vector);
  }
  // Converted before dividing, since an integer quotient would drop the fraction of the mean run.
  const float quotient = static_cast<float>(sum) / static_cast<float>(n);
  const auto base = static_cast<float>(std::pow(2.0, static_cast<double>(quotient)));
  // With averaging each vector sees about one n-th of the objects, hence the factor n. Two vectors
  // with runs 3 and 1 have mean 2 and base 4, giving 2 / 0.77351 * 4 = 10.34.
  if (stochastic_averaging) return static_cast<float>(n / kPhi * base);
  return static_cast<float>(base / kPhi);
}

double corrected_pcsa_estimate(const unsigned char* bits, int n, int bitlen) {
  int unset = 0;
  for (int i = 0; i < n; ++i) unset += bits[static_cast<std::size_t>(i) * bitlen] == 0;
  // Without an unset first bit the quotient n / unset would divide by zero, and the estimate falls
  // through to fm_estimate.
  if (unset > 0) {
    const double linear = 2.0 * n * std::log(static_cast<double>(n) / unset);
    // For n = 16, five unset vectors give 37.2, below 40, and are used; four give 44.4 and leave
    // the answer to fm_estimate.
    if (linear < 2.5 * n) return linear;
  }
  return fm_estimate(bits, n, bitlen, true);
}

std::string pcsa_parameter_problem(int n, int bitlen) {
  // 0 and negative multiples of 8 pass this test and are caught by the next one.
  if (bitlen % 8 != 0) return "bitlen must be a multiple of 8";
  if (bitlen <= 0) return "bitlen must be positive";
  if (n < 1) return "the number of bit vectors must be at least 1";
  // Widened before multiplying, so that a huge n cannot overflow int and slip under the limit.
  if (static_cast<long long>(n) * bitlen > kMaxPcsaBits) {
    return "n * bitlen (" + std::to_string(static_cast<long long>(n) * bitlen) + " bits) exceeds " +
           std::to_string(kMaxPcsaBits) + " bits per signature";
  }
  return "";
}

namespace {

// The family's operations on memory payloads (the packed bits).

std::string problem(const SketchParams& p) { return pcsa_parameter_problem(p.n, p.bitlen); }

bool fit_budget(SketchParams& p, int bits, std::string* reason) {
  return divide_budget(bits, p.bitlen, "pcsa", &p.n, reason);
}

std::string describe(const SketchParams& p) {
  return std::to_string(p.n) + " x " + std::to_string(p.bitlen) + " bits";
}

std::string summary_text(const SketchParams& p) {
  return std::to_string(p.n) + " x " + std::to_string(p.bitlen) + "-bit " +
         (p.stochastic_averaging ? "PCSA" : "FM") + " signatures";
}

std::string record_kind(const SketchParams& p) {
  return p.stochastic_averaging ? "Flajolet-Martin, PCSA (each object sets a bit in one vector)"
                                : "Flajolet-Martin (each object sets a bit in every vector)";
}

std::vector<SketchRecordField> record_fields(const SketchParams& p) {
  return {{"bit_vectors", std::to_string(p.n), false}, {"bits", std::to_string(p.bitlen), false}};
}

int payload_bits(const SketchParams& p) { return p.n * p.bitlen; }

int memory_bytes(const SketchParams& p) { return (payload_bits(p) + 7) / 8; }

// Any bit pattern is a valid signature, so unlike the HLL version this cannot fail and sets no
// reason.
bool to_memory(const SketchParams& p, const unsigned char* file, unsigned char* memory,
               std::string*) {
  std::copy(file, file + memory_bytes(p), memory);
  return true;
}

bool to_file(const SketchParams& p, const unsigned char* memory, unsigned char* file) {
  const int bytes = memory_bytes(p);
  std::copy(memory, memory + bytes, file);
  return std::all_of(memory, memory + bytes, [](unsigned char b) { return b == 0; });
}

void insert(const SketchParams& p, unsigned char* memory, std::int32_t id) {
  // gen_singnatures' bits set straight in the packed payload.
  for_each_bit(p.bitlen, id, p.n, p.stochastic_averaging, [memory](int bit) {
    // Must match the bit order of unpack_bits, which estimate reads with. Vector 1, level 3 at
    // bitlen 32 is bit 35: byte 4, mask 0x10.
    memory[bit / 8] |= static_cast<unsigned char>(0x80u >> (bit % 8));
  });
}

// Bits already in memory survive, because the simulation only sets entries. Packing comes last, so
// a level that does not fit throws before memory is touched.
void insert_block(const SketchParams& p, unsigned char* memory, std::int32_t id,
                  std::int32_t weight) {
  std::vector<unsigned char> bits(static_cast<std::size_t>(payload_bits(p)));
  unpack_bits(bits.data(), memory, payload_bits(p));
  gen_bulk_signatures(bits.data(), p.bitlen, id, weight, p.n);
  pack_bits(bits.data(), memory, payload_bits(p), memory_bytes(p));
}

void unite(const SketchParams& p, unsigned char* into, const unsigned char* from) {
  unite_by_rule(PayloadUnion::kOr, into, from, memory_bytes(p));
}

double estimate(const SketchParams& p, const unsigned char* memory) {
  std::vector<unsigned char> bits(static_cast<std::size_t>(payload_bits(p)));
  unpack_bits(bits.data(), memory, payload_bits(p));
  // The correction counts vectors whose first bit is unset and assumes that each id touches one
  // vector, so it applies only with stochastic averaging.
  if (p.small_count_correction && p.stochastic_averaging) {
    return corrected_pcsa_estimate(bits.data(), p.n, p.bitlen);
  }
  return fm_estimate(bits.data(), p.n, p.bitlen, p.stochastic_averaging);
}

double standard_error(const SketchParams& p) { return 0.78 / std::sqrt(static_cast<double>(p.n)); }

ErrorBand bounds(const SketchParams& p, double estimate, int k) {
  return error_band(estimate, standard_error(p), k);
}

double max_count(const SketchParams& p) {
  // Every vector full: the largest estimate the bits can give.
  const double base = std::pow(2.0, static_cast<double>(p.bitlen));
  // Matches fm_estimate with every run equal to bitlen, but stays in double precision.
  return p.stochastic_averaging ? p.n / kPhi * base : base / kPhi;
}

}  // namespace

const SketchFamily& pcsa_family() {
  // Created on the first call and shared afterwards. The entries are positional and must follow
  // the field order of SketchFamily.
  static const SketchFamily family = {
      SketchKind::kPcsa,
      "pcsa",
      "PCSA",
      "pcsa",
      {integer_parameter<&SketchParams::n>("n"),
       integer_parameter<&SketchParams::bitlen>("bitlen"),
       {"pcsa", "pcsa",
        [](const SketchParams& p) {
          return static_cast<std::uint64_t>(static_cast<std::int64_t>(p.stochastic_averaging));
        },
        [](SketchParams& p, std::uint64_t v) { p.stochastic_averaging = v != 0; },
        ParameterType::kFlag}},
      true,
      "computing the sigantures...\n",
      PayloadUnion::kOr,
      [](const SketchParams&) { return std::uint32_t{0}; },
      [](SketchParams&, bool) {},
      problem,
      "--n/--bitlen: ",
      fit_budget,
      describe,
      [](const SketchParams& p) {
        return "pcsa " + std::to_string(p.n) + "x" + std::to_string(p.bitlen) +
               (p.stochastic_averaging ? "" : " (not PCSA mode)");
      },
      [](const SketchParams& p) { return p.stochastic_averaging; },
      summary_text,
      [](const SketchParams& p) { return std::string(p.stochastic_averaging ? "pcsa" : "fm"); },
      record_kind,
      record_fields,
      payload_bits,
      memory_bytes,
      to_memory,
      to_file,
      insert,
      insert_block,
      unite,
      estimate,
      standard_error,
      bounds,
      max_count,
  };
  return family;
}

}  // namespace stsketch
