/*
 * Steps one shared 32-bit state per draw; unsigned wraparound supplies the modulus, and bits 16 to
 * 30 form the result.
 */
#include "base/random_source.h"

namespace stsketch {

namespace {
std::uint32_t next_state = 1;
}  // namespace

void seed_random(std::uint32_t seed) { next_state = seed; }

std::uint32_t random_state() { return next_state; }

int random_draw() {
  next_state = next_state * 1103515245u + 12345u;
  return static_cast<int>((next_state / 65536u) % 32768u);
}

}  // namespace stsketch
