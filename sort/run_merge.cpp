#include "sort/run_merge.h"

#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>

#include "base/line_reader.h"
#include "base/progress.h"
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

// Reads the records of one run file through a fixed buffer, handing out each
// line's bytes with it. A run file is written by the sort itself, so a line
// that does not fit, a last line without its line break or a line that is not
// a record means the file was damaged meanwhile.
class RunReader {
 public:
  enum class Status { kRecord, kEnd, kBroken };

  RunReader(const std::string& path, std::size_t buffer_size)
      : lines_(path, buffer_size, LineReader::Buffer::kFixed) {}

  bool is_open() const { return lines_.is_open(); }

  // Reads the next record's key; its line, '\n' included, is [*line, *line +
  // *size) until the next call.
  Status next(int* timestamp, int* region, const char** line, std::size_t* size) {
    const char* end;
    if (!lines_.next_line(line, &end)) {
      return lines_.failed() || lines_.too_long() ? Status::kBroken : Status::kEnd;
    }
    if (!lines_.terminated()) return Status::kBroken;
    *size = end + 1 - *line;
    return parse_stream_key(*line, end, timestamp, region) ? Status::kRecord : Status::kBroken;
  }

 private:
  LineReader lines_;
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

}  // namespace

void merge_runs(RunDirectory* dir, const std::vector<int>& inputs, StreamWriter* out,
                MergeProgress* progress) {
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
        keys[i] = stream_sort_key(record);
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
      report_progress(progress->merged, progress->total);
      std::printf(
          "merged %lld records (%.3f)\n", progress->merged,
          static_cast<double>(progress->merged) / static_cast<double>(progress->total) * 100.0);
    }
    advance(run);
    tree.replay(run);
  }
}

std::vector<int> merge_down_to(RunDirectory* dir, std::vector<int> runs, int width,
                               int* run_count) {
  while (static_cast<int>(runs.size()) > width) {
    std::vector<int> merged;
    for (std::size_t first = 0; first < runs.size(); first += width) {
      const std::size_t last = std::min(runs.size(), first + width);
      if (last - first == 1) {
        merged.push_back(runs[first]);
        continue;
      }
      const std::vector<int> group(runs.begin() + first, runs.begin() + last);
      const int number = ++*run_count;
      {
        StreamWriter run(dir->run_path(number));
        if (!run.is_open()) dir->fail(kCannotCreateRun);
        merge_runs(dir, group, &run, nullptr);
        if (!run.close()) dir->fail(kCannotCreateRun);
      }
      for (int n : group) {
        std::error_code ec;
        fs::remove(dir->run_path(n), ec);
      }
      merged.push_back(number);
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
