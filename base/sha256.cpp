/*
 * Hashes bytes and files with SHA-256. update() accepts input in pieces of any length, hands whole
 * 64-byte blocks to compress() and keeps the remainder in buffer_ for the next call. compress()
 * advances state_ through the processor's SHA instructions or the portable rounds, a choice fixed
 * at construction. hex_digest() sends the padding through update() as well, so it must come last.
 * The two file functions feed what they read to one Sha256 object and give "" on failure.
 */
#include "base/sha256.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace stsketch {

namespace {

// The round constants: the first 32 bits of the fractional parts of the cube
// roots of the first 64 primes.
constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie in 1..31: at 0 the left shift would be by 32, which is undefined for a 32-bit value.
std::uint32_t rotate_right(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void compress_portable(std::uint32_t state[8], const unsigned char* block) {
  std::uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    // Message words are big-endian: the bytes 61 62 63 80 give 0x61626380. The casts come before
    // the shifts because a byte would otherwise promote to signed int, where << 24 can reach the
    // sign bit.
    w[i] = static_cast<std::uint32_t>(block[4 * i]) << 24 |
           static_cast<std::uint32_t>(block[4 * i + 1]) << 16 |
           static_cast<std::uint32_t>(block[4 * i + 2]) << 8 | block[4 * i + 3];
  }
  // Each word depends on those 2, 7, 15 and 16 places back, so the schedule is filled in ascending
  // order.
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 =
        rotate_right(w[i - 15], 7) ^ rotate_right(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 =
        rotate_right(w[i - 2], 17) ^ rotate_right(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t s1 = rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25);
    const std::uint32_t choice = (e & f) ^ (~e & g);
    const std::uint32_t t1 = h + s1 + choice + kRound[i] + w[i];
    const std::uint32_t s0 = rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22);
    const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const std::uint32_t t2 = s0 + majority;
    // The variables shift down one place starting from h, so each old value is copied before it is
    // overwritten; e takes the old d before d is replaced.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The rounds' result is added to the state from before the block, modulo 2^32, which chains each
  // block to the ones before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define STSKETCH_SHA_EXTENSIONS 1

bool detect_sha_extensions() {
  unsigned a, b, c, d;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  // Both feature bits are saved here because the second query reuses the same four variables.
  const bool ssse3 = (c & (1u << 9)) != 0;
  const bool sse41 = (c & (1u << 19)) != 0;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  return ssse3 && sse41 && (b & (1u << 29)) != 0;
}

// The instructions keep the working variables in two vectors, lanes from high
// to low: (a, b, e, f) and (c, d, g, h). sha256rnds2 runs two rounds, taking
// the (c, d, g, h) vector, the (a, b, e, f) vector and the two rounds' W[i] + K[i]
// in its low lanes, and gives the new (a, b, e, f); the old one is the new
// (c, d, g, h). sha256msg1 and sha256msg2 compute four words of the message
// schedule at a time.
__attribute__((target("sha,sse4.1,ssse3"))) void compress_sha_extensions(std::uint32_t state[8],
                                                                         const unsigned char* data,
                                                                         std::size_t blocks) {
  // Bytes of each 32-bit word reversed: the message words are big-endian.
  const __m128i swap_bytes = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));       // a b c d
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));  // e f g h
  // Lanes from high to low: low is (d, c, b, a), so 0xB1 swaps neighbours into (c, d, a, b), and
  // 0x1B reverses high into (e, f, g, h). The alignr then joins a b with e f, and the blend joins
  // c d with g h.
  const __m128i badc = _mm_shuffle_epi32(low, 0xB1);
  const __m128i hgfe = _mm_shuffle_epi32(high, 0x1B);
  __m128i abef = _mm_alignr_epi8(badc, hgfe, 8);
  __m128i cdgh = _mm_blend_epi16(hgfe, badc, 0xF0);
  // The state stays in the two vectors across blocks and is written back to memory once, after the
  // last one.
  for (std::size_t block = 0; block < blocks; ++block, data += 64) {
    const __m128i abef_before = abef;
    const __m128i cdgh_before = cdgh;
    __m128i w[4];
    for (int i = 0; i < 4; ++i) {
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)),
                              swap_bytes);
    }
    for (int group = 0; group < 16; ++group) {
      // w[group % 4] holds W[4 * group .. 4 * group + 3].
      __m128i& words = w[group % 4];
      // Groups 0 to 3 use the message words as loaded. From group 4 on, the oldest four words are
      // replaced in place, so w holds just the latest sixteen.
      if (group >= 4) {
        // W[i] = W[i-16] + s0(W[i-15]) + W[i-7] + s1(W[i-2]) for four i at once.
        const __m128i& older = w[(group + 1) % 4];   // W[i-12 .. i-9]
        const __m128i& recent = w[(group + 3) % 4];  // W[i-4 .. i-1]
        const __m128i& middle = w[(group + 2) % 4];  // W[i-8 .. i-5]
        // msg1 gives W[i-16] + s0(W[i-15]). The alignr picks W[i-7 .. i-4] out of two neighbouring
        // vectors; for group 4 that is W[9..12]. msg2 adds the s1 terms last, since two of them
        // need words it has just computed.
        __m128i next = _mm_sha256msg1_epu32(words, older);
        next = _mm_add_epi32(next, _mm_alignr_epi8(recent, middle, 4));
        words = _mm_sha256msg2_epu32(next, recent);
      }
      __m128i wk = _mm_add_epi32(
          words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * group)));
      // The first call leaves the new (a, b, e, f) in cdgh, while abef now serves as (c, d, g, h).
      // The second call, on the upper two W + K values moved down by 0x0E, swaps the roles back,
      // so both names are right again after four rounds.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
      wk = _mm_shuffle_epi32(wk, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
    }
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }
  // Undoes the rearrangement made before the loop, so state is again a..h in memory order, as
  // compress_portable() expects it.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}
