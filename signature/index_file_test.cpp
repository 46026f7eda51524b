/*
 * Writes signature files of random records, builds an index file beside each, and opens it through
 * IndexFile to compare its answers with a scan of the records or to expect a refusal. The
 * fixture's helpers depend on each other in that order: signatures, then index, then open. The
 * refusal tests keep the good bytes in memory and write damaged copies over the same paths. The
 * byte helpers at the top hard-code offsets of the index layout, so they must change whenever it
 * does.
 */
#include "signature/index_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/fast_hash.h"
#include "base/report.h"
#include "signature/index_test_support.h"
#include "signature/signature_file.h"
#include "signature/signature_set.h"
#include "sketch/sketch_family.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

using namespace index_test;

// Lets a test compare floats by representation: unlike ==, this tells 0.0f from -0.0f and finds
// two identical NaNs equal. Reading the float through an integer pointer instead would be
// undefined behaviour.
std::uint32_t bits_of(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

// Reads little-endian on any host by gathering from the highest byte down. Without the cast to
// unsigned char, a byte of 0x80 or more could be negative and its sign bits would overwrite the
// bytes already gathered.
std::uint64_t get64(const std::string& bytes, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

void put64(std::string* bytes, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) (*bytes)[at + i] = static_cast<char>(v >> (8 * i));
}

// The byte offset of section `id` in an index file's bytes (0 when absent).
std::size_t section_offset(const std::string& bytes, std::uint32_t id) {
  // The section count is at byte 124. From byte 144 on, each section has a 24-byte entry with its
  // id first and its 64-bit offset 8 bytes in, so entry 2 starts at 192 and its offset at 200.
  const std::uint64_t sections = int32_at(bytes, 124);
  for (std::uint64_t s = 0; s < sections; ++s) {
    const std::size_t entry = 144 + 24 * s;
    if (static_cast<std::uint32_t>(int32_at(bytes, entry)) == id) return get64(bytes, entry + 8);
  }
  return 0;
}

// Sets the hashes of an index file as its writer would (its chunk table,
// the table's hash and the header's): a damaged array that the hashes no
// longer reveal.
void rehash(std::string* bytes) {
  const std::size_t header = static_cast<std::uint32_t>(int32_at(*bytes, 12));
  const std::size_t chunk = static_cast<std::uint32_t>(int32_at(*bytes, 128));
  const std::size_t chunks = static_cast<std::uint32_t>(int32_at(*bytes, 136));
  const std::size_t table = header - 8 * chunks;
  for (std::size_t k = 0; k < chunks; ++k) {
    // Chunks are counted from the start of the file but skip the header. With a header of 5000
    // bytes and chunks of 4096, chunk 0 hashes nothing and chunk 1 hashes bytes 5000 to 8191. The
    // length test keeps the unsigned difference from wrapping when a chunk ends inside the header.
    const std::size_t from = std::max(header, k * chunk);
    const std::size_t to = std::min(bytes->size(), (k + 1) * chunk);
    put64(bytes, table + 8 * k, fast_hash64(bytes->data() + from, to > from ? to - from : 0));
  }
  put64(bytes, 24, fast_hash64(bytes->data() + table, 8 * chunks));
  // This hash starts at byte 40, so it covers the chunk table but not the two hashes stored at 24
  // and 32. It has to come after the loop that fills the table.
  put64(bytes, 32, fast_hash64(bytes->data() + 40, header - 40));
}

// Part `part` of `parts` of `count` things begins at this one.
std::size_t share_first(std::size_t count, int part, int parts) {
  // Multiplying before dividing makes neighbouring shares meet without gaps: 10 chunks over 3
  // parts begin at 0, 3 and 6, and asking for part 3 gives the end, 10.
  return count * static_cast<std::size_t>(part) / static_cast<std::size_t>(parts);
}

// A signature file of PCSA signatures (4 × 8 bits) or HLL registers (16 of 6
// bits) over the regions, with its index files beside it.
class IndexFileTest : public testing::Test {
 protected:
  void SetUp() override {
    pcsa_ = pcsa_sketch(4, 8);
    hll_.kind = SketchKind::kHll;
    hll_.registers = 16;
    hll_.width = 6;
  }

  // Records sorted by timestamp (with gaps), regions -1 .. count - 1.
  void write_signatures(const std::string& path, const SketchParams& params, int regions,
                        std::uint32_t seed) {
    std::mt19937 random(seed);
    SignatureFileWriter writer(path, params.payload_bytes());
    ASSERT_TRUE(writer.is_open());
    std::vector<unsigned char> payload(static_cast<std::size_t>(params.payload_bytes()));
    std::vector<unsigned char> memory(static_cast<std::size_t>(params.memory_bytes()));
    // In (timestamp, region) order, as the signatures stage writes them;
    // HLL registers hold at most 33.
    for (std::int32_t t = 0; t <= 40; t += 1 + static_cast<int>(random() % 3)) {
      for (std::int32_t region = -1; region < regions; ++region) {
        if (random() % 4 != 0) continue;
        for (unsigned char& b : memory) {
          b = static_cast<unsigned char>(random() & random());
          if (params.kind == SketchKind::kHll) b %= 34;
        }
        sketch_family(params.kind).to_file(params, memory.data(), payload.data());
        writer.write(t, region, payload.data());
      }
    }
    ASSERT_TRUE(writer.finish());
  }

  // Writes the index file of `signatures` over `table` and returns its path.
  std::string write_index(const std::string& signatures, const RegionTable& table,
                          const SketchParams& params, bool aggregate,
                          std::uint64_t chunk_bytes = kIndexChunkBytes) {
    // EXPECT is used because gtest's ASSERT macros return no value and cannot stand in a function
    // that returns a string. build_index has to precede the write, which dereferences the grid and
    // index held by the set.
    SignatureSet set(params);
    EXPECT_TRUE(set.load(signatures, table.size())) << set.message();
    EXPECT_TRUE(set.build_index(table, aggregate));
    const std::string path = index_file_path(signatures);
    EXPECT_EQ(write_index_file(path, signatures, dir_.path("regions.txt"), table, params,
                               *set.grid(), *set.index(), nullptr, chunk_bytes),
              "");
    return path;
  }

  std::unique_ptr<IndexFile> open(const std::string& index, const std::string& signatures,
                                  const RegionTable& table, const SketchParams& params,
                                  std::string* problem) {
    return IndexFile::open(index, signatures, dir_.path("regions.txt"), table, params, problem);
  }

  ScratchDir dir_;
  SketchParams pcsa_;
  SketchParams hll_;
};

// Puts the same queries to two sets, one that loaded the records and one that holds only the
// opened index, for both sketch kinds and with and without aggregates. Equality is exact, with no
// tolerance, so a tie or a NaN bound judged differently by the two routes fails the test.
TEST_F(IndexFileTest, MappedIndexAnswersAsTheScanToTheBit) {
  const RegionTable table(lattice_regions(400, 21));
  for (const SketchParams* params : {&pcsa_, &hll_}) {
    for (const bool aggregate : {false, true}) {
      const std::string signatures = dir_.path("sig");
      write_signatures(signatures, *params, table.size(), 23);
      const std::string index = write_index(signatures, table, *params, aggregate);
      SignatureSet scan(*params);
      ASSERT_TRUE(scan.load(signatures, table.size()));
      std::string problem;
      std::unique_ptr<IndexFile> file = open(index, signatures, table, *params, &problem);
      ASSERT_NE(file, nullptr) << problem;
      // Both checks on the file must come before use_index_file, because the move leaves this
      // pointer null.
      EXPECT_EQ(file->aggregated(), aggregate);
      EXPECT_EQ(file->index().has_aggregates(), aggregate);
      SignatureSet mapped(*params);
      mapped.use_index_file(std::move(file));
      EXPECT_EQ(mapped.size(), 0u);  // no record was read
      for (const std::vector<float>& q : test_queries(29)) {
        for (const auto& interval : kIntervals) {
          const double expected = scan.estimate(table.meeting(q.data()), interval[0], interval[1]);
          ASSERT_EQ(mapped.estimate(table, q.data(), interval[0], interval[1]), expected)
              << sketch_name(params->kind) << aggregate << " " << q[0] << " " << q[1] << " " << q[2]
              << " " << q[3] << " [" << interval[0] << ", " << interval[1] << "]";
          if (params->kind == SketchKind::kPcsa) {
            EXPECT_EQ(
                bits_of(mapped.estimate(table, q.data(), interval[0], interval[1], true)),
                bits_of(scan.estimate(table.meeting(q.data()), interval[0], interval[1], true)));
          }
        }
      }
    }
  }
}

// Each refusal names the index file and the command that rebuilds it.
TEST_F(IndexFileTest, StaleDamagedOrForeignFilesAreRefused) {
  // The rebuild command is named after the program that set its name.
  set_program_name("stsketch");
  const RegionTable table(lattice_regions(300, 5));
  const std::string signatures = dir_.path("sig");
  write_signatures(signatures, pcsa_, table.size(), 7);
  const std::string index = write_index(signatures, table, pcsa_, true);
  const std::string good = read_file(index);
  const std::string good_signatures = read_file(signatures);
  const std::string other = dir_.path("other.sig");
  write_signatures(other, pcsa_, table.size(), 8);

  // One row gives the bytes to put at the two paths, the arguments for open and the expected
  // complaint. Each row departs from the good set-up in a single respect, so its refusal has one
  // cause.
  struct Case {
    const char* name;
    std::string index_bytes;
    std::string signature_bytes;
    std::string signature_path;
    std::vector<float> regions;
    SketchParams params;
    std::string complaint;
    bool header_read;  // the refusal knows the file was built with aggregates
  };
  std::string flipped_payload = good;
  // This byte lies in a section, outside the header, so the header's own hash still matches and
  // only the contents' hash can reveal the change.
  flipped_payload[section_offset(good, 23) + 3] ^= 0x10;
  std::string flipped_header = good;
  flipped_header[100] ^= 1;
  std::string version_2 = good;
  // The version is at byte 8, before the range that the header's hash covers, so that hash still
  // matches and the version alone is the reason to refuse.
  version_2[8] = 2;
  std::string changed_signatures = good_signatures;
  changed_signatures[12] ^= 1;  // the first record's payload
  std::vector<float> moved = lattice_regions(300, 5);
  moved[0] += 0.5f;
  const std::vector<float> same = lattice_regions(300, 5);
  // Rows ending in false are refused over the size, the first eight bytes, the version or the
  // header's hash, and their rebuild command carries no --aggregate. The other rows have an intact
  // header, so the command must repeat the setting the index was built with.
  const std::vector<Case> cases = {
      {"truncated", good.substr(0, good.size() - 1), good_signatures, signatures, same, pcsa_,
       "damaged index file (its size does not match its header)", false},
      {"not an index", "STSKIDY\n" + good.substr(8), good_signatures, signatures, same, pcsa_,
       "not an index file", false},
      {"payload", flipped_payload, good_signatures, signatures, same, pcsa_,
       "damaged index file (its contents' hash does not match)", true},
      {"version 2", version_2, good_signatures, signatures, same, pcsa_,
       "an index file of version 2, this stsketch reads version 3", false},
      {"header", flipped_header, good_signatures, signatures, same, pcsa_,
       "damaged index file (its header's hash does not match)", false},
      {"changed signatures", good, changed_signatures, signatures, same, pcsa_,
       "out of date: " + signatures + " changed since it was indexed", true},
      {"another signature file", good, good_signatures, other, same, pcsa_,
       "the index of another signature file, " + signatures + ", not of " + other, true},
      {"other regions", good, good_signatures, signatures, moved, pcsa_,
       "built over other regions (" + dir_.path("regions.txt") + ") than those of " +
           dir_.path("regions.txt"),
       true},
      {"other sketch", good, good_signatures, signatures, same, pcsa_sketch(2, 16),
       "built for other sketch parameters than " + signatures + "'s sidecar names", true},
  };
  for (const Case& c : cases) {
    write_file(index, c.index_bytes);
    write_file(signatures, c.signature_bytes);
    const RegionTable regions(c.regions);
    std::string problem;
    EXPECT_EQ(open(index, c.signature_path, regions, c.params, &problem), nullptr) << c.name;
    EXPECT_EQ(problem, index + ": " + c.complaint +
                           "; rebuild it with 'stsketch index --signatures " + c.signature_path +
                           " --regions " + dir_.path("regions.txt") +
                           (c.header_read ? " --aggregate 1" : "") + " --out " + index + "'")
        << c.name;
  }
  // With the good bytes back, the same paths must open again, which shows that the refusals came
  // from the changes and not from the set-up.
  write_file(index, good);
  write_file(signatures, good_signatures);
  std::string problem;
  EXPECT_NE(open(index, signatures, table, pcsa_, &problem), nullptr) << problem;
  set_program_name("");
}

// The parts of a distributed run each hash only the chunks of their share,
// and together all of them: a changed byte of the signature file is caught by
// the part whose share of the chunks holds it alone, a changed byte of the
// index by the part whose share of that section holds it (and not by every
// part), each refusing as a whole open does. Small chunks (4 KiB) give each
// part several.
TEST_F(IndexFileTest, PartsCheckTheirChunksAndTogetherTheWhole) {
  constexpr std::uint64_t kChunk = 4096;
  constexpr int kParts = 3;
  const RegionTable table(lattice_regions(300, 5));
  const std::string signatures = dir_.path("sig");
  write_signatures(signatures, hll_, table.size(), 7);
  const std::string index = write_index(signatures, table, hll_, true, kChunk);
  const std::string good = read_file(index);
  const std::string good_signatures = read_file(signatures);
  // More than 4 chunks means at least 5, which 3 parts split as 1, 2 and 2, so no part is left
  // without a chunk to check.
  ASSERT_GT(good_signatures.size(), 4 * kChunk);
  const std::string regions = dir_.path("regions.txt");
  std::string problem;
  std::unique_ptr<IndexFile> whole_file = open(index, signatures, table, hll_, &problem);
  ASSERT_NE(whole_file, nullptr) << problem;
  SignatureSet whole(hll_);
  whole.use_index_file(std::move(whole_file));
  for (int part = 0; part < kParts; ++part) {
    std::unique_ptr<IndexFile> opened =
        IndexFile::open_part(index, signatures, regions, table, hll_, part, kParts, &problem);
    ASSERT_NE(opened, nullptr) << part << ": " << problem;
    if (part != 1) continue;
    SignatureSet one_part(hll_);
    one_part.use_index_file(std::move(opened));
    for (const std::vector<float>& q : test_queries(31)) {
      // A part that checked only its share must still answer for the whole index. The interval 0
      // to 40 takes in every timestamp that write_signatures can produce.
      ASSERT_EQ(one_part.estimate(table, q.data(), 0.0f, 40.0f),
                whole.estimate(table, q.data(), 0.0f, 40.0f));
    }
  }

  struct Case {
    const char* name;
    bool in_index;
    std::size_t at;  // byte of the index or of the signature file
    int owner;       // the part that must catch it
  };
  std::vector<Case> cases;
  const std::size_t sig_chunks = (good_signatures.size() + kChunk - 1) / kChunk;
  for (const std::size_t at :
       {std::size_t{20}, good_signatures.size() / 2, good_signatures.size() - 3}) {
    // Moves on while the next part's first chunk is not beyond the byte's chunk. For chunk 5 of 10
    // the parts begin at 0, 3 and 6: 3 <= 5 moves to part 1, and 6 > 5 stops there.
    int owner = 0;
    while (share_first(sig_chunks, owner + 1, kParts) <= at / kChunk) ++owner;
    cases.push_back({"signature file", false, at, owner});
  }
  for (const std::uint32_t id : {23u, 28u}) {
    const std::size_t offset = section_offset(good, id);
    const std::size_t next = id == 23 ? section_offset(good, 24) : good.size();
    ASSERT_GT(next - offset, 4 * kChunk) << id;
    for (const int owner : {0, 2}) {
      // Aims at the middle of the owner's share, away from its edges. In a section of 30000 bytes,
      // part 2 holds bytes 20000 to 29999 and the damage goes to 25000.
      const std::size_t at = offset + (share_first(next - offset, owner, kParts) +
                                       share_first(next - offset, owner + 1, kParts)) /
                                          2;
      cases.push_back({id == 23 ? "payloads" : "node tables", true, at, owner});
    }
  }
  for (const Case& c : cases) {
    std::string damaged = c.in_index ? good : good_signatures;
    damaged[c.at] ^= 0x04;
    write_file(c.in_index ? index : signatures, damaged);
    ASSERT_EQ(open(index, signatures, table, hll_, &problem), nullptr) << c.name << " " << c.at;
    // Copied because the open_part calls below write to problem too. Each part that refuses must
    // give this same text.
    const std::string whole_refusal = problem;
    std::vector<int> refusing;
    for (int part = 0; part < kParts; ++part) {
      if (IndexFile::open_part(index, signatures, regions, table, hll_, part, kParts, &problem) ==
          nullptr) {
        refusing.push_back(part);
        EXPECT_EQ(problem, whole_refusal) << c.name << " " << c.at << " part " << part;
      }
    }
    EXPECT_NE(std::find(refusing.begin(), refusing.end(), c.owner), refusing.end())
        << c.name << " " << c.at << " part " << c.owner;
    // Index shares are cut here by bytes within a section, while chunks are counted from the start
    // of the file, so one chunk can reach into two shares. More than one part may therefore
    // refuse, but not all. Signature shares are whole chunks, so exactly the owner must refuse.
    if (c.in_index) {
      EXPECT_LT(refusing.size(), std::size_t{kParts}) << c.name << " " << c.at;
    } else {
      EXPECT_EQ(refusing, std::vector<int>{c.owner}) << c.name << " " << c.at;
    }
    // Each case damages one of the two files, so it must be restored or the next case would meet
    // both kinds of damage.
    write_file(c.in_index ? index : signatures, c.in_index ? good : good_signatures);
  }
}

// Behind matching hashes, every array the queries read is still checked: a
// made-up file cannot send a query outside the mapping.
TEST_F(IndexFileTest, ArraysOutOfRangeAreRefusedBehindMatchingHashes) {
  const RegionTable table(lattice_regions(300, 5));
  const std::string signatures = dir_.path("sig");
  write_signatures(signatures, pcsa_, table.size(), 7);
  const std::string index = write_index(signatures, table, pcsa_, true);
  const std::string good = read_file(index);
  struct Case {
    const char* name;
    std::uint32_t section;
    std::size_t at;  // byte inside the section
    std::string complaint;
  };
  const Case cases[] = {
      {"a rank", 22, 0, "a record's region rank is out of range or out of order"},
      {"a block start", 21, 8, "the record table's blocks"},
      {"a region's rank", 12, 0, "the ranks are not a permutation of the regions"},
      {"a node's children", 13, 40, "node 0 names children outside the tree"},
      {"a node slot", 27, 0, "a node slot is out of range"},
  };
  for (const Case& c : cases) {
    std::string bytes = good;
    const std::size_t offset = section_offset(bytes, c.section);
    // section_offset gives 0 for an absent section, and writing there would damage the start of
    // the file instead of the array under test.
    ASSERT_NE(offset, 0u) << c.name;
    // Each 32-bit half is 2147483647, the largest int32, so the value is far too large whether the
    // array is read as 32-bit or 64-bit integers, yet never negative. Rehashing afterwards leaves
    // the range checks as the only way to notice it.
    put64(&bytes, offset + c.at, 0x7fffffff7fffffffull);
    rehash(&bytes);
    write_file(index, bytes);
    std::string problem;
    EXPECT_EQ(open(index, signatures, table, pcsa_, &problem), nullptr) << c.name;
    // Only the start of the complaint is compared, so a row may leave out the details that follow
    // it.
    EXPECT_NE(problem.find("damaged index file (" + c.complaint), std::string::npos)
        << c.name << ": " << problem;
  }
}

}  // namespace

}  // namespace stsketch
