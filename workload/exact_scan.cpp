/*
 * Counts, for each query, the distinct airplanes found in the regions it meets during its time
 * span, by reading the whole stream. The input is cut at line starts into pieces, and one thread
 * per piece sets a bit per airplane in that piece's own bitmaps, so scanning needs no locks. After
 * all threads have ended, the pieces are looked at in file order for the first fault, and their
 * bitmaps are combined with OR. One entry point turns these into counts and stops on a fault; the
 * other returns the bitmaps and describes the fault in its result.
 */
#include "workload/exact_scan.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>

#include "base/mapped_file.h"
#include "base/progress.h"
#include "base/report.h"
#include "base/text_scan.h"
#include "formats/stream_file.h"
#include "geometry/rect_geometry.h"
#include "signature/query_union.h"
#include "signature/stream_checks.h"

namespace stsketch {

namespace {

// The queries meeting each region: those of region r are
// ids[starts[r] .. starts[r + 1]), in query order.
struct QueriesByRegion {
  // One entry per region and a closing one. If region 0 meets queries 0 and 2, region 1 none and
  // region 2 query 1, starts is {0, 2, 2, 3} and ids is {0, 2, 1}.
  std::vector<int> starts;
  std::vector<int> ids;
};

// Tests every region against every query once, so that the scan needs only a lookup per line. Time
// spans are not considered here; scan() filters by them.
QueriesByRegion queries_by_region(const RegionTable& regions, const std::vector<Query>& queries) {
  QueriesByRegion index;
  index.starts.reserve(static_cast<std::size_t>(regions.size()) + 1);
  for (int r = 0; r < regions.size(); ++r) {
    index.starts.push_back(static_cast<int>(index.ids.size()));
    for (std::size_t q = 0; q < queries.size(); ++q) {
      if (mbr_intersects(2, queries[q].rect, regions.bounds(r))) {
        index.ids.push_back(static_cast<int>(q));
      }
    }
  }
  // Closes the last region's range, so that starts[r + 1] exists for every r.
  index.starts.push_back(static_cast<int>(index.ids.size()));
  return index;
}

// What one thread found in its piece of the file.
struct Piece {
  // The piece covers [begin, end); begin is the start of a line.
  const char* begin;
  const char* end;
  long lines = 0;       // lines read (all of them unless the piece stopped at a fault)
  long fault_line = 0;  // 1-based within the piece; 0: none
  bool malformed = false;
  int airplane = 0;                                    // the faulty airplane id when !malformed
  std::vector<std::unique_ptr<std::uint64_t[]>> rows;  // per query, or null
};

// Shared by all scanning threads: scan() is const and writes its findings only to the Piece it is
// given. The queries are held by reference and must outlive the scanner; of the region table only
// the size and the index built from it are kept.
class Scanner {
 public:
  // The word count rounds up: 100 airplanes give (100 + 63) / 64 = 2 words. Zero or a negative
  // number gives 0 words, and scan() then refuses every airplane id.
  Scanner(const RegionTable& regions, const std::vector<Query>& queries, int airplanes)
      : regions_(regions.size()),
        queries_(queries),
        airplanes_(airplanes),
        words_((static_cast<std::size_t>(airplanes > 0 ? airplanes : 0) + 63) / 64),
        index_(queries_by_region(regions, queries)) {}

  std::size_t words() const { return words_; }

