#include "sketch/lcg_random.h"

#include <ctime>

namespace stsketch {

namespace {
constexpr std::int64_t kMultiplier = 0x5DEECE66DLL;
constexpr std::int64_t kAddend = 0xBLL;
constexpr std::int64_t kMask = (std::int64_t{1} << 48) - 1;
}  // namespace

LcgRandom::LcgRandom() : LcgRandom(static_cast<std::int64_t>(std::time(nullptr))) {}

LcgRandom::LcgRandom(std::int64_t seed)
    : state_(0), multiplier_(kMultiplier), addend_(kAddend), mask_(kMask) {
  set_seed(seed);
}

void LcgRandom::set_seed(std::int64_t seed) { state_ = (seed ^ multiplier_) & mask_; }

std::int32_t LcgRandom::next_bits(int bits) {
  // Unsigned arithmetic: the product wraps modulo 2^64, and the mask keeps the
  // low 48 bits, which is all the recurrence needs.
  const auto next = static_cast<std::uint64_t>(state_) * static_cast<std::uint64_t>(multiplier_) +
                    static_cast<std::uint64_t>(addend_);
  state_ = static_cast<std::int64_t>(next & static_cast<std::uint64_t>(mask_));
  const auto top = static_cast<std::uint32_t>(static_cast<std::uint64_t>(state_) >> (48 - bits));
  return static_cast<std::int32_t>(top & 0x7FFFFFFFu);
}

std::int32_t LcgRandom::next_int() { return next_bits(32); }

std::int32_t LcgRandom::next_int(std::int32_t n) {
  if ((n & -n) == n) {
    const std::int64_t r = next_bits(31);
    return static_cast<std::int32_t>((static_cast<std::int64_t>(n) * r) >> 31);
  }
  for (;;) {
    const std::int32_t r = next_bits(31);
    const std::int32_t v = r % n;
    // The sum wraps in 32-bit two's complement: a negative result marks a draw
    // from the incomplete last block of n values.
    const auto sum = static_cast<std::uint32_t>(r) - static_cast<std::uint32_t>(v) +
                     static_cast<std::uint32_t>(n - 1);
    if (static_cast<std::int32_t>(sum) >= 0) return v;
  }
}

bool LcgRandom::next_boolean() { return next_bits(1) != 0; }

float LcgRandom::next_float() { return static_cast<float>(next_bits(24)) / 16777216.0f; }

double LcgRandom::next_double() {
  const std::int64_t high = static_cast<std::int64_t>(next_bits(26)) << 27;
  const std::int64_t low = next_bits(27);
  return static_cast<double>(high + low) / 9007199254740992.0;
}

}  // namespace stsketch
