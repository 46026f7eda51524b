#pragma once

// SHA-256 (FIPS 180-4) of bytes and of files, for recording which inputs a run
// read: the digests agree with `sha256sum`. On x86-64 processors with the SHA
// extensions the blocks are compressed with those instructions (several times
// faster: a run records the digest of every input, the sorted stream among
// them); the digests are the same either way.

#include <cstddef>
#include <cstdint>
#include <string>

namespace stsketch {

class Sha256 {
 public:
  // `use_cpu_instructions`: compress through the SHA extensions where the
  // processor has them (false: always the portable code, for tests).
  explicit Sha256(bool use_cpu_instructions = true);
  void update(const void* data, std::size_t size);
  // The digest as 64 lower-case hex digits. The object is spent afterwards.
  std::string hex_digest();

  // Whether this processor has the SHA extensions the fast path uses.
  static bool cpu_has_instructions();

 private:
  // Compresses `blocks` consecutive 64-byte blocks into state_.
  void compress(const unsigned char* data, std::size_t blocks);

  bool accelerated_;
  std::uint32_t state_[8];
  unsigned char buffer_[64];
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;  // bytes hashed so far
};

// The digest of the file at `path`; "" when it cannot be read.
std::string sha256_file(const std::string& path);

// The digest of the first `span` bytes of the file at `path` followed by its
// last `span` bytes (each byte once: the whole file when it holds at most
// 2 * span bytes). A cheap identity of a large file; "" when it cannot be
// read.
std::string sha256_file_ends(const std::string& path, std::size_t span);

}  // namespace stsketch