  // `file_bytes`: the size of the whole file, of which the piece's bytes are
  // reported as progress.
  void scan(Piece* piece, long long file_bytes, const MappedFile* file) const {
    piece->rows.resize(queries_.size());
    WrittenStreamKey key;     // the last written line's key
    std::vector<int> active;  // the queries of (timestamp, region) below
    int active_timestamp = 0;
    int active_region = -1;
    const char* p = piece->begin;
    const char* const end = piece->end;
    long line = 0;
    const char* reported = p;
    while (p < end) {
      ++line;
      // Every 65536 lines the bytes passed so far are reported and their pages released, which
      // keeps both costs off the single line.
      if ((line & 0xFFFF) == 0) {
        add_progress(p - reported, file_bytes);
        // A page shared with the next piece is read again from the file
        // by that piece's thread: the same bytes.
        if (file != nullptr) file->release(reported, p);
        reported = p;
      }
      StreamRecord record;
      const char* line_begin = p;
      // The two fast readers are tried only with kWrittenLineReach bytes left in the piece; the
      // lines at its tail go to the general parser.
      const bool written = end - p >= kWrittenLineReach;
      if (written && key.read(&p, &record)) {
        // a line of the last key: its last two fields read
      } else if (written && parse_written_stream_line(&p, &record)) {
        key.take(line_begin, record);
      } else {
        // The general path finds the line's end from line_begin and sets p anew, whatever the fast
        // readers did. A last line without a newline ends at the piece's end.
        const void* newline =
            std::memchr(line_begin, '\n', static_cast<std::size_t>(end - line_begin));
        const char* stop = newline != nullptr ? static_cast<const char*>(newline) : end;
        p = stop < end ? stop + 1 : end;
        if (!parse_stream_line(line_begin, stop, &record)) {
          // A blank line yields no record but has been counted, so reported line numbers agree
          // with the file.
          if (text_scan::skip_blanks(line_begin, stop) == stop) continue;  // a blank line
          piece->fault_line = line;
          piece->malformed = true;
          break;
        }
      }
      const int v[4] = {record.timestamp, record.region, record.airplane, record.weight};
      const int airplane = v[2];
      // Checked before the region: an airplane outside the range is a fault even on a line whose
      // region is not in the table, while such a region alone just skips the line.
      if (airplane < 0 || airplane >= airplanes_) {
        piece->fault_line = line;
        piece->airplane = airplane;
        break;
      }
      const int region = v[1];
      if (region < 0 || region >= regions_) continue;
      // The list of active queries is kept while timestamp and region repeat, so runs of such
      // lines skip the filtering. The initial region -1 forces a build at the first accepted line.
      if (region != active_region || v[0] != active_timestamp) {
        active_region = region;
        active_timestamp = v[0];
        active.clear();
        for (int i = index_.starts[region]; i < index_.starts[region + 1]; ++i) {
          const Query& query = queries_[index_.ids[i]];
          if (timestamp_in(v[0], query.first, query.last)) active.push_back(index_.ids[i]);
        }
      }
      // Airplane 70 sets bit 70 & 63 = 6 of word 70 >> 6 = 1. Setting a bit twice changes nothing,
      // which is what makes the count distinct.
      const std::uint64_t bit = std::uint64_t{1} << (airplane & 63);
      const std::size_t word = static_cast<std::size_t>(airplane) >> 6;
      for (const int q : active) {
        std::unique_ptr<std::uint64_t[]>& row = piece->rows[q];
        // Rows are made at a query's first hit, zeroed by make_unique; a null row means that no
        // line of the piece matched.
        if (!row) row = std::make_unique<std::uint64_t[]>(words_);
        row[word] |= bit;
      }
    }
    add_progress(p - reported, file_bytes);
    piece->lines = line;
  }

 private:
  int regions_;
  const std::vector<Query>& queries_;
  int airplanes_;
  std::size_t words_;
  QueriesByRegion index_;
};

// Splits [data, data + size) into up to `count` pieces that start at line
// starts.
std::vector<Piece> split(const char* data, std::size_t size, int count) {
  std::vector<Piece> pieces;
  const char* const end = data + size;
  const char* begin = data;
  for (int k = 1; k <= count && begin < end; ++k) {
    const char* stop = end;
    if (k < count) {
      // Nominal cuts move forward past the next newline: 100 bytes in 4 pieces aim at 25, 50 and
      // 75. Fewer pieces result when long lines swallow the cuts.
      stop = data + size / static_cast<std::size_t>(count) * static_cast<std::size_t>(k);
      // A long line may have carried the previous piece beyond this cut; searching from `begin`
      // keeps the pieces from overlapping.
      if (stop < begin) stop = begin;
      const void* newline = std::memchr(stop, '\n', static_cast<std::size_t>(end - stop));
      stop = newline != nullptr ? static_cast<const char*>(newline) + 1 : end;
    }
    if (stop == begin) continue;
    Piece piece;
    piece.begin = begin;
    piece.end = stop;
    pieces.push_back(std::move(piece));
    begin = stop;
  }
  return pieces;
}

// Calls body(0) to body(count - 1), the first on the calling thread, and returns or throws only
// after all have ended. A count of 0 calls nothing.
template <typename Body>
void run_threads(int count, const Body& body) {
  if (count <= 1) {
    if (count == 1) body(0);
    return;
  }
  // A stop on a worker is carried to the caller: the first one by worker
  // number, once every worker has ended.
  std::vector<std::exception_ptr> stops(static_cast<std::size_t>(count));
  // An exception leaving a std::thread's function would end the program through std::terminate, so
  // each one is stored instead.
  const auto guarded = [&](int k) {
    try {
      body(k);
    } catch (...) {
      stops[static_cast<std::size_t>(k)] = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  for (int k = 1; k < count; ++k) workers.emplace_back(guarded, k);
  guarded(0);
  for (std::thread& worker : workers) worker.join();
  for (const std::exception_ptr& stop : stops) {
    if (stop) std::rethrow_exception(stop);
  }
}

}  // namespace

std::vector<int> count_exact_answers(const std::string& stream_path, const RegionTable& regions,
                                     const std::vector<Query>& queries, int airplanes, int threads,
                                     std::size_t min_piece_bytes) {
  const MappedFile file(stream_path);
  if (file.failed()) bail_out((stream_path + ":1: read error\n").c_str());
  if (threads <= 0) threads = available_cores();
  // Limits threads so that pieces are not much smaller than min_piece_bytes: 10 MB with a minimum
  // of 4 MB allows 2. The result is at least 1, even for an empty file.
  const std::size_t most =
      std::max<std::size_t>(1, file.size() / std::max<std::size_t>(1, min_piece_bytes));
  threads = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads), most));

