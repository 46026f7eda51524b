#include "sort/run_formation.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include "base/text_sink.h"
#include "base/worker_pool.h"
#include "formats/stream_file.h"
#include "sort/external_sort.h"

namespace stsketch {

namespace {

// Below this many records a comparison sort is cheaper than the radix passes.
constexpr std::size_t kRadixThreshold = 2048;

// Records whose keys span at most this many (timestamp, region) pairs beyond
// their count are sorted in one counting pass (a run of the stream holds a
// timestamp or two and the regions), others by the radix passes.
constexpr std::uint64_t kCountingSlack = std::uint64_t{1} << 16;

// Sorts *records stably by the place of their key among the pairs that the
// keys' ranges span, by counting; false (nothing done) when they span too
// many.
bool counting_sort(std::vector<StreamRecord>* records, std::vector<StreamRecord>* scratch) {
  const std::size_t n = records->size();
  int t_low = (*records)[0].timestamp, t_high = t_low;
  int r_low = (*records)[0].region, r_high = r_low;
  for (const StreamRecord& r : *records) {
    t_low = std::min(t_low, r.timestamp);
    t_high = std::max(t_high, r.timestamp);
    r_low = std::min(r_low, r.region);
    r_high = std::max(r_high, r.region);
  }
  const std::uint64_t limit = n + kCountingSlack;
  const std::uint64_t times = static_cast<std::uint64_t>(std::int64_t{t_high} - t_low) + 1;
  const std::uint64_t regions = static_cast<std::uint64_t>(std::int64_t{r_high} - r_low) + 1;
  if (times > limit || regions > limit || times * regions > limit) return false;
  // The place of (t, r): (t - t_low) * regions + (r - r_low), in key order.
  auto place = [&](const StreamRecord& r) {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(std::int64_t{r.timestamp} - t_low) *
                                        regions +
                                    static_cast<std::uint64_t>(std::int64_t{r.region} - r_low));
  };
  std::vector<std::size_t> starts(static_cast<std::size_t>(times * regions) + 1, 0);
  for (const StreamRecord& r : *records) ++starts[place(r) + 1];
  for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
  scratch->resize(n);
  for (const StreamRecord& r : *records) (*scratch)[starts[place(r)]++] = r;
  std::copy(scratch->begin(), scratch->begin() + static_cast<long>(n), records->begin());
  return true;
}

}  // namespace

// A counting sort over the pairs the keys span when they span few, else a
// least-significant-digit radix sort over the 16-bit digits of
// stream_sort_key that skips the digits all records share.
void sort_stream_records(std::vector<StreamRecord>* records, std::vector<StreamRecord>* scratch) {
  const std::size_t n = records->size();
  if (n < kRadixThreshold) {
    std::stable_sort(records->begin(), records->end(),
                     [](const StreamRecord& a, const StreamRecord& b) {
                       return compare_stream_records(a, b) < 0;
                     });
    return;
  }
  if (counting_sort(records, scratch)) return;
  constexpr int kDigits = 4;
  constexpr std::size_t kBuckets = 1 << 16;
  std::vector<std::size_t> counts(kDigits * kBuckets, 0);
  for (const StreamRecord& r : *records) {
    const std::uint64_t key = stream_sort_key(r);
    for (int d = 0; d < kDigits; ++d) ++counts[d * kBuckets + ((key >> (16 * d)) & 0xffff)];
  }
  scratch->resize(n);
  StreamRecord* from = records->data();
  StreamRecord* to = scratch->data();
  for (int d = 0; d < kDigits; ++d) {
    std::size_t* count = counts.data() + d * kBuckets;
    const std::uint64_t first_digit = (stream_sort_key(from[0]) >> (16 * d)) & 0xffff;
    if (count[first_digit] == n) continue;  // every record has this digit
    std::size_t offset = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) {
      const std::size_t c = count[b];
      count[b] = offset;
      offset += c;
    }
    for (std::size_t i = 0; i < n; ++i) {
      to[count[(stream_sort_key(from[i]) >> (16 * d)) & 0xffff]++] = from[i];
    }
    std::swap(from, to);
  }
  if (from != records->data()) std::copy(from, from + n, records->data());
}

