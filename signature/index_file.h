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
//        8 |      4 | version, 2 (1: span rows at every start)
//       12 |      4 | header bytes H: 128 + 24 * sections
//       16 |      8 | the index file's size in bytes
//       24 |      8 | fast_hash64 (base/fast_hash.h) of bytes [H, size): the sections
//       32 |      8 | fast_hash64 of bytes [40, H): the rest of the header
//       40 |      8 | the signature file's size in bytes
//       48 |      8 | fast_hash64 of the signature file's bytes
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
//      128 | 24 * S | per section: id (4), element bytes (4), offset (8), elements (8)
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

// Writes the index file `index_path` (through an atomic output) of the
// signature file `signature_path`, whose records `index` holds over `grid`,
// built for `regions` (read from `region_path`) and the sketch `params`.
// Returns "" (and the file's size in *bytes when given) or why it could not
// be written.
std::string write_index_file(const std::string& index_path, const std::string& signature_path,
                             const std::string& region_path, const RegionTable& regions,
                             const SketchParams& params, const RegionGrid& grid,
                             const SignatureIndex& index, std::uint64_t* bytes = nullptr);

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

  // The same for a file that another process of a distributed run opened
  // with open() and found sound and up to date: only the header is read and
  // checked (its own hash, the sketch parameters and the regions, as open()
  // checks them), and it must name the contents' hash `verified`, the one of
  // the file that process checked (sections_hash()); the contents are then
  // read only where queries read them, and the signature file not at all.
  static std::unique_ptr<IndexFile> open_verified(const std::string& index_path,
                                                  const std::string& signature_path,
                                                  const std::string& region_path,
                                                  const RegionTable& regions,
                                                  const SketchParams& params,
                                                  std::uint64_t verified, std::string* problem);

  // The hash of the contents (the sections), as the header names it.
  std::uint64_t sections_hash() const { return sections_hash_; }
  const RegionGrid& grid() const { return *grid_; }
  const SignatureIndex& index() const { return *index_; }
  bool aggregated() const { return aggregated_; }

 private:
  explicit IndexFile(const std::string& path) : file_(path) {}
  // open(), or open_verified() when `verified` is given.
  static std::unique_ptr<IndexFile> open_file(const std::string& index_path,
                                              const std::string& signature_path,
                                              const std::string& region_path,
                                              const RegionTable& regions,
                                              const SketchParams& params,
                                              const std::uint64_t* verified, std::string* problem);

  MappedFile file_;
  bool aggregated_ = false;
  std::uint64_t sections_hash_ = 0;
  std::unique_ptr<RegionGrid> grid_;
  std::unique_ptr<SignatureIndex> index_;
};

}  // namespace stsketch
