#pragma once

// The index file "<signature file>.idx": a signature file's (timestamp,
// region) index (signature_index.h), with its aggregates when it was built
// with them, and the region grid it was built over (region_grid.h), written
// by `stsketch index` and mapped by `estimate` and `evaluate`, which then
// answer without reading the records or building anything. Every estimate
// through it is the flat scan's, to the bit, as the index built in memory
// gives it.
//
// Binary, little-endian (the arrays as they lie in memory: read only on a
// little-endian machine). The header:
//
//   offset | bytes  | field
//   -------+--------+---------------------------------------------------------
//        0 |      8 | magic "STSKIDX\n"
//        8 |      4 | version, 3 (1: span rows at every start; 2: whole-file hashes)
//       12 |      4 | header bytes H: 144 + 24 * S + 8 * (A + B)
//       16 |      8 | the index file's size in bytes
//       24 |      8 | fast_hash64 (base/fast_hash.h) of the index's chunk table (8 * B bytes)
//       32 |      8 | fast_hash64 of bytes [40, H): the rest of the header
//       40 |      8 | the signature file's size in bytes
//       48 |      8 | fast_hash64 of the signature file's chunk table (8 * A bytes)
//       56 |      4 | sketch kind (SketchFamily::code, sketch/sketch_family.h):
//          |        | 0 pcsa, 1 hll, 2 ull, 3 + 256 t + 65536 d ell
//       60 |      4 | n
//       64 |      4 | bitlen
//       68 |      4 | pcsa mode, 0 or 1
//       72 |      4 | registers
//       76 |      4 | width
//       80 |      8 | hash seed
//       88 |      4 | regions (the region table's size)
//       92 |      4 | 1 when the aggregates were built, else 0
//       96 |      8 | fast_hash64 of the regions' bounds, 4 floats per region id
//      104 |      4 | payload bytes of a record in memory
//      108 |      4 | payload union (the kind's PayloadUnion): 0 or, 1 bytewise
//          |        | maximum, 2 ull registers, 3 ell registers
//      112 |      4 | span levels
//      116 |      4 | aggregated nodes
//      120 |      4 | finite regions (ranks in the grid's tree)
//      124 |      4 | sections S
//      128 |      4 | chunk bytes C, a power of two from 2^12 to 2^30 (written: 2^20)
//      132 |      4 | the signature file's chunks A: its size / C, rounded up
//      136 |      4 | the index file's chunks B: its size / C, rounded up
//      140 |      4 | 0
//      144 | 24 * S | per section: id (4), element bytes (4), offset (8), elements (8)
//          |  8 * A | the signature file's chunk table: fast_hash64 of each chunk,
//          |        | bytes [C k, C (k + 1)) of it (the last one shorter)
//          |  8 * B | the index's chunk table: fast_hash64 of bytes
//          |        | [max(H, C k), min(size, C (k + 1))) of it (empty ones too)
//
// The chunk tables let a process of a distributed run check only the chunks
// it reads (IndexFile::open_part); an open that checks every chunk checks
// both files whole.
//
// The sections follow the header in ascending order, each at an offset that
// is a multiple of 64, zeros between them:
//
//   id | elements                  | what
//   ---+---------------------------+-------------------------------------------
//    1 | 1 byte                    | the signature file's path as given to `index`
//    2 | 1 byte                    | the region file's path as given to `index`
//   10 | float                     | grid: the bounds of each rank (4 per rank)
//   11 | int32                     | grid: the region id of each rank
//   12 | int32                     | grid: the rank of each region id
//   13 | 48-byte node              | grid: the tree's nodes (RegionGrid::Node)
//   20 | int32                     | index: the distinct timestamps
//   21 | uint64                    | index: the record table's block starts
//   22 | int32                     | index: each entry's region rank
//   23 | payload bytes             | index: each entry's payload
//   24 | uint32                    | index: the rank directory (may be empty)
//   25 | 1 byte                    | aggregates: the span rows
//   26 | uint64                    | aggregates: each span level's first row (or ~0: none)
//   27 | int32                     | aggregates: each grid node's table slot
//   28 | 1 byte                    | aggregates: the node tables
//
// Opening refuses, naming the rebuilding command, a file that is not an index
// file or is damaged (a size, a hash or an array that does not fit), one
// built from another signature file (naming both), or from this one before it
// changed, for other sketch parameters, or over other regions.