namespace external_sort {

namespace {

// The source is read in blocks of about this many bytes, each parsed by one
// thread: large enough that a block's thread start is cheap beside its work.
constexpr std::size_t kBlockBytes = std::size_t{4} << 20;

// A run's lines are formatted into a buffer of about this many bytes and
// written when it fills.
constexpr std::size_t kRunTextBytes = std::size_t{1} << 20;

// One block of the source: whole lines (the last block's last line may lack
// its line break), then its records, its line count and the index of its
// first line that is not a record (-1: none).
struct ParseJob {
  std::vector<char> bytes;  // capacity; the block is bytes[0, used)
  std::size_t used = 0;
  std::vector<StreamRecord> records;
  long lines = 0;
  long bad = -1;
};

void parse_block(ParseJob* job) {
  job->records.clear();
  const char* begin = job->bytes.data();
  const char* end = begin + job->used;
  // The line count matters only when every line is a record or blank: a
  // block with a line that is neither ends the sort.
  job->bad = parse_stream_lines(begin, end, &job->records, &job->lines);
}

// What became of one run.
enum class RunOutcome { kWritten, kCannotCreate, kCannotWrite };

// One run in formation: its records, the radix sort's second buffer, its
// text, its description and where it goes.
struct RunJob {
  std::vector<StreamRecord> records;
  std::vector<StreamRecord> scratch;
  std::vector<char> text;
  RunInfo info;
  std::string path;
  RunOutcome outcome = RunOutcome::kWritten;
};

// Writes [data, data + size) to `fd`; false when a write fails.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void sort_and_write(RunJob* job) {
  sort_stream_records(&job->records, &job->scratch);
  RunInfo& info = job->info;
  info.records = static_cast<long long>(job->records.size());
  info.samples.clear();
  // The lines go straight from the run's own buffer to the file.
  OwnedDescriptor fd(::open(job->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) {
    job->outcome = RunOutcome::kCannotCreate;
    return;
  }
  job->text.resize(kRunTextBytes + kMaxStreamLine);
  char* const text = job->text.data();
  char* out = text;
  long long offset = 0;
  bool written = true;
  for (std::size_t i = 0; i < job->records.size() && written; ++i) {
    const StreamRecord& r = job->records[i];
    char* const end = format_stream_line(out, r);
    if (i % kSampleStride == 0) {
      info.samples.push_back({stream_sort_key(r), static_cast<long long>(i), offset});
    }
    offset += end - out;
    out = end;
    if (static_cast<std::size_t>(out - text) >= kRunTextBytes) {
      written = write_all(fd.get(), text, static_cast<std::size_t>(out - text));
      out = text;
    }
  }
  written = written && write_all(fd.get(), text, static_cast<std::size_t>(out - text));
  info.bytes = offset;
  job->outcome = fd.close() == 0 && written ? RunOutcome::kWritten : RunOutcome::kCannotWrite;
}

// Sorts and writes the runs in order of arrival, on up to `threads` threads
// beside the reading one, and reports each run on standard output in run
// order, so that the output is the same for every thread count.
class RunFormer {
 public:
  RunFormer(RunDirectory* dir, int threads, WorkerPool* pool)
      : dir_(dir), threads_(threads), pool_(pool) {}
  RunFormer(const RunFormer&) = delete;
  RunFormer& operator=(const RunFormer&) = delete;
  ~RunFormer() { wait_all(); }

  // The job to fill with the next run's records (empty at first).
  RunJob* job() {
    if (!current_) {
      if (!spare_.empty()) {
        current_ = std::move(spare_.back());
        spare_.pop_back();
      } else {
        current_ = std::make_unique<RunJob>();
      }
      current_->records.clear();
    }
    return current_.get();
  }

  // Hands the filled job over as the next run.
  void submit() {
    assert(current_);
    if (!dir_->create()) fail(kCannotCreateRun);
    current_->info.number = ++runs_;
    current_->path = dir_->run_path(current_->info.number);
    if (threads_ <= 1) {
      sort_and_write(current_.get());
      report(current_.get());
      spare_.push_back(std::move(current_));
      return;
    }
    if (static_cast<int>(pending_.size()) >= threads_) retire_oldest();
    RunJob* run = current_.get();
    pending_.push_back({std::move(current_), pool_->submit([run] { sort_and_write(run); })});
  }

  // Waits for every submitted run and reports it; gives up on a failed one.
  void finish() {
    while (!pending_.empty()) retire_oldest();
    spare_.clear();
    current_.reset();
  }

  // Waits for the runs in flight, removes the run files and gives up.
  [[noreturn]] void fail(const char* message, const std::string& path = "") {
    wait_all();
    dir_->fail(message, path);
  }

  std::vector<RunInfo>& runs() { return done_; }

 private:
  struct Pending {
    std::unique_ptr<RunJob> job;
    std::future<void> done;
  };

  void retire_oldest() {
    Pending oldest = std::move(pending_.front());
    pending_.pop_front();
    oldest.done.get();
    report(oldest.job.get());
    spare_.push_back(std::move(oldest.job));
  }

  void report(RunJob* job) {
    switch (job->outcome) {
      case RunOutcome::kCannotCreate:
        fail(kCannotCreateRun, job->path);
      case RunOutcome::kCannotWrite:
        sayf("writing intermediate file # %d...", job->info.number);
        fail(kCannotCreateRun, job->path);
      case RunOutcome::kWritten:
        sayf("writing intermediate file # %d...done\n", job->info.number);
        done_.push_back(std::move(job->info));
        job->info = RunInfo();
        break;
    }
  }

  void wait_all() {
    for (Pending& p : pending_) p.done.wait();
    pending_.clear();
  }

