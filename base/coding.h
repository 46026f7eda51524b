#pragma once

// The one little-endian codec of the project's binary formats (the block file,
// the node block, the tree header, the signature file, and the tests that read
// or damage them).
//
//   fixed 32-bit word | 4 bytes, least significant first
//   int32             | a fixed word holding the two's-complement bits
//   float             | a fixed word holding the IEEE 754 single-precision bits
//
// Every function reads or writes exactly 4 bytes at the given address, which
// need not be aligned. The char and unsigned char forms are the same codec, for
// buffers of either kind.

#include <bit>
#include <cstdint>
#include <string>

namespace stsketch {

namespace coding {

inline void encode_fixed32(unsigned char* out, std::uint32_t value) {
  out[0] = static_cast<unsigned char>(value);
  out[1] = static_cast<unsigned char>(value >> 8);
  out[2] = static_cast<unsigned char>(value >> 16);
  out[3] = static_cast<unsigned char>(value >> 24);
}

inline std::uint32_t decode_fixed32(const unsigned char* in) {
  return std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 |
         std::uint32_t{in[3]} << 24;
}

inline void encode_fixed32(char* out, std::uint32_t value) {
  encode_fixed32(reinterpret_cast<unsigned char*>(out), value);
}

inline std::uint32_t decode_fixed32(const char* in) {
  return decode_fixed32(reinterpret_cast<const unsigned char*>(in));
}

inline void encode_int32(unsigned char* out, std::int32_t value) {
  encode_fixed32(out, static_cast<std::uint32_t>(value));
}
inline void encode_int32(char* out, std::int32_t value) {
  encode_fixed32(out, static_cast<std::uint32_t>(value));
}

inline std::int32_t decode_int32(const unsigned char* in) {
  return static_cast<std::int32_t>(decode_fixed32(in));
}
inline std::int32_t decode_int32(const char* in) {
  return static_cast<std::int32_t>(decode_fixed32(in));
}

inline void encode_float(char* out, float value) {
  encode_fixed32(out, std::bit_cast<std::uint32_t>(value));
}

inline float decode_float(const char* in) { return std::bit_cast<float>(decode_fixed32(in)); }

// `value` as a 4-byte string, for building expected file contents.
inline std::string int32_bytes(std::int32_t value) {
  std::string out(4, '\0');
  encode_int32(out.data(), value);
  return out;
}

}  // namespace coding

}  // namespace stsketch
