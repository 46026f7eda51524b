#pragma once

#include <cstdint>

namespace stsketch {

// A seedable 48-bit linear congruential generator (the drand48 recurrence:
// state = state * 0x5DEECE66D + 11 mod 2^48) whose sequence depends only on
// its seed. Signature generation seeds one per object id, independently of
// the process-wide source.
//
// Copies continue the sequence independently of the original. One thread at a
// time.
class LcgRandom {
 public:
  // Seeds with the calendar time in seconds.
  LcgRandom();
  // A 32-bit seed is sign-extended by the conversion to int64_t.
  explicit LcgRandom(std::int64_t seed);
  virtual ~LcgRandom() = default;
  LcgRandom(const LcgRandom&) = default;
  LcgRandom& operator=(const LcgRandom&) = default;

  // state = (seed XOR multiplier) AND mask.
  void set_seed(std::int64_t seed);

  // Advances the state once and returns its top `bits` bits (1 <= bits <= 32),
  // the sign bit cleared: always in [0, 2^31 - 1].
  std::int32_t next_bits(int bits);

  // next_bits(32): a value in [0, 2^31 - 1].
  std::int32_t next_int();

  // A value in [0, n - 1]. REQUIRES: n >= 1. Powers of two take one draw;
  // other n reject the draws that would bias the result.
  std::int32_t next_int(std::int32_t n);

  bool next_boolean();

  // next_bits(24) / 2^24, in [0, 1).
  float next_float();

  // (next_bits(26) << 27 | next_bits(27)) / 2^53, in [0, 1); two draws.
  double next_double();

  std::int64_t state() const { return state_; }

 private:
  std::int64_t state_;  // always within [0, 2^48 - 1]
  std::int64_t multiplier_;
  std::int64_t addend_;
  std::int64_t mask_;
};

}  // namespace stsketch