#include <cstdint>
#include <memory>
#include <string>

#include "base/mapped_file.h"
#include "signature/region_grid.h"
#include "signature/region_table.h"
#include "signature/signature_index.h"
#include "sketch/sketch_params.h"

namespace stsketch {

// The index file beside `signature_path`: signature_path + ".idx".
std::string index_file_path(const std::string& signature_path);

// The command that writes the index file `index_path` of `signature_path`
// over `region_path` (with --aggregate 1 when `aggregate`).
std::string index_command(const std::string& signature_path, const std::string& region_path,
                          const std::string& index_path, bool aggregate);

// The chunk size of the index files written: the unit that a process checks.
inline constexpr std::uint64_t kIndexChunkBytes = std::uint64_t{1} << 20;

// Writes the index file `index_path` (through an atomic output) of the
// signature file `signature_path`, whose records `index` holds over `grid`,
// built for `regions` (read from `region_path`) and the sketch `params`, its
// chunk tables in chunks of `chunk_bytes` (a power of two, 2^12 to 2^30).
// Returns "" (and the file's size in *bytes when given) or why it could not
// be written.
std::string write_index_file(const std::string& index_path, const std::string& signature_path,
                             const std::string& region_path, const RegionTable& regions,
                             const SketchParams& params, const RegionGrid& grid,
                             const SignatureIndex& index, std::uint64_t* bytes = nullptr,
                             std::uint64_t chunk_bytes = kIndexChunkBytes);

// `stsketch index`: reads the regions of `region_path` (at most `expected`)
// and every record of the signature file `signature_path` (the sketch
// `params`), checked as `evaluate` checks them, builds the index (with the
// aggregates when `aggregate`) and writes it to `index_path`. Says through the
// text sink what it read and wrote; a file that cannot be read or written, or
// a signature file whose timestamps decrease, stops it (stsketch::Error).
void index_signature_file(const std::string& signature_path, const std::string& region_path,
                          int expected, const SketchParams& params, bool aggregate,
                          const std::string& index_path);

// A mapped index file: its grid and index read the mapping in place.
class IndexFile {
 public:
  IndexFile(const IndexFile&) = delete;
  IndexFile& operator=(const IndexFile&) = delete;

  // Maps `index_path` and checks it against the signature file
  // `signature_path`, `regions` (read from `region_path`) and `params`.
  // Returns the open file, or nullptr with *problem set to a one-line refusal
  // that names the file and the command that rebuilds it.
  static std::unique_ptr<IndexFile> open(const std::string& index_path,
                                         const std::string& signature_path,
                                         const std::string& region_path, const RegionTable& regions,
                                         const SketchParams& params, std::string* problem);

  // The same for part `part` of `parts` (0 <= part < parts) of a distributed
  // run: the header is read and checked whole, but of the two files only the
  // chunks that this part reads are hashed: the index's chunks holding its
  // share of each section's bytes (the share `part` of `parts` of them, about
  // what its queries read) and the signature file's chunks of its share; the
  // parts together check every chunk of both. Only part 0 checks the arrays
  // (SignatureIndex::check, which reads the record tables whole). Every part
  // must have opened the file before any answers; a part that refuses refuses
  // as open() does for the same fault, which open_part(..., 0, 1, ...) is.
  static std::unique_ptr<IndexFile> open_part(const std::string& index_path,
                                              const std::string& signature_path,
                                              const std::string& region_path,
                                              const RegionTable& regions,
                                              const SketchParams& params, int part, int parts,
                                              std::string* problem);

  const RegionGrid& grid() const { return *grid_; }
  const SignatureIndex& index() const { return *index_; }
  bool aggregated() const { return aggregated_; }

 private:
  explicit IndexFile(const std::string& path) : file_(path) {}

  MappedFile file_;
  bool aggregated_ = false;
  std::unique_ptr<RegionGrid> grid_;
  std::unique_ptr<SignatureIndex> index_;
};

}  // namespace stsketch
