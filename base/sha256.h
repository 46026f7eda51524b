#pragma once

// SHA-256 (FIPS 180-4) of bytes and of files, for recording which inputs a run
// read: the digests agree with `sha256sum`.

#include <cstddef>
#include <cstdint>
#include <string>

namespace stsketch {

class Sha256 {
 public:
  Sha256();
  void update(const void* data, std::size_t size);
  // The digest as 64 lower-case hex digits. The object is spent afterwards.
  std::string hex_digest();

 private:
  void compress(const unsigned char* block);

  std::uint32_t state_[8];
  unsigned char buffer_[64];
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;  // bytes hashed so far
};

// The digest of the file at `path`; "" when it cannot be read.
std::string sha256_file(const std::string& path);

}  // namespace stsketch
