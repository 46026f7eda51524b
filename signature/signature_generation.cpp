#include "signature/signature_generation.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "base/report.h"
#include "base/text_sink.h"

namespace stsketch {

namespace {

// x = start; x += 1 while the generator draws true.
int draw_level(LcgRandom& g, int start) {
  int x = start;
  while (g.next_boolean()) ++x;
  return x;
}

void check_level(int x, int bitlen, const char* routine) {
  if (x < bitlen) return;
  sayf("x=%d\n", x);
  const std::string message = std::string(routine) + ": level " + std::to_string(x) +
                              " lies outside a bit vector of " + std::to_string(bitlen) + " bits\n";
  bail_out(message.c_str());
}

}  // namespace

void gen_singnatures(unsigned char* sig, int bitlen, std::int32_t id, int n, bool pcsa) {
  LcgRandom g1(id);
  LcgRandom g2(g1.next_int());
  if (pcsa) {
    const int i = g2.next_int(n);
    const int x = draw_level(g2, 0);
    check_level(x, bitlen, "gen_singnatures");
    sig[i * bitlen + x] = 1;
    return;
  }
  for (int i = 0; i < n; ++i) {
    const int x = draw_level(g2, 0);
    check_level(x, bitlen, "gen_singnatures");
    sig[i * bitlen + x] = 1;
  }
}

void gen_bulk_signatures(unsigned char* sig, int bitlen, std::int32_t id, std::int32_t m, int n) {
  // The seed is the 32-bit sum, wrapping like the identifier type it extends.
  LcgRandom g(
      static_cast<std::int32_t>(static_cast<std::uint32_t>(id) + static_cast<std::uint32_t>(m)));
  for (std::int32_t k = m; k % n != 0; --k) {
    const int i = g.next_int(n);
    const int x = draw_level(g, 0);
    check_level(x, bitlen, "gen_bulk_signatures");
    sig[i * bitlen + x] = 1;
  }
  const int q = m / n;
  int sure = 0;
  if (m > 10) {
    const double lm = std::log(static_cast<double>(m));
    sure = static_cast<int>(std::floor(std::log(m / (lm * lm)) / std::log(2.0)));
  }
  if (sure > 0) check_level(sure - 1, bitlen, "gen_bulk_signatures");
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < sure; ++k) sig[i * bitlen + k] = 1;
    const int reaching = sure == 0 ? q : binomial_random(q, std::pow(0.5, sure), g);
    for (int j = 0; j < reaching; ++j) {
      const int x = draw_level(g, sure);
      check_level(x, bitlen, "gen_bulk_signatures");
      sig[i * bitlen + x] = 1;
    }
  }
}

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

}  // namespace stsketch