  const Scanner scanner(regions, queries, airplanes);
  std::vector<Piece> pieces = split(file.data(), file.size(), threads);
  const long long file_bytes = static_cast<long long>(file.size());
  run_threads(static_cast<int>(pieces.size()),
              [&](int k) { scanner.scan(&pieces[k], file_bytes, &file); });

  // The first fault in file order: pieces are in file order and each stops at
  // its first.
  long before = 0;
  for (const Piece& piece : pieces) {
    if (piece.fault_line > 0) {
      const long line = before + piece.fault_line;
      if (piece.malformed) {
        bail_out((malformed_stream_line_message(stream_path, line) + "\n").c_str());
      }
      bail_out(airplane_outside_message(stream_path, line, piece.airplane, airplanes).c_str());
    }
    before += piece.lines;
  }

  std::vector<int> answers(queries.size());
  const std::size_t words = scanner.words();
  const int workers = std::max(1, static_cast<int>(pieces.size()));
  run_threads(workers, [&](int k) {
    // Queries are dealt out in strides, so no two workers write the same answer: of 3 workers,
    // number 1 takes queries 1, 4, 7 and so on.
    for (std::size_t q = static_cast<std::size_t>(k); q < queries.size();
         q += static_cast<std::size_t>(workers)) {
      int count = 0;
      for (std::size_t w = 0; w < words; ++w) {
        std::uint64_t bits = 0;
        for (const Piece& piece : pieces) {
          // Combined before counting, so that an airplane seen in several pieces counts once.
          if (piece.rows[q]) bits |= piece.rows[q][w];
        }
        count += std::popcount(bits);
      }
      answers[q] = count;
    }
  });
  return answers;
}

// Returns bitmaps rather than counts, since counts of separate parts cannot be added when an
// airplane occurs in more than one. Line numbers are relative to `begin`, and `file` may be null,
// in which case no pages are released.
ExactScanPart scan_exact_part(const char* begin, const char* end, const RegionTable& regions,
                              const std::vector<Query>& queries, int airplanes, int threads,
                              std::size_t min_piece_bytes, const MappedFile* file) {
  const auto size = static_cast<std::size_t>(end - begin);
  if (threads <= 0) threads = available_cores();
  const std::size_t most =
      std::max<std::size_t>(1, size / std::max<std::size_t>(1, min_piece_bytes));
  threads = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads), most));

  const Scanner scanner(regions, queries, airplanes);
  std::vector<Piece> pieces = split(begin, size, threads);
  const auto part_bytes = static_cast<long long>(size);
  run_threads(static_cast<int>(pieces.size()),
              [&](int k) { scanner.scan(&pieces[k], part_bytes, file); });

  ExactScanPart part;
  part.words = scanner.words();
  for (const Piece& piece : pieces) {
    if (piece.fault_line > 0) {
      part.fault_line = part.lines + piece.fault_line;
      part.malformed = piece.malformed;
      part.airplane = piece.airplane;
      // On a fault, lines counts up to and including the faulty line.
      part.lines += piece.fault_line;
      break;
    }
    part.lines += piece.lines;
  }
  // One block with a row of `words` words per query; query q starts at q * words, and a query
  // without hits keeps zeros.
  part.bitmaps.assign(queries.size() * part.words, 0);
  for (std::size_t q = 0; q < queries.size(); ++q) {
    std::uint64_t* row = part.bitmaps.data() + q * part.words;
    for (const Piece& piece : pieces) {
      if (!piece.rows[q]) continue;
      for (std::size_t w = 0; w < part.words; ++w) row[w] |= piece.rows[q][w];
    }
  }
  return part;
}

}  // namespace stsketch