#endif

}  // namespace

bool Sha256::cpu_has_instructions() {
#ifdef STSKETCH_SHA_EXTENSIONS
  // The processor is queried once, on the first call; later calls reuse the answer.
  static const bool has = detect_sha_extensions();
  return has;
#else
  return false;
#endif
}

// Asking for the instructions on a processor without them selects the portable code. buffer_
// starts uninitialised, which is fine because buffered_ says how many of its bytes count.
Sha256::Sha256(bool use_cpu_instructions)
    : accelerated_(use_cpu_instructions && cpu_has_instructions()),
      state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::compress(const unsigned char* data, std::size_t blocks) {
#ifdef STSKETCH_SHA_EXTENSIONS
  if (accelerated_) {
    compress_sha_extensions(state_, data, blocks);
    return;
  }
#endif
  for (std::size_t i = 0; i < blocks; ++i) compress_portable(state_, data + 64 * i);
}

void Sha256::update(const void* data, std::size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  length_ += size;
  if (buffered_ > 0) {
    // Tops up the partial block first. With 60 bytes held and 100 arriving, 4 complete the block,
    // 64 are compressed straight from the input and 32 are kept.
    const std::size_t take = std::min(size, sizeof buffer_ - buffered_);
    std::memcpy(buffer_ + buffered_, bytes, take);
    buffered_ += take;
    bytes += take;
    size -= take;
    if (buffered_ < sizeof buffer_) return;
    compress(buffer_, 1);
    buffered_ = 0;
  }
  // Whole blocks straight from the input, the rest kept for later.
  const std::size_t blocks = size / sizeof buffer_;
  if (blocks > 0) compress(bytes, blocks);
  bytes += blocks * sizeof buffer_;
  size -= blocks * sizeof buffer_;
  std::memcpy(buffer_, bytes, size);
  // Less than a block is left here, so buffered_ is below 64 whenever update() returns.
  buffered_ = size;
}

std::string Sha256::hex_digest() {
  // Taken before the padding, because update() adds the padding bytes to length_ too.
  const std::uint64_t bits = length_ * 8;
  const unsigned char pad = 0x80;
  update(&pad, 1);
  // Zeros run until 8 bytes are free in a block. A 3-byte message takes 52 of them; a 60-byte one
  // has no room left for the length, so 3 zeros finish its block and 56 more start another.
  const unsigned char zero = 0;
  while (buffered_ != 56) update(&zero, 1);
  unsigned char length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  // These 8 big-endian bytes fill the block exactly, so update() compresses it and state_ is
  // final.
  update(length, 8);
  std::string hex;
  for (std::uint32_t word : state_) {
    char part[9];
    // The zero padding in %08x keeps leading zeros, so each word gives exactly 8 digits.
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(word));
    hex += part;
  }
  return hex;
}

std::string sha256_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  Sha256 hash;
  std::vector<char> chunk(1 << 16);
  while (in) {
    // The last read usually comes up short and sets the fail bit, but gcount() still tells how
    // many bytes arrived, and they are hashed before the loop tests the stream.
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    hash.update(chunk.data(), static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end of the file leaves bad() false, so only a read error gives "". An empty file
  // gives the digest of no bytes.
  if (in.bad()) return "";
  return hash.hex_digest();
}

std::string sha256_file_ends(const std::string& path, std::size_t span) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (end < 0) return "";
  const auto size = static_cast<std::uint64_t>(end);
  Sha256 hash;
  std::vector<char> chunk(span);
  // Reports false on a short read, for instance when the file shrank after its size was taken.
  // count never exceeds span, the size of chunk.
  const auto hash_range = [&](std::uint64_t from, std::uint64_t count) {
    in.seekg(static_cast<std::streamoff>(from));
    in.read(chunk.data(), static_cast<std::streamsize>(count));
    hash.update(chunk.data(), static_cast<std::size_t>(in.gcount()));
    return in.gcount() == static_cast<std::streamsize>(count);
  };
  const std::uint64_t head = std::min<std::uint64_t>(size, span);
  // The tail is cut to what the head left, so no byte is hashed twice. With span 100, a 250-byte
  // file gives bytes 0..99 and 150..249, a 150-byte file 0..99 and 100..149, and a 60-byte file an
  // empty tail.
  const std::uint64_t tail = std::min<std::uint64_t>(size - head, span);
  if (!hash_range(0, head) || !hash_range(size - tail, tail)) return "";
  return hash.hex_digest();
}

}  // namespace stsketch
