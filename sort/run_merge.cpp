#include "sort/run_merge.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "base/progress.h"
#include "base/text_sink.h"
#include "base/worker_pool.h"
#include "sort/external_sort.h"

namespace stsketch {

namespace external_sort {

namespace {

namespace fs = std::filesystem;

// A progress line of the final merge every this many records.
constexpr long long kProgressStep = 100000;

// Read buffers of one merge share this many bytes, each between the two
// bounds: large reads for a few runs, bounded memory for many.
constexpr std::size_t kMergeBufferBudget = std::size_t{32} << 20;
constexpr std::size_t kMinRunBuffer = std::size_t{16} << 10;
constexpr std::size_t kMaxRunBuffer = std::size_t{1} << 20;

// Descriptors left to the rest of the process (standard streams, the source
// or target, a run being written, whatever the caller holds) when the merge
// width follows the open-file limit.
constexpr int kReservedFiles = 64;

// The disk a merge gives back as it reads, in whole pages of this size.
constexpr long long kGiveBackUnit = 4096;

// Frees the disk under [from, to) of the file at `fd`, which keeps its size
// (the bytes read as zeros); false when the file system cannot.
bool give_back(int fd, long long from, long long to) {
#ifdef FALLOC_FL_PUNCH_HOLE
  int status;
  do {
    status = ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                         static_cast<off_t>(to - from));
  } while (status != 0 && errno == EINTR);
  return status == 0;
#else
  (void)fd, (void)from, (void)to;
  return false;
#endif
}

// Whether the file system of `fd` has less free space than twice `bytes`
// (the output's, and as much again for whatever else writes there): then a
// merge gives its inputs' disk back as it reads them. Giving back costs time
// (on ext4 every freed stretch is a journalled change, and a discard where
// the file system discards), so a merge with room to spare leaves the runs
// whole until it closes them.
bool disk_is_short(int fd, long long bytes) {
  struct statvfs fs {};
  if (::fstatvfs(fd, &fs) != 0) return true;
  const long double free_bytes =
      static_cast<long double>(fs.f_bavail) * static_cast<long double>(fs.f_frsize);
  return free_bytes < 2.0L * static_cast<long double>(bytes);
}

// Reads the records of one stretch of a run file, [begin, end), through a
// buffer of its own with pread (threads share the file's descriptor),
// handing out each line's bytes with it. A run file is written by the sort
// itself, so a line that does not fit, a last line without its line break,
// a stretch that ends early or a line that is not a record means the file
// was damaged meanwhile. With `release`, the stretch's disk is given back
// as it is read (the whole pages behind what the buffer holds): a merge
// reads each stretch once, and its input and output then take the disk of
// one of them, not of both.
class RunReader {
 public:
  enum class Status { kRecord, kEnd, kBroken };

  // The buffer holds `buffer_size` bytes, or the whole stretch when that is
  // smaller.
  RunReader(int fd, long long begin, long long end, std::size_t buffer_size, bool release = false)
      : fd_(fd),
        at_(begin),
        end_(end),
        capacity_(static_cast<std::size_t>(
            std::min<long long>(static_cast<long long>(buffer_size), std::max(1LL, end - begin)))),
        buffer_(new char[capacity_]),
        released_(begin),
        release_(release) {}

  // Reads the next record's key; its line, '\n' included, is [*line, *line +
  // *size) until the next call.
  Status next(int* timestamp, int* region, const char** line, std::size_t* size) {
    for (;;) {
      const char* begin = buffer_.get() + start_;
      const char* stop = static_cast<const char*>(std::memchr(begin, '\n', used_ - start_));
      if (stop != nullptr) {
        *line = begin;
        *size = static_cast<std::size_t>(stop + 1 - begin);
        start_ += *size;
        return parse_stream_key(begin, stop, timestamp, region) ? Status::kRecord : Status::kBroken;
      }
      if (at_ == end_) return start_ == used_ ? Status::kEnd : Status::kBroken;
      if (!refill()) return Status::kBroken;
    }
  }

