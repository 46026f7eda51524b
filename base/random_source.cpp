#include "base/random_source.h"

namespace stsketch {

namespace {
std::uint32_t next_state = 1;
std::uint64_t draws_made = 0;
}  // namespace

void seed_random(std::uint32_t seed) { next_state = seed; }

std::uint32_t random_state() { return next_state; }

std::uint64_t random_draws() { return draws_made; }

void skip_random(std::uint64_t draws) {
  draws_made += draws;
  // One draw is the map x -> a x + c (mod 2^32); `draws` of them compose to
  // x -> A x + C, built from the maps of 1, 2, 4, ... draws by squaring.
  std::uint32_t multiplier = 1103515245u;
  std::uint32_t increment = 12345u;
  std::uint32_t total_multiplier = 1u;
  std::uint32_t total_increment = 0u;
  for (; draws > 0; draws >>= 1) {
    if (draws & 1u) {
      total_multiplier *= multiplier;
      total_increment = total_increment * multiplier + increment;
    }
    increment = increment * multiplier + increment;
    multiplier *= multiplier;
  }
  next_state = next_state * total_multiplier + total_increment;
}

int random_draw() {
  ++draws_made;
  next_state = next_state * 1103515245u + 12345u;
  return static_cast<int>((next_state / 65536u) % 32768u);
}

}  // namespace stsketch
