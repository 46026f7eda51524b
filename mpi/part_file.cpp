/*
 * Cuts a text input into one range of whole lines per rank, and joins the ranks' output into one
 * file. Each rank finds its own cut with boundary, and an exchange of the cuts gives each part its
 * end. On the output side, sums over the ranks' sizes turn into file offsets, tracked in
 * `written_`, which stays equal on all ranks only if they make the same collective calls in the
 * same order. Write failures are remembered in `failed_` until finish() shares them, and only then
 * is the temporary file committed.
 */
#include "mpi/part_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/line_reader.h"

namespace stsketch {

namespace {

// The most bytes one MPI call moves (its counts are int).
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

// The bytes of a spooled part copied at a time.
constexpr std::size_t kSpoolPiece = std::size_t{1} << 24;

// The boundary at or after `offset` (see line_aligned_part).
bool boundary(const std::string& path, std::int64_t from, std::int64_t size, std::int64_t offset,
              const LineKey& key, std::int64_t* result) {
  // A cut at `from` or at the end needs no search. The inner max keeps the clamp's upper bound
  // from falling below its lower one when `from` exceeds `size`.
  if (offset <= from || offset >= size) {
    *result = std::clamp<std::int64_t>(offset, from, std::max(from, size));
    return true;
  }
  // The line break at offset - 1 or later ends the line that holds offset - 1.
  LineReader lines(path, offset - 1, size - (offset - 1));
  if (!lines.is_open()) return false;
  const char* begin;
  const char* end;
  if (!lines.next_line(&begin, &end)) {
    *result = size;
    return !lines.failed();
  }
  // In `ab\ncd\n` an offset of 3 stays 3, because byte 2 is a line break, while 4 moves on to 6,
  // the end.
  std::int64_t start = lines.offset();
  if (start >= size || !key) {
    *result = std::min(start, size);
    return !lines.failed();
  }
  bool have_first = false;
  std::int64_t first = 0;
  // Lines without a key neither begin nor end a run. A cut landing on the second line of keys 5,
  // 5, 5, 6 moves to the line with 6; if no other key follows, the part begins at `size`.
  while (lines.next_line(&begin, &end)) {
    std::int64_t k;
    if (key(begin, end, &k)) {
      if (!have_first) {
        have_first = true;
        first = k;
      } else if (k != first) {
        *result = start;
        return true;
      }
    }
    // Remembers where the next line begins, so that a differing key puts the cut before its line.
    start = lines.offset();
  }
  *result = size;
  return !lines.failed();
}

}  // namespace

std::int64_t file_size(const std::string& path) {
  struct stat info {};
  // Anything but a regular file, such as a directory or a pipe, also gives -1.
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

bool line_aligned_part(const RankGroup& group, const std::string& path, std::int64_t size,
                       const LineKey& key, ByteRange* part) {
  return line_aligned_part(group, path, 0, size, key, part);
}

bool line_aligned_part(const RankGroup& group, const std::string& path, std::int64_t from,
                       std::int64_t size, const LineKey& key, ByteRange* part) {
  // The product is taken in long double, as size times rank could overflow 64 bits. With `from`
  // 10, `size` 110 and 4 ranks the cuts are 10, 35, 60 and 85.
  const std::int64_t cut = from + static_cast<std::int64_t>(static_cast<long double>(size - from) *
                                                            group.rank() / group.size());
  std::int64_t mine = 0;
  const bool ok = boundary(path, from, size, cut, key, &mine);
  std::vector<std::int64_t> begins(static_cast<std::size_t>(group.size()));
  // Runs even when boundary failed, since a rank that skipped it would leave the others waiting.
  // `ok` speaks for this rank alone.
  MPI_Allgather(&mine, 1, MPI_INT64_T, begins.data(), 1, MPI_INT64_T, group.comm());
  // Parts never overlap, even where an unsorted file makes keyed cuts jump back.
  for (std::size_t k = 1; k < begins.size(); ++k) begins[k] = std::max(begins[k], begins[k - 1]);
  const auto r = static_cast<std::size_t>(group.rank());
  part->begin = begins[r];
  // Ending where the next rank begins leaves no gap: begins of 0, 40, 30 were raised to 0, 40, 40,
  // so rank 1 gets an empty part.
  part->end = r + 1 < begins.size() ? begins[r + 1] : size;
  return ok;
}

SpoolFile::SpoolFile(int rank) {
  const int fd = unlinked_private_file(rank, "part");
  if (fd < 0) return;
  file_ = fdopen(fd, "w+b");
  // fdopen takes over the descriptor only when it succeeds.
  if (file_ == nullptr) close(fd);
}

SpoolFile::~SpoolFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool SpoolFile::write(const char* data, std::size_t size) {
  if (file_ == nullptr || failed_) return false;
  if (size > 0 && std::fwrite(data, 1, size, file_) != size) failed_ = true;
  return !failed_;
}

std::int64_t SpoolFile::finish() {
  // read() uses pread, which bypasses the stdio buffer, so the bytes have to be flushed first.
  if (file_ == nullptr || failed_ || std::fflush(file_) != 0) return -1;
  struct stat info {};
  if (fstat(fileno(file_), &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

bool SpoolFile::read(std::int64_t offset, char* data, std::size_t size) const {
  for (std::size_t done = 0; done < size;) {
    const ssize_t got = pread(fileno(file_), data + done, size - done,
                              static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    // An early end of file counts as a failure; a short read just continues.
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

OutputFile::OutputFile(RankGroup& group, const std::string& target,
                       const std::vector<std::string>& inputs, const std::string& cannot_create,
                       const std::string& refused_prefix)
    : group_(group) {
  std::string path;
  std::string refused = cannot_create;
  if (group.root()) {
    temp_ = new AtomicOutput(target, inputs);
    if (temp_->is_open()) path = temp_->path();
    if (!temp_->error().empty()) refused = refused_prefix + temp_->error();
  }
  int length = static_cast<int>(path.size());
  MPI_Bcast(&length, 1, MPI_INT, 0, group.comm());
  // An empty path tells all ranks that rank 0 has no file. All then fail, and the message shown is
  // that of the lowest, rank 0, which knows the reason.
  group.check(length > 0, refused);
  path.resize(static_cast<std::size_t>(length));
  MPI_Bcast(path.data(), length, MPI_CHAR, 0, group.comm());
  path_ = path;
  const int opened =
      MPI_File_open(group.comm(), path.c_str(), MPI_MODE_WRONLY, MPI_INFO_NULL, &file_);
  group.check(opened == MPI_SUCCESS, cannot_create);
}

OutputFile::~OutputFile() {
  // finish() leaves `file_` null, so this closes only an unfinished output.
  if (file_ != MPI_FILE_NULL) MPI_File_close(&file_);
  delete temp_;
}

bool OutputFile::write_at(std::int64_t at, const char* data, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const std::size_t piece = std::min(size - done, kMaxTransfer);
    MPI_Status status;
    if (MPI_File_write_at(file_, static_cast<MPI_Offset>(at), data + done, static_cast<int>(piece),
                          MPI_BYTE, &status) != MPI_SUCCESS) {
      return false;
    }
    int count = 0;
    MPI_Get_count(&status, MPI_BYTE, &count);
    if (static_cast<std::size_t>(count) != piece) return false;
    done += piece;
    at += static_cast<std::int64_t>(piece);
  }
  return true;
}

bool OutputFile::append(const char* data, std::size_t size) {
  const auto mine = static_cast<std::int64_t>(size);
  // With `written_` at 100 and sizes 10, 20 and 30, the ranks write at 100, 110 and 130, and
  // `written_` becomes 160 on each.
  const std::int64_t at = written_ + group_.sum_below(mine);
  written_ += group_.sum(mine);
  const bool ok = write_at(at, data, size);
  if (!ok) failed_ = true;
  return ok;
}

bool OutputFile::write_part(std::int64_t at, const char* data, std::size_t size) {
  // `written_` does not move, so a later append would not allow for these bytes.
  const bool ok = write_at(at, data, size);
  if (!ok) failed_ = true;
  return ok;
}

std::int64_t OutputFile::reserve(std::int64_t size) {
  const std::int64_t at = written_ + group_.sum_below(size);
  written_ += group_.sum(size);
  return at;
}

bool OutputFile::append(SpoolFile& part) {
  const std::int64_t size = part.finish();
  // A failed spool counts as 0 bytes: this rank still joins both sums, and the others get valid
  // offsets.
  const std::int64_t mine = std::max<std::int64_t>(size, 0);
  std::int64_t at = written_ + group_.sum_below(mine);
  written_ += group_.sum(mine);
  bool ok = size >= 0;
  std::vector<char> piece;
  for (std::int64_t done = 0; done < mine && ok;) {
    const auto length = static_cast<std::size_t>(
        std::min<std::int64_t>(mine - done, static_cast<std::int64_t>(kSpoolPiece)));
    piece.resize(length);
    ok = part.read(done, piece.data(), length) && write_at(at, piece.data(), length);
    done += static_cast<std::int64_t>(length);
    at += static_cast<std::int64_t>(length);
  }
  if (!ok) failed_ = true;
  return ok;
}

void OutputFile::finish(const std::string& cannot_write,
                        const std::function<bool(AtomicOutput& temp)>& commit) {
  const bool closed = MPI_File_close(&file_) == MPI_SUCCESS;
  file_ = MPI_FILE_NULL;
  // Checked before the commit, so that a failure on any rank keeps the target from being replaced.
  group_.check(closed && !failed_, cannot_write);
  bool renamed = true;
  if (group_.root()) renamed = commit ? commit(*temp_) : temp_->commit();
  // `renamed` stays true on the other ranks; this check carries rank 0's result to them.
  group_.check(renamed, cannot_write);
}

}  // namespace stsketch