 private:
  // Keeps the unread bytes and reads on behind them; false when the buffer
  // is full without a line break or the file ends before `end_`.
  bool refill() {
    std::memmove(buffer_.get(), buffer_.get() + start_, used_ - start_);
    used_ -= start_;
    start_ = 0;
    const std::size_t room = capacity_ - used_;
    if (room == 0) return false;
    const std::size_t want =
        static_cast<std::size_t>(std::min<long long>(static_cast<long long>(room), end_ - at_));
    ssize_t got;
    do {
      got = ::pread(fd_, buffer_.get() + used_, want, static_cast<off_t>(at_));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    used_ += static_cast<std::size_t>(got);
    at_ += got;
    // Every byte before at_ is in the buffer or behind it: none is read
    // again. A stretch shares its first and last page with its neighbours,
    // which only their own readers give back.
    const long long upto = at_ / kGiveBackUnit * kGiveBackUnit;
    if (release_ && upto - released_ >= kGiveBackUnit) {
      const long long from = (released_ + kGiveBackUnit - 1) / kGiveBackUnit * kGiveBackUnit;
      if (upto > from) release_ = give_back(fd_, from, upto);
      released_ = upto;
    }
    return true;
  }

  int fd_;
  long long at_;   // the file offset of buffer_[used_]
  long long end_;  // the end of the stretch
  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  std::size_t start_ = 0;  // the next line's start in buffer_
  std::size_t used_ = 0;   // bytes in buffer_
  long long released_;     // the disk below this offset is given back (whole pages)
  bool release_;           // give the disk back; off when the file system cannot
};

// Picks the run with the smallest head among k runs, ties to the lowest run
// index: the choice of a scan of the heads in run order that takes a run only
// when its head comes strictly first. A tree of losers over k leaves (leaf i
// is node k + i, the parent of node j is j / 2); node 0 holds the winner.
class HeadTree {
 public:
  // keys[i]: run i's head key; exhausted[i]: run i has no head. Both stay
  // owned by the caller, who calls replay(winner()) after changing the winner's.
  HeadTree(const std::vector<std::uint64_t>* keys, const std::vector<char>* exhausted)
      : keys_(keys), exhausted_(exhausted), k_(static_cast<int>(keys->size())), node_(k_ + 1) {
    if (k_ > 0) node_[0] = play(1);
  }

  int winner() const { return node_[0]; }

  void replay(int run) {
    for (int j = (run + k_) / 2; j >= 1; j /= 2) {
      if (first(node_[j], run)) std::swap(node_[j], run);
    }
    node_[0] = run;
  }

 private:
  bool first(int a, int b) const {
    if ((*exhausted_)[a]) return false;
    if ((*exhausted_)[b]) return true;
    const std::uint64_t ka = (*keys_)[a];
    const std::uint64_t kb = (*keys_)[b];
    return ka < kb || (ka == kb && a < b);
  }

  // Fills the losers below node j and returns the winner there.
  int play(int j) {
    if (j >= k_) return j - k_;
    const int left = play(2 * j);
    const int right = play(2 * j + 1);
    if (first(left, right)) {
      node_[j] = right;
      return left;
    }
    node_[j] = left;
    return right;
  }

