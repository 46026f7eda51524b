/*
 * Checks the SHA-256 code against known digests and against itself. The one-shot digest() helper
 * is the reference for input fed in pieces, for whole files and for the two ends of a file, and
 * its flag selects the portable code so that both compression routines can be compared.
 */
#include "base/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

std::string digest(const std::string& text, bool use_cpu_instructions = true) {
  Sha256 hash(use_cpu_instructions);
  hash.update(text.data(), text.size());
  return hash.hex_digest();
}

TEST(Sha256, KnownDigests) {
  // The standard's examples, and lengths around the padding boundary.
  struct Case {
    // The 56-byte text leaves no room for the length after its padding byte, so it needs a second
    // block. The million bytes are exactly 15625 blocks, so the last block is padding alone.
    std::string text;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(digest(c.text), c.hex) << c.text.size();
    EXPECT_EQ(digest(c.text, false), c.hex) << c.text.size();
  }
}

TEST(Sha256, ProcessorInstructionsAgreeWithThePortableCode) {
  // Without the extensions both sides would run the portable code and the comparison would show
  // nothing.
  if (!Sha256::cpu_has_instructions()) GTEST_SKIP() << "no SHA extensions on this processor";
  // Every length up to a few blocks, bytes of every value, fed in uneven pieces.
  std::string text;
  std::uint32_t x = 12345;
  for (int i = 0; i < 1000; ++i) {
    // A fixed seed and wrapping 32-bit arithmetic give the same bytes on each run.
    x = x * 1103515245u + 12345u;
    text += static_cast<char>(x >> 24);
  }
  // Lengths 0 to 200 one by one, then steps of 61 up to 993.
  for (std::size_t length = 0; length <= text.size(); length += length < 200 ? 1 : 61) {
    const std::string part = text.substr(0, length);
    Sha256 pieces;
    // 100 is no multiple of 64, so pieces straddle blocks: the first leaves 36 bytes buffered, and
    // the second fills that block with 28, compresses another 64 and leaves 8.
    for (std::size_t at = 0; at < part.size(); at += 100) {
      pieces.update(part.data() + at, std::min<std::size_t>(100, part.size() - at));
    }
    const std::string portable = digest(part, false);
    EXPECT_EQ(digest(part), portable) << length;
    EXPECT_EQ(pieces.hex_digest(), portable) << length;
  }
}

TEST(Sha256, PiecesAndFilesGiveTheSameDigest) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += static_cast<char>('a' + i % 26);
  Sha256 pieces;
  // Pieces far smaller than a block: after nine of them 63 bytes are held, and the tenth splits
  // into 1 and 6.
  for (std::size_t at = 0; at < text.size(); at += 7) {
    pieces.update(text.data() + at, std::min<std::size_t>(7, text.size() - at));
  }
  EXPECT_EQ(pieces.hex_digest(), digest(text));
  ScratchDir dir("sha256");
  dir.write("f", text);
  EXPECT_EQ(sha256_file(dir.path("f")), digest(text));
  EXPECT_EQ(sha256_file(dir.path("missing")), "");
}

// The ends' digest is the digest of the first and the last span, each byte
// once: the whole file when it is short.
TEST(Sha256, TheEndsOfAFile) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += static_cast<char>('a' + i * 7 % 26);
  ScratchDir dir("sha256");
  dir.write("f", text);
  // The letters repeat every 26 bytes and 900 is no multiple of 26, so the tail starts on another
  // letter than the head. Span 500 makes the two ends just meet; at 600 the tail shrinks to 400.
  EXPECT_EQ(sha256_file_ends(dir.path("f"), 100), digest(text.substr(0, 100) + text.substr(900)));
  EXPECT_EQ(sha256_file_ends(dir.path("f"), 500), digest(text));
  EXPECT_EQ(sha256_file_ends(dir.path("f"), 600), digest(text));
  dir.write("empty", "");
  // An empty file is readable, so it has a digest, unlike the missing one below.
  EXPECT_EQ(sha256_file_ends(dir.path("empty"), 100), digest(""));
  EXPECT_EQ(sha256_file_ends(dir.path("missing"), 100), "");
}

}  // namespace

}  // namespace stsketch
