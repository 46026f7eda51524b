/*
 * Pins down the sidecar's text from both sides: what the formatter writes, and what the parser
 * accepts or refuses. Round trips go from a filled struct to text, through the parser and to text
 * again, and the struct read back is then compared with matching and differing sketches. The
 * tables of bad texts fix the start of each message, so a change of wording in the parser has to
 * be made here as well.
 */
#include "signature/signature_meta.h"

#include <gtest/gtest.h>

#include <string>

namespace stsketch {

namespace {

TEST(SignatureMeta, WrittenTextReadsBackWithUnknownKeysKept) {
  SignatureMeta meta;
  meta.params = pcsa_sketch(16, 24, false);
  meta.bulk = true;
  meta.stream = "../ds/a b.sts";
  meta.stream_bytes = 1234;
  meta.extra = {{"origin", "shard 2"}, {"note", "x"}};
  const std::string text = format_signature_meta(meta);
  // An empty stream_sha256 means not recorded, so the expected text has no line for it.
  EXPECT_EQ(text,
            "n = 16\nbitlen = 24\npcsa = 0\nbulk = 1\nstream = ../ds/a b.sts\n"
            "stream_bytes = 1234\norigin = shard 2\nnote = x\n");
  SignatureMeta back;
  std::string message;
  ASSERT_TRUE(parse_signature_meta(text, "f.meta", &back, &message)) << message;
  // Comparing texts instead of structs covers every key written here, the extra ones and their
  // order included.
  EXPECT_EQ(format_signature_meta(back), text);
  EXPECT_EQ(signature_meta_mismatch(back, "f", 16, 24, false), "");
  EXPECT_NE(signature_meta_mismatch(back, "f", 32, 24, false).find("--n 32 against 16"),
            std::string::npos);
}

TEST(SignatureMeta, RegisterSketchesDescribeThemselves) {
  SketchParams hll;
  hll.kind = SketchKind::kHll;
  // 2^64 - 1, the largest value of the type: reading it through a signed integer or a double would
  // not give it back.
  hll.hash_seed = 18446744073709551615ull;
  const std::string text = format_signature_meta(meta_of(hll, false));
  EXPECT_EQ(text, "sketch = hll\nregisters = 64\nwidth = 6\nhash_seed = 18446744073709551615\n");
  SignatureMeta back;
  std::string message;
  ASSERT_TRUE(parse_signature_meta(text, "f.meta", &back, &message)) << message;
  EXPECT_EQ(format_signature_meta(back), text);
  EXPECT_EQ(sketch_meta_mismatch(back, "f", hll), "");
  // PCSA asked of an HLL file, and another hash seed.
  EXPECT_NE(signature_meta_mismatch(back, "f", 16, 24, true).find("holds hll sketches"),
            std::string::npos);
  SketchParams other = hll;
  other.hash_seed = 1;
  EXPECT_NE(sketch_meta_mismatch(back, "f", other).find("--hash-seed 1 against"),
            std::string::npos);
  // Register files need their own keys, in bounds.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"sketch = ull\nregisters = 48\nwidth = 8\n", "f.meta: the key hash_seed is missing"},
      {"sketch = hll\nregisters = 48\nwidth = 6\nhash_seed = 0\n",
       "f.meta: --registers: must be a power of two"},
      {"sketch = cpc\n", "f.meta:1: sketch: expected pcsa, hll, ull or ell, got 'cpc'"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(parse_signature_meta(c.text, "f.meta", &back, &message)) << c.text;
    // rfind from position 0 matches at the start or nowhere, so the message may go on after the
    // expected prefix.
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
  }
}

TEST(SignatureMeta, DamagedSidecarsNameTheFileAndLine) {
  // A bad line is reported with its number, while missing keys and parameter bounds concern the
  // file as a whole and carry the path alone. In the row with n = 65536 the product n * bitlen is
  // 2^32, which 32-bit arithmetic would wrap to 0.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"n = 16\nbitlen = 24\n", "f.meta: the key pcsa is missing"},
      {"n = 16\nn = 16\n", "f.meta:2: the key n appears twice"},
      {"n = 1x\n", "f.meta:1: n: not an integer: '1x'"},
      {"pcsa = yes\n", "f.meta:1: pcsa: expected 1 or 0, got 'yes'"},
      {"just words\n", "f.meta:1: expected key = value"},
      {"n = 16\nbitlen = 20\npcsa = 1\n", "f.meta: bitlen must be a multiple of 8"},
      {"n = 65536\nbitlen = 65536\npcsa = 1\n", "f.meta: n * bitlen (4294967296 bits) exceeds"},
      {"n = 1\nbitlen = 8\npcsa = 1\nstream_bytes = -3\n", "f.meta:4: stream_bytes: not a size"},
  };
  for (const Case& c : cases) {
    SignatureMeta meta;
    std::string message;
    EXPECT_FALSE(parse_signature_meta(c.text, "f.meta", &meta, &message)) << c.text;
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.text << "\n" << message;
  }
}

}  // namespace

}  // namespace stsketch
