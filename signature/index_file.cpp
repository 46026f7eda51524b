/*
 * Saves a built signature index, with the region grid under it, as one hashed binary file, and
 * maps such a file back so that its arrays are read in place. Writing lists the arrays as
 * sections, settles their offsets, writes them, reads the file back to hash it by chunks, and puts
 * the finished header in last before the commit. Opening goes from cheap to costly: sizes, header
 * hash, section table, chunk hashes, then what the index was built from, and last the arrays
 * themselves. Both directions share the field offsets, put_identity, chunks_of and the chunk
 * bounds, so a change to one side must be made on the other, with a new version number.
 */
#include "signature/index_file.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

#include "base/atomic_output.h"
#include "base/fast_hash.h"
#include "base/report.h"
#include "base/text_sink.h"
#include "formats/region_file.h"
#include "signature/signature_set.h"
#include "sketch/sketch_family.h"

namespace stsketch {

namespace {

constexpr char kMagic[8] = {'S', 'T', 'S', 'K', 'I', 'D', 'X', '\n'};
// Opening accepts this version alone, so raise it whenever the header, the section layout or what
// a hash covers changes.
constexpr std::uint32_t kVersion = 3;
constexpr std::size_t kFixedHeader = 144;
constexpr std::size_t kSectionEntry = 24;
// Also the size of the zero buffer that the writer pads from, which is enough because a gap is at
// most 63 bytes.
constexpr std::size_t kAlignment = 64;
constexpr std::uint32_t kMaxSections = 64;

// Field offsets of the header (the table in index_file.h).
constexpr std::size_t kVersionAt = 8;
constexpr std::size_t kHeaderBytesAt = 12;
constexpr std::size_t kFileBytesAt = 16;
constexpr std::size_t kSectionsHashAt = 24;
constexpr std::size_t kHeaderHashAt = 32;
// The header's hash lies at bytes 32 to 39 and cannot cover itself, so hashing starts just after
// it. The earlier fields are compared one by one on opening. Both chunk tables and the section
// table lie past this offset and are covered.
constexpr std::size_t kHashedHeaderFrom = 40;
constexpr std::size_t kSignatureBytesAt = 40;
constexpr std::size_t kSignatureHashAt = 48;
constexpr std::size_t kKindAt = 56;
constexpr std::size_t kNAt = 60;
constexpr std::size_t kBitlenAt = 64;
constexpr std::size_t kPcsaAt = 68;
constexpr std::size_t kRegistersAt = 72;
constexpr std::size_t kWidthAt = 76;
constexpr std::size_t kHashSeedAt = 80;
constexpr std::size_t kRegionsAt = 88;
constexpr std::size_t kAggregatedAt = 92;
constexpr std::size_t kRegionHashAt = 96;
constexpr std::size_t kPayloadBytesAt = 104;
constexpr std::size_t kUnionAt = 108;
constexpr std::size_t kSpanLevelsAt = 112;
constexpr std::size_t kAggregatedNodesAt = 116;
constexpr std::size_t kFiniteAt = 120;
constexpr std::size_t kSectionCountAt = 124;
constexpr std::size_t kChunkBytesAt = 128;
constexpr std::size_t kSignatureChunksAt = 132;
constexpr std::size_t kIndexChunksAt = 136;
// Chunk sizes a header may name.
constexpr std::uint64_t kMinChunkBytes = std::uint64_t{1} << 12;
// The chunk size is stored in a 32-bit field, which this limit fits.
constexpr std::uint64_t kMaxChunkBytes = std::uint64_t{1} << 30;

// These numbers are stored in the file, so renumbering one makes existing files unreadable.
// kAggregates, the highest, also sizes the lookup arrays in open_part and bounds the ids accepted
// there; a higher id needs both moved.
enum Section : std::uint32_t {
  kSignaturePath = 1,
  kRegionPath = 2,
  kGridBounds = 10,
  kGridOrder = 11,
  kGridRank = 12,
  kGridNodes = 13,
  kTimes = 20,
  kStarts = 21,
  kRanks = 22,
  kPayloads = 23,
  kDirectory = 24,
  kSpans = 25,
  kSpanStart = 26,
  kSlots = 27,
  kAggregates = 28,
};

// Shifts place the lowest byte first whatever the machine's own order, and byte writes need no
// alignment of the target: 144 is stored as 90 00 00 00 in hex.
void put32(unsigned char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put64(unsigned char* at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}
// Reads from the top byte down, so that each earlier byte lands below the ones before: 90 00 00 00
// gives 0x90, that is 144.
std::uint32_t get32(const unsigned char* at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | at[i];
  return v;
}
std::uint64_t get64(const unsigned char* at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | at[i];
  return v;
}

// The regions' bounds as little-endian floats, hashed.
std::uint64_t region_hash(const RegionTable& regions) {
  std::vector<unsigned char> bytes(16 * static_cast<std::size_t>(regions.size()));
  for (int id = 0; id < regions.size(); ++id) {
    for (int k = 0; k < 4; ++k) {
      // Region id takes bytes 16 id to 16 id + 15, so the hash depends on the order of the ids as
      // well as on the bounds. Bit patterns are hashed, not values: 0.0 and -0.0 give different
      // hashes.
      put32(&bytes[16 * static_cast<std::size_t>(id) + 4 * static_cast<std::size_t>(k)],
            std::bit_cast<std::uint32_t>(regions.bounds(id)[k]));
    }
  }
  return fast_hash64(bytes.data(), bytes.size());
}

// The fields that name what the index was built from and for.
void put_identity(unsigned char* header, std::uint64_t signature_bytes,
                  std::uint64_t signature_hash, const SketchParams& params,
                  const RegionTable& regions) {
  // The writer fills the real header with these fields; open_part fills a scratch header from its
  // own arguments and compares the bytes. A field added here counts on opening only if one of the
  // ranges compared there includes it.
  put64(header + kSignatureBytesAt, signature_bytes);
  put64(header + kSignatureHashAt, signature_hash);
  put32(header + kKindAt, sketch_family(params.kind).code(params));
  put32(header + kNAt, static_cast<std::uint32_t>(params.n));
  put32(header + kBitlenAt, static_cast<std::uint32_t>(params.bitlen));
  put32(header + kPcsaAt, params.stochastic_averaging ? 1 : 0);
  put32(header + kRegistersAt, static_cast<std::uint32_t>(params.registers));
  put32(header + kWidthAt, static_cast<std::uint32_t>(params.width));
  put64(header + kHashSeedAt, params.hash_seed);
  put32(header + kRegionsAt, static_cast<std::uint32_t>(regions.size()));
  put64(header + kRegionHashAt, region_hash(regions));
}

// Rounds up without adding to bytes first, which could overflow. 10000 bytes in chunks of 4096
// give 2 + 1 = 3, and 0 bytes give 0 chunks.
std::uint64_t chunks_of(std::uint64_t bytes, std::uint64_t chunk) {
  return bytes / chunk + (bytes % chunk != 0 ? 1 : 0);
}

// Share `part` of `parts` of `count` things: [first(part), first(part + 1)).
std::uint64_t share_first(std::uint64_t count, int part, int parts) {
  const auto k = static_cast<std::uint64_t>(part);
  const auto n = static_cast<std::uint64_t>(parts);
  // Splitting count into quotient and remainder avoids the product count * k, which could
  // overflow. For 10 things in 4 parts the firsts are 0, 2, 5, 7 and, for part 4, 10, so the
  // shares 2, 3, 2, 3 meet without gap or overlap. With fewer things than parts some shares are
  // empty.
  return count / n * k + count % n * k / n;
}

// The signature file's size and the hashes of its chunks; false when it
// cannot be read.
bool hash_signature_file(const std::string& path, std::uint64_t chunk, std::uint64_t* size,
                         std::vector<std::uint64_t>* hashes) {
  const MappedFile file(path, /*every_byte=*/true);
  if (!file.is_open() || file.failed()) return false;
  *size = file.size();
  hashes->clear();
  // The last chunk is cut at the file's end: 10000 bytes in chunks of 4096 are hashed as 4096,
  // 4096 and 1808. An empty file gives no hashes, in step with chunks_of.
  for (std::uint64_t at = 0; at < file.size(); at += chunk) {
    hashes->push_back(
        fast_hash64(file.data() + at, std::min<std::uint64_t>(chunk, file.size() - at)));
  }
  return true;
}

// One section to be written. It borrows its data, so the strings and arrays behind it must outlive
// the writing. The element width is stored beside the count so that opening can tell an array of
// another type.
struct Piece {
  std::uint32_t id;
  std::uint32_t element_bytes;
  const void* data;
  std::uint64_t count;
};

template <typename T>
Piece piece(std::uint32_t id, std::span<const T> values) {
  return {id, static_cast<std::uint32_t>(sizeof(T)), values.data(), values.size()};
}

// The next multiple of kAlignment, or the same offset when it is one already: 528 becomes 576, and
// 576 stays.
std::uint64_t aligned(std::uint64_t at) { return (at + kAlignment - 1) / kAlignment * kAlignment; }

}  // namespace

std::string index_file_path(const std::string& signature_path) { return signature_path + ".idx"; }

std::string index_command(const std::string& signature_path, const std::string& region_path,
                          const std::string& index_path, bool aggregate) {
  return program_command("index --signatures " + signature_path) + " --regions " + region_path +
         (aggregate ? " --aggregate 1" : "") + " --out " + index_path;
}

std::string write_index_file(const std::string& index_path, const std::string& signature_path,
                             const std::string& region_path, const RegionTable& regions,
                             const SketchParams& params, const RegionGrid& grid,
                             const SignatureIndex& index, std::uint64_t* bytes_written,
                             std::uint64_t chunk_bytes) {
  // The header goes through put32 and put64 and would come out the same anywhere, but the sections
  // are copied straight from memory, so the machine's byte order must be the file's.
  if constexpr (std::endian::native != std::endian::little) {
    return index_path + ": index files hold the arrays as a little-endian machine lays them out";
  }
  if (chunk_bytes < kMinChunkBytes || chunk_bytes > kMaxChunkBytes ||
      !std::has_single_bit(chunk_bytes)) {
    return index_path + ": chunks of " + std::to_string(chunk_bytes) +
           " bytes: a power of two from 4096 to 2^30 only";
  }
  std::uint64_t signature_bytes = 0;
  std::vector<std::uint64_t> signature_chunks;
  if (!hash_signature_file(signature_path, chunk_bytes, &signature_bytes, &signature_chunks)) {
    return signature_path + ": cannot read the signature file";
  }
  const RegionGrid::Parts g = grid.parts();
  const SignatureIndex::Parts x = index.parts();
  // The signature file's path as it was then, absolute, to tell it from another.
  std::error_code error;
  // On failure the error_code overload gives an empty path instead of throwing. The section is
  // then empty, and open_part words a mismatch as a changed file, not as another one.
  const std::string built_from = std::filesystem::absolute(signature_path, error).string();
  // The order of this list is the order in the file. Payloads are listed by hand because their
  // element width is known only at run time: the byte count is divided by payload_bytes to give
  // the number of entries.
  const std::vector<Piece> pieces = {
      {kSignaturePath, 1, built_from.data(), built_from.size()},
      {kRegionPath, 1, region_path.data(), region_path.size()},
      piece<float>(kGridBounds, g.bounds),
      piece<std::int32_t>(kGridOrder, g.order),
      piece<std::int32_t>(kGridRank, g.rank),
      piece<RegionGrid::Node>(kGridNodes, g.nodes),
      piece<std::int32_t>(kTimes, x.times),
      piece<std::uint64_t>(kStarts, x.starts),
      piece<std::int32_t>(kRanks, x.ranks),
      {kPayloads, static_cast<std::uint32_t>(x.payload_bytes), x.payloads.data(),
       x.payloads.size() / static_cast<std::size_t>(x.payload_bytes)},
      piece<std::uint32_t>(kDirectory, x.directory),
      piece<unsigned char>(kSpans, x.spans),
      piece<std::uint64_t>(kSpanStart, x.span_start),
      piece<std::int32_t>(kSlots, x.slot),
      piece<unsigned char>(kAggregates, x.aggregates),
  };
  // The index's chunk table is part of the header, whose size sets where the
  // sections lie and so the file's size and its chunks: grown until they
  // agree (the file's size only grows with the table, so this ends).
  const std::uint64_t signature_count = signature_chunks.size();
  std::uint64_t index_count = 0;
  std::size_t header_bytes = 0;
  std::uint64_t file_bytes = 0;
  std::vector<std::uint64_t> offsets(pieces.size());
  // For example, 15 sections and 3 signature chunks give a first header of 144 + 360 + 24 = 528
  // bytes, so the first section starts at 576. If the file then ends at 5000 with chunks of 4096,
  // index_count becomes 2 and the header 544; the sections still start at 576, the count is 2
  // again, and the loop ends.
  for (;;) {
    header_bytes =
        kFixedHeader + kSectionEntry * pieces.size() + 8 * (signature_count + index_count);
    std::uint64_t at = header_bytes;
    for (std::size_t s = 0; s < pieces.size(); ++s) {
      // Overwritten on each pass; the offsets that hold are those of the pass that breaks, where
      // the table's size and the file's size agree.
      offsets[s] = aligned(at);
      at = offsets[s] + pieces[s].count * pieces[s].element_bytes;
    }
    file_bytes = at;
    if (chunks_of(file_bytes, chunk_bytes) == index_count) break;
    index_count = chunks_of(file_bytes, chunk_bytes);
  }
  // The header's length is stored in 32 bits, so a longer one would be cut short by the cast
  // below.
  if (header_bytes > UINT32_MAX) {
    return index_path + ": too many chunks for one header";
  }
  std::vector<unsigned char> header(header_bytes, 0);
  std::memcpy(header.data(), kMagic, sizeof kMagic);
  put32(header.data() + kVersionAt, kVersion);
  put32(header.data() + kHeaderBytesAt, static_cast<std::uint32_t>(header_bytes));
  unsigned char* signature_table = header.data() + kFixedHeader + kSectionEntry * pieces.size();
  unsigned char* index_table = signature_table + 8 * signature_count;
  // The table must be filled before put_identity, which is handed the hash of these bytes as the
  // identity of the signature file.
  for (std::uint64_t k = 0; k < signature_count; ++k) {
    put64(signature_table + 8 * k, signature_chunks[k]);
  }
  put_identity(header.data(), signature_bytes, fast_hash64(signature_table, 8 * signature_count),
               params, regions);
  put32(header.data() + kAggregatedAt, index.has_aggregates() ? 1 : 0);
  put32(header.data() + kPayloadBytesAt, static_cast<std::uint32_t>(x.payload_bytes));
  put32(header.data() + kUnionAt, static_cast<std::uint32_t>(x.how));
  put32(header.data() + kSpanLevelsAt, static_cast<std::uint32_t>(x.span_levels));
  put32(header.data() + kAggregatedNodesAt, static_cast<std::uint32_t>(x.aggregated_nodes));
  put32(header.data() + kFiniteAt, static_cast<std::uint32_t>(g.finite));
  put32(header.data() + kSectionCountAt, static_cast<std::uint32_t>(pieces.size()));
  put32(header.data() + kChunkBytesAt, static_cast<std::uint32_t>(chunk_bytes));
  put32(header.data() + kSignatureChunksAt, static_cast<std::uint32_t>(signature_count));
  put32(header.data() + kIndexChunksAt, static_cast<std::uint32_t>(index_count));
  for (std::size_t s = 0; s < pieces.size(); ++s) {
    unsigned char* entry = header.data() + kFixedHeader + kSectionEntry * s;
    // An entry's 24 bytes are id, element width, offset and count, at 0, 4, 8 and 16; open_part
    // reads them back at the same places.
    put32(entry, pieces[s].id);
    put32(entry + 4, pieces[s].element_bytes);
    put64(entry + 8, offsets[s]);
    put64(entry + 16, pieces[s].count);
  }
  // This field lies before the hashed range, so the header's hash does not cover it; opening
  // compares it with the mapped size instead.
  put64(header.data() + kFileBytesAt, file_bytes);

  // The chunks' hashes need the sections' bytes in file order: written
  // first, then read back from the file to hash, the header written last.
  AtomicOutput output(index_path, {signature_path, region_path});
  if (!output.is_open()) return output.error();
  // Writes go to the path that output gives, and index_path gets the result at the commit near the
  // end, so a return before that leaves the new file uncommitted.
  std::FILE* file = std::fopen(output.path().c_str(), "wb");
  if (file == nullptr) return index_path + ": cannot write: " + std::strerror(errno);
  // A first copy that holds the header's place so that the sections land at their offsets. Its
  // index chunk table and both hashes are still zero, and opening would refuse it.
  bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
  std::uint64_t written = header_bytes;
  static const unsigned char zeros[kAlignment] = {};
  for (const Piece& p : pieces) {
    // Padding is written before empty sections too, as the layout loop counted it; leaving it out
    // would make the file shorter than file_bytes.
    const std::uint64_t gap = aligned(written) - written;
    ok = ok && std::fwrite(zeros, 1, gap, file) == gap;
    const std::uint64_t bytes = p.count * p.element_bytes;
    // An empty section may have a null data pointer, so fwrite is not called for it.
    ok = ok && (bytes == 0 || std::fwrite(p.data, 1, bytes, file) == bytes);
    written = aligned(written) + bytes;
  }
  // What stdio still buffers must reach the file before it is mapped below, or the hashes would be
  // taken over missing bytes. The flush stands first in the expression so that it runs even after
  // a failed write.
  ok = std::fflush(file) == 0 && ok;
  if (ok) {
    const MappedFile body(output.path(), /*every_byte=*/true);
    // An equal size shows that the bytes written follow the layout computed above, so the chunk
    // bounds below stay inside the mapping.
    ok = body.is_open() && !body.failed() && body.size() == file_bytes;
    for (std::uint64_t k = 0; ok && k < index_count; ++k) {
      // Header bytes are left out because the header holds this very table. With a header of 544
      // bytes and chunks of 4096, chunk 0 is hashed over [544, 4096) and chunk 1 from 4096. A
      // chunk that lies wholly inside a long header gets the hash of zero bytes, and open_part
      // computes it the same way.
      const std::uint64_t from = std::max<std::uint64_t>(header_bytes, k * chunk_bytes);
      const std::uint64_t to = std::min(file_bytes, (k + 1) * chunk_bytes);
      put64(index_table + 8 * k, fast_hash64(body.data() + from, to > from ? to - from : 0));
    }
    if (ok) {
      put64(header.data() + kSectionsHashAt, fast_hash64(index_table, 8 * index_count));
      // Must come after the loop that fills the index table, because that table is part of the
      // range hashed here.
      put64(header.data() + kHeaderHashAt,
            fast_hash64(header.data() + kHashedHeaderFrom, header_bytes - kHashedHeaderFrom));
    }
  }
  // Goes back to the start and replaces the placeholder with the finished header, which has the
  // same length and so leaves the sections untouched.
  ok = ok && std::fseek(file, 0, SEEK_SET) == 0 &&
       std::fwrite(header.data(), 1, header.size(), file) == header.size();
  // Closing comes first in the expression so that the file is closed after a failure too, and an
  // error that shows up only on closing still prevents the commit.
  ok = std::fclose(file) == 0 && ok;
  if (!ok) return index_path + ": cannot write: " + std::strerror(errno);
  if (!output.commit()) return output.error();
  if (bytes_written != nullptr) *bytes_written = file_bytes;
  return "";
}

// Runs the whole build: regions, records, index, file. Each failure ends in bail_out, and the
// steps after it count on not being reached, since they use what the failed step should have made.
void index_signature_file(const std::string& signature_path, const std::string& region_path,
                          int expected, const SketchParams& params, bool aggregate,
                          const std::string& index_path) {
  RegionFileReader region_reader(region_path, 2, true);
  if (!region_reader.is_open()) {
    bail_out(("could not open the region file " + region_path + "\n").c_str());
  }
  // The regions come first because loading the records takes their number and building the index
  // takes their bounds.
  const RegionTable regions = RegionTable::read(region_reader, expected);
  SignatureSet set(params);
  if (!set.load(signature_path, regions.size())) bail_out((set.message() + "\n").c_str());
  // Has to succeed before the grid and the index are dereferenced for writing below.
  if (!set.build_index(regions, aggregate)) {
    bail_out((signature_path + ": its timestamps decrease somewhere, so no index answers as its "
                               "scan does\n")
                 .c_str());
  }
  std::uint64_t bytes = 0;
  if (const std::string why = write_index_file(index_path, signature_path, region_path, regions,
                                               params, *set.grid(), *set.index(), &bytes);
      !why.empty()) {
    bail_out((why + "\n").c_str());
  }
  sayf("indexed %zu records of %s over %d regions into %s (%llu bytes%s)\n", set.size(),
       signature_path.c_str(), regions.size(), index_path.c_str(),
       static_cast<unsigned long long>(bytes), aggregate ? ", with aggregates" : "");
}

// Part 0 of 1 has the whole of each share: share_first gives 0 and then the full count, so all
// chunks of both files are hashed and the arrays are checked as well.
std::unique_ptr<IndexFile> IndexFile::open(const std::string& index_path,
                                           const std::string& signature_path,
                                           const std::string& region_path,
                                           const RegionTable& regions, const SketchParams& params,
                                           std::string* problem) {
  return open_part(index_path, signature_path, region_path, regions, params, 0, 1, problem);
}

std::unique_ptr<IndexFile> IndexFile::open_part(const std::string& index_path,
                                                const std::string& signature_path,
                                                const std::string& region_path,
                                                const RegionTable& regions,
                                                const SketchParams& params, int part, int parts,
                                                std::string* problem) {
  // The mapping belongs to the object being built, and the grid and index made at the end hold
  // spans into it, so they must not outlive it. A refusal on the way drops the object and its
  // mapping together.
  std::unique_ptr<IndexFile> opened(new IndexFile(index_path));
  const MappedFile& file = opened->file_;
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  const std::size_t size = file.size();
  // Captured by reference in refuse and set once the header's hash has matched. Refusals before
  // that name the rebuilding command without --aggregate, as the flag cannot be relied on yet.
  bool aggregated = false;
  const auto refuse = [&](const std::string& why) {
    *problem = index_path + ": " + why + "; rebuild it with '" +
               index_command(signature_path, region_path, index_path, aggregated) + "'";
    return nullptr;
  };
  if (!file.is_open() || file.failed()) return refuse("cannot read the index file");
  if constexpr (std::endian::native != std::endian::little) {
    return refuse("an index file is read on a little-endian machine only");
  }
  // The size is tested first, so that the fixed fields read from here on lie inside the mapping.
  if (size < kFixedHeader || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
    return refuse("not an index file");
  }
  // Tested before the sizes and hashes, so that a file of another version is reported as that and
  // not as damaged.
  if (get32(bytes + kVersionAt) != kVersion) {
    return refuse("an index file of version " + std::to_string(get32(bytes + kVersionAt)) +
                  ", this stsketch reads version " + std::to_string(kVersion));
  }
  const std::uint32_t sections = get32(bytes + kSectionCountAt);
  const std::uint64_t chunk = get32(bytes + kChunkBytesAt);
  const std::uint64_t signature_chunks = get32(bytes + kSignatureChunksAt);
  const std::uint64_t index_chunks = get32(bytes + kIndexChunksAt);
  const std::uint64_t signature_size = get64(bytes + kSignatureBytesAt);
  const std::uint64_t header_bytes = get32(bytes + kHeaderBytesAt);
  // The stored header length must equal the one computed from the three counts and must not exceed
  // the file. That keeps the section table and both chunk tables inside the mapping for the reads
  // below. The limit on sections and the 32-bit counts keep the sum far from overflow.
  if (sections > kMaxSections || chunk < kMinChunkBytes || chunk > kMaxChunkBytes ||
      !std::has_single_bit(chunk) || signature_chunks != chunks_of(signature_size, chunk) ||
      index_chunks != chunks_of(size, chunk) ||
      header_bytes !=
          kFixedHeader + kSectionEntry * sections + 8 * (signature_chunks + index_chunks) ||
      header_bytes > size || get64(bytes + kFileBytesAt) != size) {
    return refuse("damaged index file (its size does not match its header)");
  }
  if (fast_hash64(bytes + kHashedHeaderFrom, header_bytes - kHashedHeaderFrom) !=
      get64(bytes + kHeaderHashAt)) {
    return refuse("damaged index file (its header's hash does not match)");
  }
  aggregated = get32(bytes + kAggregatedAt) != 0;
  const unsigned char* signature_table = bytes + kFixedHeader + kSectionEntry * sections;
  const unsigned char* index_table = signature_table + 8 * signature_chunks;
  // The sections, by id; each inside the file, after the header, in order.
  std::span<const unsigned char> found[kAggregates + 1];
  // A width of 0 marks a section that the file does not have; the later width checks let it pass
  // as an empty array.
  std::uint32_t element_bytes[kAggregates + 1] = {};
  std::uint64_t previous_end = header_bytes;
  for (std::uint32_t s = 0; s < sections; ++s) {
    const unsigned char* entry = bytes + kFixedHeader + kSectionEntry * s;
    const std::uint32_t id = get32(entry);
    const std::uint32_t width = get32(entry + 4);
    const std::uint64_t offset = get64(entry + 8);
    const std::uint64_t count = get64(entry + 16);
    // The tests depend on their order: the id is bounded before it indexes found, and the offset
    // before it is subtracted from size. Dividing by width avoids overflow in count * width: with
    // 1000 bytes, offset 960 and width 8, at most 5 elements fit.
    if (id == 0 || id > kAggregates || width == 0 || !found[id].empty() ||
        offset % kAlignment != 0 || offset < previous_end || offset > size ||
        count > (size - offset) / width) {
      return refuse("damaged index file (section " + std::to_string(s) + " lies outside it)");
    }
    found[id] = {bytes + offset, count * width};
    element_bytes[id] = width;
    previous_end = offset + count * width;
  }

  // The contents: this part's chunks, those holding its share of each
  // section's bytes (about where its queries read them), and of the chunks
  // that no part's share meets (none holds section bytes) every parts-th.
  std::vector<char> mine(index_chunks, 0);
  std::vector<char> met(index_chunks, 0);
  for (int q = 0; q < parts; ++q) {
    for (const std::span<const unsigned char>& bytes_of : found) {
      if (bytes_of.empty()) continue;
      const auto offset = static_cast<std::uint64_t>(bytes_of.data() - bytes);
      const std::uint64_t from = offset + share_first(bytes_of.size(), q, parts);
      const std::uint64_t to = offset + share_first(bytes_of.size(), q + 1, parts);
      if (from == to) continue;
      // A chunk on the border of two shares is hashed by both parts. A section of 10000 bytes at
      // 576, with chunks of 4096 and 2 parts, is split at 5576: part 0 hashes chunks 0 and 1, part
      // 1 hashes chunks 1 and 2.
      for (std::uint64_t k = from / chunk; k <= (to - 1) / chunk; ++k) {
        met[k] = 1;
        if (q == part) mine[k] = 1;
      }
    }
  }
  for (std::uint64_t k = 0; k < index_chunks; ++k) {
    // A leftover chunk, such as one inside a long header, goes to exactly one part: with 3 parts,
    // chunk 4 goes to part 1.
    if (met[k] == 0 && k % static_cast<std::uint64_t>(parts) == static_cast<std::uint64_t>(part)) {
      mine[k] = 1;
    }
  }
  // The table is checked against its own hash by every part, before single chunks are compared
  // with its entries.
  bool contents_match =
      fast_hash64(index_table, 8 * index_chunks) == get64(bytes + kSectionsHashAt);
  for (std::uint64_t k = 0; contents_match && k < index_chunks; ++k) {
    if (mine[k] == 0) continue;
    // Must be the same bounds as in write_index_file, header bytes left out, or intact files would
    // be refused.
    const std::uint64_t from = std::max(header_bytes, k * chunk);
    const std::uint64_t to = std::min<std::uint64_t>(size, (k + 1) * chunk);
    contents_match =
        fast_hash64(bytes + from, to > from ? to - from : 0) == get64(index_table + 8 * k);
  }
  if (!contents_match) return refuse("damaged index file (its contents' hash does not match)");

  // What it was built from: this part's share of the signature file's chunks.
  bool same_signatures =
      fast_hash64(signature_table, 8 * signature_chunks) == get64(bytes + kSignatureHashAt);
  {
    // The file is read whole only when there is a single part, which is what every_byte tells the
    // mapping.
    const MappedFile signature_file(signature_path, /*every_byte=*/parts == 1);
    if (!signature_file.is_open() || signature_file.failed()) {
      *problem = signature_path + ": cannot read the signature file";
      return nullptr;
    }
    // The sizes must agree before a chunk is hashed, because the lengths below come from the size
    // in the header and would run past the end of a shorter file.
    same_signatures = same_signatures && signature_file.size() == signature_size;
    const std::uint64_t last = share_first(signature_chunks, part + 1, parts);
    for (std::uint64_t k = share_first(signature_chunks, part, parts); same_signatures && k < last;
         ++k) {
      const std::uint64_t from = k * chunk;
      const std::uint64_t length = std::min(chunk, signature_size - from);
      same_signatures =
          fast_hash64(signature_file.data() + from, length) == get64(signature_table + 8 * k);
    }
  }
  const auto text = [&](Section id) {
    return std::string(reinterpret_cast<const char*>(found[id].data()), found[id].size());
  };
  bool fits = true;
  // Views a section as an array of T without copying. A wrong width is noted in fits, not refused
  // at once, so that one test after all the arrays covers them together.
  const auto array = [&]<typename T>(Section id, std::span<const T>* out) {
    if (element_bytes[id] != 0 && element_bytes[id] != sizeof(T)) fits = false;
    *out = {reinterpret_cast<const T*>(found[id].data()), found[id].size() / sizeof(T)};
  };

  std::vector<unsigned char> expected(kFixedHeader, 0);
  // Takes the signature size and hash from the header itself, since the signature file was
  // compared above; only the fields from the sketch kind on are compared below.
  put_identity(expected.data(), signature_size, get64(bytes + kSignatureHashAt), params, regions);
  const std::string built_from = text(kSignaturePath);
  // The recorded path matters only after a mismatch: a signature file that was moved or copied but
  // holds the same bytes is accepted. equivalent gives false on an error too, so a recorded path
  // that is gone is reported as another file.
  if (!same_signatures) {
    std::error_code error;
    if (!built_from.empty() && !std::filesystem::equivalent(built_from, signature_path, error)) {
      return refuse("the index of another signature file, " + built_from + ", not of " +
                    signature_path);
    }
    return refuse("out of date: " + signature_path + " changed since it was indexed");
  }
  // Covers bytes 56 to 87 in one go: kind, n, bitlen, pcsa mode, registers, width and hash seed.
  if (std::memcmp(expected.data() + kKindAt, bytes + kKindAt, kRegionsAt - kKindAt) != 0) {
    return refuse("built for other sketch parameters than " + signature_path + "'s sidecar names");
  }
  // Two comparisons, because the aggregates flag lies between the region count and the region
  // hash. An index with or without aggregates is accepted, so that field must stay out.
  if (std::memcmp(expected.data() + kRegionsAt, bytes + kRegionsAt, 4) != 0 ||
      std::memcmp(expected.data() + kRegionHashAt, bytes + kRegionHashAt, 8) != 0) {
    return refuse("built over other regions (" + text(kRegionPath) + ") than those of " +
                  region_path);
  }

  RegionGrid::Parts g;
  array(kGridBounds, &g.bounds);
  array(kGridOrder, &g.order);
  array(kGridRank, &g.rank);
  array(kGridNodes, &g.nodes);
  g.finite = static_cast<std::int32_t>(get32(bytes + kFiniteAt));
  SignatureIndex::Parts x;
  x.payload_bytes = static_cast<int>(get32(bytes + kPayloadBytesAt));
  // Kept as the raw number so that the test below compares what the file holds with the rule of
  // the sketch's family.
  const std::uint32_t how = get32(bytes + kUnionAt);
  x.how = static_cast<PayloadUnion>(how);
  array(kTimes, &x.times);
  array(kStarts, &x.starts);
  array(kRanks, &x.ranks);
  x.payloads = found[kPayloads];
  array(kDirectory, &x.directory);
  array(kSpans, &x.spans);
  array(kSpanStart, &x.span_start);
  x.span_levels = static_cast<int>(get32(bytes + kSpanLevelsAt));
  array(kSlots, &x.slot);
  array(kAggregates, &x.aggregates);
  x.aggregated_nodes = static_cast<int>(get32(bytes + kAggregatedNodesAt));
  const int memory_bytes = params.memory_bytes();
  // Intact hashes show only that the bytes are those written; this ties them to the sketch and
  // regions in use. The payload width is stored twice, in the header and in the section entry, and
  // both must equal the sketch's size in memory, except that an absent payload section passes.
  if (!fits || how != static_cast<std::uint32_t>(sketch_family(params.kind).union_rule) ||
      x.payload_bytes != memory_bytes ||
      (element_bytes[kPayloads] != 0 &&
       element_bytes[kPayloads] != static_cast<std::uint32_t>(memory_bytes)) ||
      static_cast<int>(g.order.size()) != regions.size()) {
    return refuse("damaged index file (its arrays do not fit its sketch and regions)");
  }
  // Run by every part, before a grid is made from these spans.
  if (const std::string why = RegionGrid::check(g); !why.empty()) {
    return refuse("damaged index file (" + why + ")");
  }
  // Made before the index, since both SignatureIndex::check and the index's constructor take the
  // finished grid.
  opened->grid_ = std::make_unique<RegionGrid>(g);
  // The arrays' check reads every record table: part 0's.
  if (part == 0) {
    if (const std::string why = SignatureIndex::check(*opened->grid_, x); !why.empty()) {
      return refuse("damaged index file (" + why + ")");
    }
  }
  opened->index_ = std::make_unique<SignatureIndex>(*opened->grid_, x);
  opened->aggregated_ = aggregated;
  return opened;
}

}  // namespace stsketch