  const std::vector<std::uint64_t>* keys_;
  const std::vector<char>* exhausted_;
  int k_;
  std::vector<int> node_;
};

// A merge splits into parts of at least this many records (so that a small
// merge stays one part), and on several threads into a few parts a thread,
// so that a thread held up by other work leaves its share to the others.
constexpr long long kMinPartRecords = 4 * kSampleStride;
constexpr int kPartsPerThread = 4;

// The output's blocks are allocated this far ahead of a part's writes: few
// calls, and little disk taken before it is written.
constexpr long long kAllocateAhead = 16LL << 20;

// Threads that close the inputs as the parts are done with them. Closing a
// run file frees its blocks, and where the file system discards freed blocks
// on the device each close waits for it: threads of their own wait, while
// the merge goes on.
constexpr int kClosingThreads = 4;

// The write buffer of one part.
constexpr std::size_t kWriteBuffer = std::size_t{1} << 20;

// Where a run is cut: the first record at or after the cut and the byte
// offset of its line.
struct Cut {
  long long record = 0;
  long long offset = 0;
};

// One range of keys of a merge: per input the stretch [begin, end) of its
// file, where it goes in the output, and what became of it.
struct Part {
  std::vector<Cut> begin;
  std::vector<Cut> end;
  long long first_record = 0;  // in the output
  long long out_offset = 0;
  long long out_bytes = 0;
  long long merged = 0;            // records written
  bool broken = false;             // an input could not be read back
  int write_errno = 0;             // of the write that failed, or 0
  std::vector<RunSample> samples;  // of the output, within this part
};

// The first record of `run` (read at `fd`) whose key is not below `key`.
// False when the run cannot be read back.
bool find_cut(int fd, const RunInfo& run, std::uint64_t key, Cut* cut) {
  const auto after = std::partition_point(run.samples.begin(), run.samples.end(),
                                          [&](const RunSample& s) { return s.key < key; });
  if (after == run.samples.begin()) {
    *cut = Cut{};
    return true;
  }
  const RunSample& from = *(after - 1);
  const Cut stop =
      after == run.samples.end() ? Cut{run.records, run.bytes} : Cut{after->record, after->offset};
  RunReader reader(fd, from.offset, stop.offset, kMinRunBuffer);
  Cut at{from.record, from.offset};
  StreamRecord r{};
  const char* line;
  std::size_t size;
  for (;;) {
    switch (reader.next(&r.timestamp, &r.region, &line, &size)) {
      case RunReader::Status::kRecord:
        if (stream_sort_key(r) >= key) {
          *cut = at;
          return true;
        }
        ++at.record;
        at.offset += static_cast<long long>(size);
        break;
      case RunReader::Status::kEnd:
        *cut = stop;
        return at.record == stop.record;
      case RunReader::Status::kBroken:
        return false;
    }
  }
}

// Writes [data, data + size) at `offset` of `fd`; the errno of a failure, or 0.
int write_at(int fd, const char* data, std::size_t size, long long offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return 0;
}

// Allocates the blocks of [offset, offset + bytes) of the output at `fd`
// before the merge writes them. Written without its blocks, a file has them
// reserved write by write, and on ext4 a file that still waits for its
// blocks is written out at once by the process that closes it after a
// truncation or renames it over another: with the blocks in place none of
// that falls on the sort, and the parts' writes go through side by side.
// Returns the errno of a refusal that the writes would meet as well (no
// space, a file too large, an I/O error), otherwise 0 (also when the file
// system allocates nothing ahead).
int allocate_output(int fd, long long offset, long long bytes) {
  if (bytes <= 0) return 0;
  int status;
  do {
    status = ::fallocate(fd, 0, static_cast<off_t>(offset), static_cast<off_t>(bytes));
  } while (status != 0 && errno == EINTR);
  if (status == 0) return 0;
  const int reason = errno;
  return reason == ENOSPC || reason == EDQUOT || reason == EFBIG || reason == EIO ? reason : 0;
}

// Merges one part of the inputs (open at `fds`) into the output at `out_fd`.
// Only the inputs with records in the part's range take part, in run order,
// each read through a buffer of at most `budget` / their count bytes.
void merge_part(const std::vector<int>& fds, std::size_t budget, bool give_back, int out_fd,
                Part* part) {
  std::vector<std::size_t> inputs;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (part->end[i].record > part->begin[i].record) inputs.push_back(i);
  }
  const std::size_t k = inputs.size();
  if (k == 0) return;
  const std::size_t buffer_size = std::clamp(budget / k, kMinRunBuffer / 4, kMaxRunBuffer);
  std::vector<std::unique_ptr<RunReader>> readers;
  readers.reserve(k);
  for (const std::size_t i : inputs) {
    readers.push_back(std::make_unique<RunReader>(fds[i], part->begin[i].offset,
                                                  part->end[i].offset, buffer_size, give_back));
  }
  std::vector<std::uint64_t> keys(k);
  std::vector<char> exhausted(k, 0);
  std::vector<const char*> lines(k);
  std::vector<std::size_t> sizes(k);
  StreamRecord record{};
  // Reads input i's next head, or marks the input exhausted at its end.
  auto advance = [&](std::size_t i) {
    switch (readers[i]->next(&record.timestamp, &record.region, &lines[i], &sizes[i])) {
      case RunReader::Status::kRecord:
        keys[i] = stream_sort_key(record);
        return true;
      case RunReader::Status::kEnd:
        exhausted[i] = 1;
        return true;
      case RunReader::Status::kBroken:
        break;
    }
    part->broken = true;
    return false;
  };
  for (std::size_t i = 0; i < k; ++i) {
    if (!advance(i)) return;
  }
  const std::unique_ptr<char[]> buffer(new char[kWriteBuffer + kMaxStreamLine]);
  std::size_t used = 0;
  long long written = part->out_offset;
  long long allocated = part->out_offset;  // the blocks below are allocated
  const long long end = part->out_offset + part->out_bytes;
  auto flush = [&] {
    if (written + static_cast<long long>(used) > allocated) {
      const long long upto = std::min(end, allocated + kAllocateAhead);
      part->write_errno = allocate_output(out_fd, allocated, upto - allocated);
      if (part->write_errno != 0) return false;
      allocated = upto;
    }
    part->write_errno = write_at(out_fd, buffer.get(), used, written);
    written += static_cast<long long>(used);
    used = 0;
    return part->write_errno == 0;
  };
  HeadTree tree(&keys, &exhausted);
  for (;;) {
    const std::size_t i = static_cast<std::size_t>(tree.winner());
    if (exhausted[i]) break;
    if ((part->first_record + part->merged) % kSampleStride == 0) {
      part->samples.push_back(
          {keys[i], part->first_record + part->merged, written + static_cast<long long>(used)});
    }
    std::memcpy(buffer.get() + used, lines[i], sizes[i]);
    used += sizes[i];
    if (used >= kWriteBuffer && !flush()) return;
    ++part->merged;
    if (!advance(i)) return;
    tree.replay(static_cast<int>(i));
  }
  flush();
}

// Closes the descriptors it holds (-1: none).
struct Descriptors {
  std::vector<int> fds;
  ~Descriptors() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
};

}  // namespace

RunInfo merge_runs(RunDirectory* dir, const std::vector<RunInfo>& inputs, int out_fd, int threads,
                   MergeProgress* progress, int* write_errno, long long out_offset,
                   MergeDisk disk) {
  *write_errno = 0;
  RunInfo result;
  const std::size_t k = inputs.size();
  if (k == 0) return result;
  Descriptors open;
  for (const RunInfo& run : inputs) {
    // Open for writing as well: the disk is given back through the descriptor.
    const int fd = ::open(dir->run_path(run.number).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) dir->fail(kCannotOpenRun);
    open.fds.push_back(fd);
  }
  // The inputs leave the directory now; their space is freed as their
  // descriptors close, on every thread at the end.
  for (const RunInfo& run : inputs) {
    std::error_code ec;
    fs::remove(dir->run_path(run.number), ec);
  }
  long long total = 0;
  for (const RunInfo& run : inputs) total += run.records;

  // The cut keys: quantiles of the runs' samples, rising strictly.
  const long long most = std::max(1LL, total / kMinPartRecords);
  const int wanted =
      static_cast<int>(std::min<long long>(threads > 1 ? kPartsPerThread * threads : 1, most));
  std::vector<std::uint64_t> cuts;
  if (wanted > 1) {
    std::vector<std::uint64_t> sampled;
    for (const RunInfo& run : inputs) {
      for (const RunSample& s : run.samples) sampled.push_back(s.key);
    }
    std::sort(sampled.begin(), sampled.end());
    for (int j = 1; j < wanted && !sampled.empty(); ++j) {
      const std::uint64_t key =
          sampled[sampled.size() * static_cast<std::size_t>(j) / static_cast<std::size_t>(wanted)];
      if (cuts.empty() || key > cuts.back()) cuts.push_back(key);
    }
  }
  const std::size_t parts = cuts.size() + 1;
  WorkerPool pool(std::max(0, threads - 1));
  // where[c * k + i]: run i cut at cuts[c], found on the threads in turn.
  std::vector<Cut> where(cuts.size() * k);
  std::vector<char> found(k, 1);
  {
    std::atomic<std::size_t> next{0};
    auto find = [&] {
      for (std::size_t i = next++; i < k; i = next++) {
        for (std::size_t c = 0; c < cuts.size() && found[i]; ++c) {
          found[i] = find_cut(open.fds[i], inputs[i], cuts[c], &where[c * k + i]) ? 1 : 0;
        }
      }
    };
    TaskGroup helpers;
    for (int t = 0; t < pool.workers() && !cuts.empty(); ++t) helpers.add(pool.submit(find));
    find();
    helpers.get();
  }
  if (std::find(found.begin(), found.end(), 0) != found.end()) dir->fail(kCannotOpenRun);

  std::vector<Part> plan(parts);
  long long record = 0;
  long long offset = 0;
  for (std::size_t p = 0; p < parts; ++p) {
    Part& part = plan[p];
    part.first_record = record;
    part.out_offset = out_offset + offset;
    for (std::size_t i = 0; i < k; ++i) {
      part.begin.push_back(p == 0 ? Cut{} : where[(p - 1) * k + i]);
      part.end.push_back(p + 1 == parts ? Cut{inputs[i].records, inputs[i].bytes}
                                        : where[p * k + i]);
      record += part.end[i].record - part.begin[i].record;
      offset += part.end[i].offset - part.begin[i].offset;
    }
    part.out_bytes = out_offset + offset - part.out_offset;
  }
  // The read buffers of the parts merged at once share the budget.
  const std::size_t budget =
      kMergeBufferBudget /
      std::min<std::size_t>(parts, static_cast<std::size_t>(std::max(1, threads)));
  // users[i]: the parts that still read input i. The last one to end hands
  // it to `closing`, so that its space is freed while the others merge on.
  std::vector<std::atomic<int>> users(k);
  for (const Part& part : plan) {
    for (std::size_t i = 0; i < k; ++i) {
      if (part.end[i].record > part.begin[i].record) ++users[i];
    }
  }
  const bool give_back = disk == MergeDisk::kGiveBack || disk_is_short(out_fd, offset);
  {
    WorkerPool closing(kClosingThreads);
    // Every thread takes the next part until none is left.
    std::atomic<std::size_t> next{0};
    auto merge = [&] {
      for (std::size_t p = next++; p < parts; p = next++) {
        Part* part = &plan[p];
        merge_part(open.fds, budget, give_back, out_fd, part);
        for (std::size_t i = 0; i < k; ++i) {
          if (part->end[i].record > part->begin[i].record && --users[i] == 0) {
            const int fd = open.fds[i];
            open.fds[i] = -1;
            closing.submit([fd] { ::close(fd); });
          }
        }
      }
    };
    TaskGroup running;
    for (int t = 0; t < pool.workers() && static_cast<std::size_t>(t) + 1 < parts; ++t) {
      running.add(pool.submit(merge));
    }
    merge();
    running.get();
  }

  // The parts in order: their progress lines, the first failure, the output.
  for (const Part& part : plan) {
    if (progress != nullptr) {
      const long long to = part.first_record + part.merged;
      for (long long m = (progress->merged / kProgressStep + 1) * kProgressStep; m <= to;
           m += kProgressStep) {
        report_progress(m, progress->total);
        sayf("merged %lld records (%.3f)\n", m,
             static_cast<double>(m) / static_cast<double>(progress->total) * 100.0);
      }
      progress->merged = to;
    }
    if (part.broken) dir->fail(kCannotOpenRun);
    if (*write_errno == 0) *write_errno = part.write_errno;
    result.samples.insert(result.samples.end(), part.samples.begin(), part.samples.end());
  }
  result.records = record;
  result.bytes = offset;
  return result;
}

std::vector<RunInfo> merge_down_to(RunDirectory* dir, std::vector<RunInfo> runs, int width,
                                   int threads, int* run_count, MergeDisk disk) {
  while (static_cast<int>(runs.size()) > width) {
    std::vector<RunInfo> merged;
    for (std::size_t first = 0; first < runs.size(); first += static_cast<std::size_t>(width)) {
      const std::size_t last = std::min(runs.size(), first + static_cast<std::size_t>(width));
      if (last - first == 1) {
        merged.push_back(std::move(runs[first]));
        continue;
      }
      const std::vector<RunInfo> group(runs.begin() + static_cast<long>(first),
                                       runs.begin() + static_cast<long>(last));
      const int number = ++*run_count;
      OwnedDescriptor fd(
          ::open(dir->run_path(number).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
      if (fd.get() < 0) dir->fail(kCannotCreateRun, dir->run_path(number));
      int failure = 0;
      RunInfo out = merge_runs(dir, group, fd.get(), threads, nullptr, &failure, 0, disk);
      if (fd.close() != 0 || failure != 0) dir->fail(kCannotCreateRun, dir->run_path(number));
      out.number = number;
      merged.push_back(std::move(out));
    }
    runs = std::move(merged);
  }
  return runs;
}

int merge_width_for(int runs) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
  const auto wanted = static_cast<rlim_t>(runs) + kReservedFiles;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted &&
      limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = std::min(limit.rlim_max, wanted);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  const rlim_t cap = std::min<rlim_t>(limit.rlim_cur, INT_MAX);
  return cap > static_cast<rlim_t>(kReservedFiles) + 2 ? static_cast<int>(cap) - kReservedFiles : 2;
}

}  // namespace external_sort

}  // namespace stsketch
