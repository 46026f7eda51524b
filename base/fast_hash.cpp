/*
 * Hashes a buffer in 32-byte blocks spread over four lanes, folds the lanes into one value, then
 * adds the length, the leftover bytes and a final mix. Arithmetic wraps modulo 2^64. Changing a
 * constant or the order of steps changes the results, which the known-value test pins.
 */
#include "base/fast_hash.h"

#include <bit>
#include <cstring>

namespace stsketch {

namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;

// The little-endian 64-bit word at `p`: one load where the machine is
// little-endian (the byte loop is not turned into one by every compiler).
std::uint64_t word_at(const unsigned char* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t v;
    // memcpy permits an unaligned p, which reading through a cast pointer would not.
    std::memcpy(&v, p, sizeof v);
    return v;
  } else {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
  }
}

std::uint64_t round(std::uint64_t lane, std::uint64_t word) {
  lane += word * kPrime2;
  lane = std::rotl(lane, 31);
  return lane * kPrime1;
}

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}

}  // namespace

std::uint64_t fast_hash64(const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint64_t lanes[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
  std::size_t i = 0;
  // For 100 bytes this loop takes three blocks (96 bytes), the 8-byte loop takes none and the byte
  // loop takes the last 4. Below 32 bytes the lanes keep their starting values.
  for (; i + 32 <= size; i += 32) {
    lanes[0] = round(lanes[0], word_at(p + i));
    lanes[1] = round(lanes[1], word_at(p + i + 8));
    lanes[2] = round(lanes[2], word_at(p + i + 16));
    lanes[3] = round(lanes[3], word_at(p + i + 24));
  }
  std::uint64_t h = std::rotl(lanes[0], 1) + std::rotl(lanes[1], 7) + std::rotl(lanes[2], 12) +
                    std::rotl(lanes[3], 18);
  for (const std::uint64_t lane : lanes) h = (h ^ round(0, lane)) * kPrime1 + kPrime3;
  h += static_cast<std::uint64_t>(size);
  for (; i + 8 <= size; i += 8) h = std::rotl(h ^ round(0, word_at(p + i)), 27) * kPrime1 + kPrime3;
  for (; i < size; ++i) h = std::rotl(h ^ (p[i] * kPrime3), 11) * kPrime1;
  return mix(h);
}

}  // namespace stsketch
