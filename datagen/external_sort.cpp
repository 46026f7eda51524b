#include "datagen/external_sort.h"

#include <sys/resource.h>

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "base/atomic_output.h"
#include "base/report.h"
#include "base/text_scan.h"

namespace stsketch {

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

// Bytes read from the source at a time.
constexpr std::size_t kReadChunk = std::size_t{1} << 20;

// Below this many records a comparison sort is cheaper than the radix passes.
constexpr std::size_t kRadixThreshold = 2048;

// Names tried for the run directory, "stsketch-sort-1" onwards.
constexpr int kDirectoryAttempts = 10000;

const char kCannotCreateRun[] = "sorry i could not create the intermediate file\n";
const char kCannotOpenRun[] = "sorry i could not open the intermediate file...\n";
const char kCannotCreateTarget[] = "sorry i could not create the target file\n";

// The sort key as one unsigned number: (timestamp, region) with the sign bits
// flipped, so that unsigned order is the order of compare_stream_records.
std::uint64_t sort_key(const StreamRecord& r) {
  const std::uint32_t t = static_cast<std::uint32_t>(r.timestamp) ^ 0x80000000u;
  const std::uint32_t g = static_cast<std::uint32_t>(r.region) ^ 0x80000000u;
  return std::uint64_t{t} << 32 | g;
}

// Sorts records[0 .. n-1] stably by sort_key: a least-significant-digit radix
// sort over 16-bit digits that skips the digits all records share. `scratch`
// is resized to n and used as the second buffer.
void sort_run(std::vector<StreamRecord>* records, std::vector<StreamRecord>* scratch) {
  const std::size_t n = records->size();
  if (n < kRadixThreshold) {
    std::stable_sort(records->begin(), records->end(),
                     [](const StreamRecord& a, const StreamRecord& b) {
                       return compare_stream_records(a, b) < 0;
                     });
    return;
  }
  constexpr int kDigits = 4;
  constexpr std::size_t kBuckets = 1 << 16;
  std::vector<std::size_t> counts(kDigits * kBuckets, 0);
  for (const StreamRecord& r : *records) {
    const std::uint64_t key = sort_key(r);
    for (int d = 0; d < kDigits; ++d) ++counts[d * kBuckets + ((key >> (16 * d)) & 0xffff)];
  }
  scratch->resize(n);
  StreamRecord* from = records->data();
  StreamRecord* to = scratch->data();
  for (int d = 0; d < kDigits; ++d) {
    std::size_t* count = counts.data() + d * kBuckets;
    const std::uint64_t first_digit = (sort_key(from[0]) >> (16 * d)) & 0xffff;
    if (count[first_digit] == n) continue;  // every record has this digit
    std::size_t offset = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) {
      const std::size_t c = count[b];
      count[b] = offset;
      offset += c;
    }
    for (std::size_t i = 0; i < n; ++i) {
      to[count[(sort_key(from[i]) >> (16 * d)) & 0xffff]++] = from[i];
    }
    std::swap(from, to);
  }
  if (from != records->data()) std::copy(from, from + n, records->data());
}

// The private directory of one sort's run files. Created on first use,
// removed with its contents by remove() and by the destructor.
class RunDirectory {
 public:
  RunDirectory() = default;
  ~RunDirectory() { remove(); }
  RunDirectory(const RunDirectory&) = delete;
  RunDirectory& operator=(const RunDirectory&) = delete;

  // Creates the directory unless it exists; false when that fails.
  bool create() {
    if (!dir_.empty()) return true;
    for (int n = 1; n <= kDirectoryAttempts; ++n) {
      const fs::path candidate = "stsketch-sort-" + std::to_string(n);
      std::error_code ec;
      if (fs::create_directory(candidate, ec)) {
        fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
        dir_ = candidate;
        return true;
      }
      if (ec) return false;  // not a name clash: the working directory refuses
    }
    return false;
  }

  // The path of run file `number`. REQUIRES: create() succeeded.
  std::string run_path(int number) const { return (dir_ / std::to_string(number)).string(); }

  void remove() {
    if (dir_.empty()) return;
    std::error_code ec;
    fs::remove_all(dir_, ec);
    dir_.clear();
  }

  // Removes the run files and gives up through bail_out.
  [[noreturn]] void fail(const char* message) {
    remove();
    bail_out(message);
  }

 private:
  fs::path dir_;
};

