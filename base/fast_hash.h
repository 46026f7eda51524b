#pragma once

#include <cstddef>
#include <cstdint>

namespace stsketch {

// A 64-bit hash of `size` bytes, fast enough to check a file of tens of
// megabytes each time it is opened (several gigabytes a second): four lanes of
// little-endian 64-bit words, each multiplied and rotated in, the tail and the
// length mixed last. Not a cryptographic hash: it tells a changed or damaged
// file from the one that was hashed, not a file made to collide. The same
// bytes give the same value on every machine.
std::uint64_t fast_hash64(const void* data, std::size_t size);

}  // namespace stsketch
