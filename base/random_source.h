#pragma once

#include <cstdint>

namespace stsketch {

// The process-wide source of uniform integers from 0 to 32767 (15 bits).
//
// It is the sample generator of the ISO C standard over a 32-bit unsigned
// state, so that runs with the same seed draw the same sequences on every
// platform: seeding sets next = seed; each draw does
// next = next * 1103515245 + 12345 (mod 2^32) and returns (next / 65536) % 32768.
// It is seeded once per run by the driver. Not thread-safe: draws happen on
// the main thread only.

// The largest value `random_draw` returns.
inline constexpr int kRandomMax = 32767;

void seed_random(std::uint32_t seed);
int random_draw();

// The state `next`: seeding with it continues the sequence from here, so a
// run's later stage can be repeated on its own.
std::uint32_t random_state();

// The draws made since the process began, those that skip_random skipped
// included (seeding does not reset it): a caller counts the draws of a step
// as the difference before and after.
std::uint64_t random_draws();

// Advances the source as `draws` calls of random_draw would, in a time that
// grows with the logarithm of `draws`: a process that makes only some of a
// sequence's draws skips those of the others.
void skip_random(std::uint64_t draws);

}  // namespace stsketch