// Cuts the source into byte ranges of whole lines, each holding run_size
// lines that are not blank (the last range fewer), so that the ranges can be
// parsed apart from each other. Owns its FILE.
class SourceSplitter {
 public:
  explicit SourceSplitter(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {}
  ~SourceSplitter() { close(); }
  SourceSplitter(const SourceSplitter&) = delete;
  SourceSplitter& operator=(const SourceSplitter&) = delete;

  bool is_open() const { return file_ != nullptr; }
  void close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }

  // True when a read error (not the end of the file) stopped the splitter.
  bool failed() const { return failed_; }

  // Replaces *bytes with the next range; *first_line is the 1-based number of
  // its first line, *lines_with_data the number of its lines that are not
  // blank. False when no line with data is left.
  bool next(std::size_t run_size, std::vector<char>* bytes, long* first_line,
            std::size_t* lines_with_data) {
    bytes->assign(carry_.begin(), carry_.end());
    carry_.clear();
    std::size_t scanned = 0;
    std::size_t count = 0;
    long lines = 0;
    for (;;) {
      while (count < run_size && scanned < bytes->size()) {
        const char* data = bytes->data();
        const void* newline = std::memchr(data + scanned, '\n', bytes->size() - scanned);
        if (newline == nullptr) break;
        const char* stop = static_cast<const char*>(newline);
        if (text_scan::skip_blanks(data + scanned, stop) != stop) ++count;
        ++lines;
        scanned = stop + 1 - data;
      }
      if (count == run_size) {
        carry_.assign(bytes->begin() + scanned, bytes->end());
        bytes->resize(scanned);
        break;
      }
      if (at_eof_) {
        if (scanned < bytes->size()) {  // a last line without its line break
          const char* data = bytes->data();
          if (text_scan::skip_blanks(data + scanned, data + bytes->size()) !=
              data + bytes->size()) {
            ++count;
          }
          ++lines;
        }
        break;
      }
      const std::size_t used = bytes->size();
      bytes->resize(used + kReadChunk);
      const std::size_t got = std::fread(bytes->data() + used, 1, kReadChunk, file_);
      bytes->resize(used + got);
      if (got == 0) {
        at_eof_ = true;
        failed_ = std::ferror(file_) != 0;
      }
    }
    *first_line = next_line_;
    next_line_ += lines;
    *lines_with_data = count;
    return count > 0;
  }

 private:
  std::FILE* file_;
  std::vector<char> carry_;  // the bytes read beyond the last range handed out
  long next_line_ = 1;
  bool at_eof_ = false;
  bool failed_ = false;
};

// What became of one run.
enum class RunOutcome { kWritten, kMalformed, kCannotCreate, kCannotWrite };

// One run in formation: its source lines, their records, the radix sort's
// second buffer, and where it goes.
struct RunJob {
  std::vector<char> bytes;
  long first_line = 0;
  std::vector<StreamRecord> records;
  std::vector<StreamRecord> scratch;
  int number = 0;
  std::string path;
  RunOutcome outcome = RunOutcome::kWritten;
  long bad_line = 0;  // with kMalformed: the source line that is not a record
};

void parse_sort_and_write(RunJob* job) {
  job->records.clear();
  const long bad =
      parse_stream_lines(job->bytes.data(), job->bytes.data() + job->bytes.size(), &job->records);
  if (bad >= 0) {
    job->outcome = RunOutcome::kMalformed;
    job->bad_line = job->first_line + bad;
    return;
  }
  sort_run(&job->records, &job->scratch);
  StreamWriter writer(job->path);
  if (!writer.is_open()) {
    job->outcome = RunOutcome::kCannotCreate;
    return;
  }
  for (const StreamRecord& r : job->records) writer.write(r);
  job->outcome = writer.close() ? RunOutcome::kWritten : RunOutcome::kCannotWrite;
}

// Parses, sorts and writes the runs in order of arrival, on up to `threads`
// threads beside the reading one, and reports each run on standard output in
// run order, so that the output is the same for every thread count.
class RunFormer {
 public:
  RunFormer(RunDirectory* dir, const std::string& source, int threads)
      : dir_(dir), source_(source), threads_(threads) {}
  RunFormer(const RunFormer&) = delete;
  RunFormer& operator=(const RunFormer&) = delete;
  ~RunFormer() { wait_all(); }

  // The job to fill with the next run's source lines.
  RunJob* job() {
    if (!current_) {
      if (!spare_.empty()) {
        current_ = std::move(spare_.back());
        spare_.pop_back();
      } else {
        current_ = std::make_unique<RunJob>();
      }
    }
    return current_.get();
  }