  RunDirectory* dir_;
  int threads_;
  WorkerPool* pool_;
  int runs_ = 0;
  std::unique_ptr<RunJob> current_;
  std::vector<std::unique_ptr<RunJob>> spare_;
  std::deque<Pending> pending_;
  std::vector<RunInfo> done_;
};

// Reads up to `size` bytes at `to` from `fd`; the count read (short only at
// the end), or -1 on a read error.
long long read_fully(int fd, char* to, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, to + got, size - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(got);
}

}  // namespace

std::vector<RunInfo> form_runs(int fd, const std::string& source, int run_size, int threads,
                               RunDirectory* dir, long long* records) {
  assert(run_size >= 1 && threads >= 1);
  *records = 0;
  WorkerPool pool(threads > 1 ? threads : 0);
  RunFormer former(dir, threads, &pool);
  const std::size_t full = static_cast<std::size_t>(run_size);
  long lines_before = 0;
  // Deals a parsed block's records out to the runs in order; at a line that
  // is not a record, notes the message for the reader to give up with once
  // the runs before it are reported.
  std::string malformed;
  auto take = [&](ParseJob* block) {
    std::size_t i = 0;
    const std::size_t n = block->records.size();
    while (i < n) {
      RunJob* run = former.job();
      const std::size_t part = std::min(n - i, full - run->records.size());
      run->records.insert(run->records.end(), block->records.begin() + static_cast<long>(i),
                          block->records.begin() + static_cast<long>(i + part));
      i += part;
      if (run->records.size() == full) former.submit();
    }
    *records += static_cast<long long>(n);
    if (block->bad >= 0) {
      malformed = malformed_stream_line_message(source, lines_before + block->bad + 1) + "\n";
    }
    lines_before += block->lines;
  };

  struct Pending {
    std::unique_ptr<ParseJob> job;
    std::future<void> done;
  };
  std::deque<Pending> pending;
  std::vector<std::unique_ptr<ParseJob>> spare;
  // A failure (a run that cannot be written, a malformed line) unwinds from
  // here while blocks are still being parsed: they must end before their
  // jobs are freed.
  struct WaitForBlocks {
    std::deque<Pending>* pending;
    ~WaitForBlocks() {
      for (Pending& p : *pending) {
        if (p.done.valid()) p.done.wait();
      }
    }
  } wait_for_blocks{&pending};
  auto give_up_if_malformed = [&] {
    if (malformed.empty()) return;
    for (Pending& p : pending) p.done.wait();
    pending.clear();
    former.finish();
    former.fail(malformed.c_str());
  };
  auto retire = [&] {
    Pending oldest = std::move(pending.front());
    pending.pop_front();
    oldest.done.get();
    take(oldest.job.get());
    spare.push_back(std::move(oldest.job));
    give_up_if_malformed();
  };
  std::vector<char> carry;  // the start of a line that the last block cut
  bool failed = false;
  for (bool end = false; !end;) {
    std::unique_ptr<ParseJob> job;
    if (!spare.empty()) {
      job = std::move(spare.back());
      spare.pop_back();
    } else {
      job = std::make_unique<ParseJob>();
    }
    if (job->bytes.size() < kBlockBytes + carry.size())
      job->bytes.resize(kBlockBytes + carry.size());
    std::copy(carry.begin(), carry.end(), job->bytes.begin());
    job->used = carry.size();
    carry.clear();
    // Reads until the block holds a line break (a line longer than a block
    // makes it grow) or the source ends.
    for (;;) {
      const std::size_t room = job->bytes.size() - job->used;
      const long long got = read_fully(fd, job->bytes.data() + job->used, room);
      if (got < 0) {
        failed = true;
        end = true;
        break;
      }
      const std::size_t scanned = job->used;
      job->used += static_cast<std::size_t>(got);
      if (static_cast<std::size_t>(got) < room) {
        end = true;
        break;
      }
      const void* last = memrchr(job->bytes.data() + scanned, '\n', job->used - scanned);
      if (last == nullptr && scanned > 0) {
        last = memrchr(job->bytes.data(), '\n', scanned);
      }
      if (last != nullptr) {
        const std::size_t cut = static_cast<const char*>(last) + 1 - job->bytes.data();
        carry.assign(job->bytes.begin() + static_cast<long>(cut),
                     job->bytes.begin() + static_cast<long>(job->used));
        job->used = cut;
        break;
      }
      job->bytes.resize(2 * job->bytes.size());
    }
    if (job->used == 0) {
      spare.push_back(std::move(job));
      continue;
    }
    if (threads <= 1) {
      parse_block(job.get());
      take(job.get());
      spare.push_back(std::move(job));
      give_up_if_malformed();
      continue;
    }
    if (static_cast<int>(pending.size()) >= threads) retire();
    ParseJob* block = job.get();
    pending.push_back({std::move(job), pool.submit([block] { parse_block(block); })});
  }
  while (!pending.empty()) retire();
  if (former.job()->records.size() > 0) former.submit();
  former.finish();
  if (failed) former.fail((source + ": read error\n").c_str());
  return std::move(former.runs());
}

}  // namespace external_sort

}  // namespace stsketch
