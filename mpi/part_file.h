#pragma once

// The files of a distributed run: each rank reads its part of a text input
// (a range of whole lines) and writes its part of the output, the parts in
// rank order making the file one process writes.

#include <mpi.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/atomic_output.h"
#include "mpi/rank_group.h"

namespace stsketch {

// A byte range [begin, end) of a file; LineReader(path, begin, end - begin)
// reads its lines.
struct ByteRange {
  std::int64_t begin = 0;
  std::int64_t end = 0;
};

// Where a line-aligned part may start: `offset` itself when it is 0 or the
// file's size, else the start of the first line that begins at or after it.
// With `key` (a function of a line, without its '\n', returning false when the
// line holds no key), the part moves on to the first line whose key differs
// from that of the first line with a key at or after `offset`: parts then
// split nowhere inside a run of equal keys (a sorted file's timestamps).
using LineKey = std::function<bool(const char* begin, const char* end, std::int64_t* key)>;

// Collective: this rank's part of the file at `path` of `size` bytes, the
// ranks' parts in rank order covering the file. Parts are cut near size * k /
// ranks and moved as above. Returns false when the file cannot be read.
bool line_aligned_part(const RankGroup& group, const std::string& path, std::int64_t size,
                       const LineKey& key, ByteRange* part);

// The same for the lines of [from, size) only, cut near from + (size - from)
// * k / ranks: the lines after a header that ends at `from`.
bool line_aligned_part(const RankGroup& group, const std::string& path, std::int64_t from,
                       std::int64_t size, const LineKey& key, ByteRange* part);

// The size of the file at `path`, -1 when it cannot be opened.
std::int64_t file_size(const std::string& path);

// A rank's part of an output, kept until the ranks know each other's sizes:
// a private file (unlinked_private_file), so that none is left however the
// rank ends. Not copyable.
class SpoolFile {
 public:
  // The file of rank `rank`; is_open() tells whether it could be created.
  explicit SpoolFile(int rank);
  ~SpoolFile();
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;

  bool is_open() const { return file_ != nullptr; }

  // Appends bytes; false once a write failed (or the file is not open).
  bool write(const char* data, std::size_t size);

  // Flushes the bytes written; their count, or -1 after a failure.
  std::int64_t finish();

  // Reads `size` bytes at `offset` of the flushed file into `data`.
  bool read(std::int64_t offset, char* data, std::size_t size) const;

 private:
  std::FILE* file_ = nullptr;
  bool failed_ = false;
};

// The output file of a distributed run, written by all ranks at once: rank 0
// creates it under a temporary name beside the target (base/atomic_output.h),
// every rank appends its pieces at computed offsets (MPI-IO), and finish()
// renames it onto the target. A run that fails on any rank, or is ended by
// MPI_Abort (a signal to the other ranks), removes the temporary file: the
// target is either the complete new file or what it was before.
class OutputFile {
 public:
  // Collective; fails (through group.check) when the target is refused
  // (AtomicOutput's checks, `inputs` being the files the run reads) or cannot
  // be created or opened, with AtomicOutput's reason or `cannot_create`.
  // `refused_prefix` goes before AtomicOutput's reason.
  OutputFile(RankGroup& group, const std::string& target, const std::vector<std::string>& inputs,
             const std::string& cannot_create, const std::string& refused_prefix = "");
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Collective: appends every rank's `size` bytes at `data`, in rank order.
  // Returns false on this rank when its write failed (the caller checks).
  bool append(const char* data, std::size_t size);

  // Collective: makes room for every rank's `size` bytes, in rank order, and
  // returns this rank's offset in the file: the rank then writes its bytes
  // there itself (through path(), opened for update), before finish().
  std::int64_t reserve(std::int64_t size);

  // Not collective: writes this rank's `size` bytes at file offset `at`, for
  // a caller that places every rank's bytes itself (and appends nothing).
  // Returns false when the write failed, which also fails finish().
  bool write_part(std::int64_t at, const char* data, std::size_t size);

  // The temporary file's path, on every rank.
  const std::string& path() const { return path_; }

  // Collective: appends every rank's spooled part, whole, in rank order.
  // Returns false on this rank when its part could not be read or written.
  bool append(SpoolFile& part);

  // Collective: closes and renames; fails with `cannot_write` when a write,
  // the close or the rename failed. With `commit`, rank 0 commits the closed
  // temporary file through it instead (a file with a sidecar), which returns
  // whether the commit succeeded.
  void finish(const std::string& cannot_write,
              const std::function<bool(AtomicOutput& temp)>& commit = {});

 private:
  // Writes this rank's bytes at file offset `at`.
  bool write_at(std::int64_t at, const char* data, std::size_t size);

  RankGroup& group_;
  AtomicOutput* temp_ = nullptr;  // rank 0
  MPI_File file_ = MPI_FILE_NULL;
  std::string path_;
  std::int64_t written_ = 0;  // bytes of all ranks so far
  bool failed_ = false;
};

}  // namespace stsketch