  // Hands the filled job over as the next run.
  void submit() {
    assert(current_);
    if (!dir_->create()) fail(kCannotCreateRun);
    current_->number = ++runs_;
    current_->path = dir_->run_path(current_->number);
    if (threads_ <= 1) {
      parse_sort_and_write(current_.get());
      report(current_.get());
      spare_.push_back(std::move(current_));
      return;
    }
    if (static_cast<int>(pending_.size()) >= threads_) retire_oldest();
    RunJob* run = current_.get();
    pending_.push_back(
        {std::move(current_), std::async(std::launch::async, parse_sort_and_write, run)});
  }

  // Waits for every submitted run and reports it; gives up on a failed one.
  void finish() {
    while (!pending_.empty()) retire_oldest();
    spare_.clear();
    current_.reset();
  }

  // Waits for the runs in flight, removes the run files and gives up.
  [[noreturn]] void fail(const char* message) {
    wait_all();
    dir_->fail(message);
  }

  int runs() const { return runs_; }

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

  void report(const RunJob* job) {
    switch (job->outcome) {
      case RunOutcome::kMalformed:
        fail((malformed_stream_line_message(source_, job->bad_line) + "\n").c_str());
      case RunOutcome::kCannotCreate:
        fail(kCannotCreateRun);
      case RunOutcome::kCannotWrite:
        std::printf("writing intermediate file # %d...", job->number);
        fail(kCannotCreateRun);
      case RunOutcome::kWritten:
        std::printf("writing intermediate file # %d...done\n", job->number);
        break;
    }
  }

  void wait_all() {
    for (Pending& p : pending_) p.done.wait();
    pending_.clear();
  }

  RunDirectory* dir_;
  std::string source_;
  int threads_;
  int runs_ = 0;
  std::unique_ptr<RunJob> current_;
  std::vector<std::unique_ptr<RunJob>> spare_;
  std::deque<Pending> pending_;
};

// Reads the records of one run file through a buffer of a given size,
// handing out each line's bytes with it.
class RunReader {
 public:
  enum class Status { kRecord, kEnd, kBroken };

  RunReader(const std::string& path, std::size_t buffer_size)
      : file_(std::fopen(path.c_str(), "rb")), buffer_(buffer_size) {}
  ~RunReader() {
    if (file_ != nullptr) std::fclose(file_);
  }
  RunReader(const RunReader&) = delete;
  RunReader& operator=(const RunReader&) = delete;

  bool is_open() const { return file_ != nullptr; }

