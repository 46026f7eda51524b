#include "sort/run_formation.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include "sort/external_sort.h"
#include "formats/stream_file.h"

namespace stsketch {

namespace {

// Below this many records a comparison sort is cheaper than the radix passes.
constexpr std::size_t kRadixThreshold = 2048;

}  // namespace

// A least-significant-digit radix sort over the 16-bit digits of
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
  sort_stream_records(&job->records, &job->scratch);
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

}  // namespace

int form_runs(LineReader* source_lines, const std::string& source, int run_size, int threads,
              RunDirectory* dir, long long* records) {
  assert(run_size >= 1 && threads >= 1);
  *records = 0;
  RunFormer former(dir, source, threads);
  for (;;) {
    RunJob* job = former.job();
    job->first_line = source_lines->line_number() + 1;
    const char* begin;
    const char* end;
    std::size_t lines_with_data;
    if (!source_lines->next_lines(static_cast<std::size_t>(run_size), &begin, &end,
                                  &lines_with_data)) {
      break;
    }
    job->bytes.assign(begin, end);
    *records += static_cast<long long>(lines_with_data);
    former.submit();
  }
  former.finish();
  if (source_lines->failed()) former.fail((source + ": read error\n").c_str());
  return former.runs();
}

}  // namespace external_sort

}  // namespace stsketch
