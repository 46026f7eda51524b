#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/mapped_file.h"
#include "signature/region_table.h"
#include "workload/query_file.h"

namespace stsketch {

// The exact answers of a query workload in one pass over the stream file at
// `stream_path`: per query, the number of distinct airplanes of the lines that
// put an airplane in a region meeting the query's square (RegionTable::meeting's
// rule) at a timestamp of its interval — what ExactAnswers counts line by line.
//
// The file is mapped and split at line boundaries into one piece per thread
// (`threads`; 0: one per core of the process's affinity), each of at least
// `min_piece_bytes` (smaller files take fewer threads; tests lower it). Each thread parses
// its piece (a parser for "%d %d %d %d" lines, the general one for any other
// line) and keeps per query a bitmap of the airplanes it saw, made on the
// query's first match; the answers count the bits of the OR of the threads'
// bitmaps. The pages each thread has read leave the process's memory as it
// goes (MappedFile::release). The answers, and the first error, do not depend on the thread
// count.
//
// Gives up through bail_out, as next_checked_line would at the first faulty
// line of the file: a line that does not hold four integers, an airplane id
// outside [0, airplanes), or a read error. REQUIRES: the stream file opens
// (the caller checked it).
std::vector<int> count_exact_answers(const std::string& stream_path, const RegionTable& regions,
                                     const std::vector<Query>& queries, int airplanes, int threads,
                                     std::size_t min_piece_bytes = std::size_t{1} << 20);

// The scan of count_exact_answers over one part of a stream, the bytes
// [begin, end) starting at a line start, for a caller that combines the parts
// itself (the ranks of a distributed run): the answers of the whole stream
// count the bits of the OR of the parts' bitmaps.
struct ExactScanPart {
  std::size_t words = 0;               // per query: ceil(airplanes / 64)
  std::vector<std::uint64_t> bitmaps;  // query by query, `words` each; bit a: airplane a seen
  long lines = 0;                      // lines read (all of them unless a fault stopped it)
  long fault_line = 0;                 // the first faulty line, 1-based within the part; 0: none
  bool malformed = false;              // that line does not hold four integers
  int airplane = 0;                    // otherwise: its airplane id outside [0, airplanes)
};

// Splits the part among `threads` threads (0: one per core) as
// count_exact_answers splits a file. Never gives up: a fault is returned.
// `file`: the mapped file the part lies in, whose pages are given back as
// they are read (MappedFile::release), as count_exact_answers gives back its
// file's: the scan's resident memory stays its bitmaps, not the stream.
ExactScanPart scan_exact_part(const char* begin, const char* end, const RegionTable& regions,
                              const std::vector<Query>& queries, int airplanes, int threads,
                              std::size_t min_piece_bytes = std::size_t{1} << 20,
                              const MappedFile* file = nullptr);

}  // namespace stsketch
