#include "signature/raw_io.h"

#include "base/coding.h"

namespace stsketch {

void write_raw_int(std::FILE* file, std::int32_t value) {
  unsigned char bytes[4];
  coding::encode_int32(bytes, value);
  for (unsigned char byte : bytes) std::fputc(byte, file);
}

void read_raw_int(std::FILE* file, std::int32_t* out) {
  unsigned char bytes[4];
  // EOF cut to a byte is 0xFF: a read past the end yields the terminator -1.
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(std::fgetc(file));
  *out = coding::decode_int32(bytes);
}

}  // namespace stsketch