  // Reads the next record's key; its line, '\n' included, is [*line, *line +
  // *size) until the next call.
  Status next(int* timestamp, int* region, const char** line, std::size_t* size) {
    for (;;) {
      char* data = buffer_.data();
      const void* newline = std::memchr(data + begin_, '\n', end_ - begin_);
      if (newline != nullptr) {
        const char* stop = static_cast<const char*>(newline);
        *line = data + begin_;
        *size = stop + 1 - *line;
        begin_ += *size;
        return parse_stream_key(*line, stop, timestamp, region) ? Status::kRecord : Status::kBroken;
      }
      if (at_eof_) return begin_ == end_ ? Status::kEnd : Status::kBroken;
      std::memmove(data, data + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
      if (end_ == buffer_.size()) return Status::kBroken;  // no line ends in a full buffer
      const std::size_t got = std::fread(data + end_, 1, buffer_.size() - end_, file_);
      if (got == 0) {
        if (std::ferror(file_)) return Status::kBroken;
        at_eof_ = true;
      }
      end_ += got;
    }
  }

 private:
  std::FILE* file_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool at_eof_ = false;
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

// Counts the records of the final merge and prints its progress lines.
struct Progress {
  long long total = 0;
  long long merged = 0;
};

// Merges the run files `inputs` (in run order) into `out`; equal keys come
// from the earliest input first. With `progress`, counts the records written.
void merge_runs(RunDirectory* dir, const std::vector<int>& inputs, StreamWriter* out,
                Progress* progress) {
  const std::size_t k = inputs.size();
  if (k == 0) return;
  const std::size_t buffer_size = std::clamp(kMergeBufferBudget / k, kMinRunBuffer, kMaxRunBuffer);
  std::vector<std::unique_ptr<RunReader>> readers;
  readers.reserve(k);
  for (int number : inputs) {
    readers.push_back(std::make_unique<RunReader>(dir->run_path(number), buffer_size));
    if (!readers.back()->is_open()) dir->fail(kCannotOpenRun);
  }
  std::vector<std::uint64_t> keys(k);
  std::vector<char> exhausted(k, 0);
  std::vector<const char*> lines(k);
  std::vector<std::size_t> sizes(k);
  StreamRecord record{};
  // Reads run i's next head, or marks the run exhausted at its end.
  auto advance = [&](std::size_t i) {
    switch (readers[i]->next(&record.timestamp, &record.region, &lines[i], &sizes[i])) {
      case RunReader::Status::kRecord:
        keys[i] = sort_key(record);
        return;
      case RunReader::Status::kEnd:
        exhausted[i] = 1;
        return;
      case RunReader::Status::kBroken:
        dir->fail(kCannotOpenRun);
    }
  };
  for (std::size_t i = 0; i < k; ++i) advance(i);
  HeadTree tree(&keys, &exhausted);
  for (;;) {
    const int run = tree.winner();
    if (exhausted[run]) break;
    out->write_formatted(lines[run], sizes[run]);
    if (progress != nullptr && ++progress->merged % kProgressStep == 0) {
      std::printf(
          "merged %lld records (%.3f)\n", progress->merged,
          static_cast<double>(progress->merged) / static_cast<double>(progress->total) * 100.0);
    }
    advance(run);
    tree.replay(run);
  }
}

// The most runs one merge may read at once: the open-file limit less the
// reserve, at least 2. A limit too low for `runs` is first raised as far as
// the hard limit allows.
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

}  // namespace

// Compares the fields instead of subtracting them, which would overflow for timestamps such as
// INT_MIN and INT_MAX.
int compare_stream_records(const StreamRecord& a, const StreamRecord& b) {
  if (a.timestamp < b.timestamp) return -1;
  if (a.timestamp > b.timestamp) return 1;
  if (a.region < b.region) return -1;
  return 1;
}

void sort_stream_records(std::vector<StreamRecord>* records, std::vector<StreamRecord>* scratch) {
  sort_run(records, scratch);
}

void sort_stream(const std::string& source, const std::string& target, int run_size,
                 const SortStreamOptions& options) {
  assert(run_size >= 1);
  SourceSplitter splitter(source);
  if (!splitter.is_open()) bail_out("sorry i could not open the source file\n");
  // Later jobs cannot tell a cut-off sorted stream from a whole one: it
  // appears under its name only once complete.
  AtomicOutput target_file(target, {source});
  require_open(target_file, kCannotCreateTarget);
  StreamWriter out(target_file.path());
  if (!out.is_open()) bail_out(kCannotCreateTarget);
  std::fputs("reading the source file...\n", stdout);

  RunDirectory dir;
  const int threads = options.threads > 0
                          ? options.threads
                          : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  Progress progress;
  int run_count;
  {
    RunFormer former(&dir, source, threads);
    std::size_t lines_with_data;
    for (;;) {
      RunJob* job = former.job();
      if (!splitter.next(run_size, &job->bytes, &job->first_line, &lines_with_data)) break;
      progress.total += static_cast<long long>(lines_with_data);
      former.submit();
    }
    former.finish();
    if (splitter.failed()) dir.fail((source + ": read error\n").c_str());
    run_count = former.runs();
  }
  splitter.close();
  std::printf("read totally %lld records\n", progress.total);
  std::fputs("starting the merging phase\n", stdout);

  const int width =
      options.merge_width > 0 ? std::max(2, options.merge_width) : merge_width_for(run_count);
  std::vector<int> runs;
  for (int i = 1; i <= run_count; ++i) runs.push_back(i);
  while (static_cast<int>(runs.size()) > width) {
    std::vector<int> merged;
    for (std::size_t first = 0; first < runs.size(); first += width) {
      const std::size_t last = std::min(runs.size(), first + width);
      if (last - first == 1) {
        merged.push_back(runs[first]);
        continue;
      }
      const std::vector<int> group(runs.begin() + first, runs.begin() + last);
      const int number = ++run_count;
      {
        StreamWriter run(dir.run_path(number));
        if (!run.is_open()) dir.fail(kCannotCreateRun);
        merge_runs(&dir, group, &run, nullptr);
        if (!run.close()) dir.fail(kCannotCreateRun);
      }
      for (int n : group) {
        std::error_code ec;
        fs::remove(dir.run_path(n), ec);
      }
      merged.push_back(number);
    }
    runs = std::move(merged);
  }
  merge_runs(&dir, runs, &out, &progress);
  dir.remove();
  if (!out.close()) fail_writing(out.path(), out.error_number());
  commit_or_bail_out(target_file, kCannotCreateTarget);
}

}  // namespace stsketch
