// The distributed sort in bounded memory per rank (distributed_stages.h).
//
// 1. Each rank takes a line-aligned part of the input and samples the
//    timestamps of lines at evenly spaced offsets of it; the samples of all
//    ranks give the splitters, rank k taking the timestamps in [splitter k,
//    splitter k + 1).
// 2. The ranks read their parts in blocks of lines, in rounds: each round
//    every rank parses one block and sends each record to the rank of its
//    timestamp (an all-to-all exchange of at most one block per rank). A rank
//    keeps what it receives apart by the rank it came from, in arrival order,
//    which is that rank's input order; when the records kept reach a run's
//    size, each rank's are sorted stably and written as a run file.
// 3. Each rank merges its runs (in passes when more are left than may be open
//    at once), equal keys taken from the earlier run in (sending rank, run)
//    order, which is input order: its range's part of the stable sort of the
//    whole input. The ranks learn their parts' sizes from their runs' and
//    write their parts at their offsets of the one output file.
//
// Memory per rank: the run buffer (a run's records and the radix sort's
// second buffer), one block of lines (a quarter of a run's records shared by
// the ranks) with its records going out, the records coming in (at most one
// block from every rank) and the merge's read buffers; never the whole part.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/line_reader.h"
#include "base/owned_descriptor.h"
#include "base/temporaries.h"
#include "formats/stream_file.h"
#include "formats/time_buckets.h"
#include "mpi/distributed_stages.h"
#include "mpi/part_file.h"
#include "sort/external_sort.h"
#include "sort/run_directory.h"
#include "sort/run_merge.h"

namespace stsketch {

namespace {

// Timestamps each rank offers for choosing the splitters.
constexpr std::size_t kSamplesPerRank = 1024;

// Bytes read at a sampled offset: enough for the end of one line and the next.
constexpr std::size_t kSampleWindow = 4 * kMaxStreamLine;

// The most lines a rank reads and sends in one round.
constexpr std::size_t kMaxBlock = std::size_t{1} << 20;

const char kCannotCreateTarget[] = "sorry i could not create the target file";

// The timestamps of the first record at or after each of up to
// kSamplesPerRank offsets spread evenly over `part` of the file at `path` (a
// line-aligned range). An offset whose window holds no whole record gives no
// sample; the splitters only balance the ranks, so a sample more or less
// changes no output byte.
std::vector<int> sample_timestamps(const std::string& path, ByteRange part) {
  std::vector<int> samples;
  const std::int64_t length = part.end - part.begin;
  if (length <= 0) return samples;
  const OwnedDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const int fd = file.get();
  if (fd < 0) return samples;
  const auto offered = static_cast<std::int64_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(kSamplesPerRank), length));
  char window[kSampleWindow];
  for (std::int64_t i = 0; i < offered; ++i) {
    // A line starts at part.begin and after every '\n': read from the byte
    // before the offset, so that a line starting at the offset is found.
    const std::int64_t offset = part.begin + length * i / offered;
    const std::int64_t from = offset == part.begin ? offset : offset - 1;
    const std::int64_t want = std::min<std::int64_t>(kSampleWindow, part.end - from);
    const ssize_t got = pread(fd, window, static_cast<std::size_t>(want), static_cast<off_t>(from));
    if (got <= 0) continue;
    const char* at = window;
    const char* end = window + got;
    if (offset != part.begin) {
      const char* newline = std::find(at, end, '\n');
      if (newline == end) continue;
      at = newline + 1;
    }
    while (at < end) {
      const char* stop = std::find(at, end, '\n');
      StreamRecord record;
      if (stop == end && from + got < part.end) break;  // the line goes on past the window
      if (parse_stream_line(at, stop, &record)) {
        samples.push_back(record.timestamp);
        break;
      }
      at = stop + 1;
    }
  }
  return samples;
}

// Every rank's samples, sorted; the splitters at the ranks' quantiles.
std::vector<int> choose_splitters(const RankGroup& group, const std::vector<int>& samples) {
  const int ranks = group.size();
  int mine = static_cast<int>(samples.size());
  std::vector<int> counts(static_cast<std::size_t>(ranks));
  MPI_Allgather(&mine, 1, MPI_INT, counts.data(), 1, MPI_INT, group.comm());
  std::vector<int> displs(static_cast<std::size_t>(ranks), 0);
  for (int k = 1; k < ranks; ++k) displs[k] = displs[k - 1] + counts[k - 1];
  std::vector<int> all(static_cast<std::size_t>(displs.back() + counts.back()));
  MPI_Allgatherv(samples.data(), mine, MPI_INT, all.data(), counts.data(), displs.data(), MPI_INT,
                 group.comm());
  std::sort(all.begin(), all.end());
  std::vector<int> splitters;  // ranks - 1 of them, or none without samples
  for (int k = 1; k < ranks && !all.empty(); ++k) {
    splitters.push_back(all[all.size() * static_cast<std::size_t>(k) / ranks]);
  }
  return splitters;
}

// The records a rank has received and not yet written, by the rank they
// came from, and the runs written so far, by that rank, in order.
class RunBuffer {
 public:
  RunBuffer(int ranks, std::size_t run_records, external_sort::RunDirectory* dir)
      : held_(static_cast<std::size_t>(ranks)),
        runs_(static_cast<std::size_t>(ranks)),
        run_records_(run_records),
        dir_(dir) {
    // Room for an even share of a run from every rank, so that the buffers
    // do not grow past a run's records by doubling when the ranks send alike.
    for (std::vector<StreamRecord>& from : held_) from.reserve(run_records / held_.size() + 1);
  }

  void add(int from, const StreamRecord* records, std::size_t count) {
    held_[from].insert(held_[from].end(), records, records + count);
    count_ += count;
    if (count_ >= run_records_) flush();
  }

  // Writes every rank's held records as a run of its own.
  void flush() {
    for (std::size_t from = 0; from < held_.size(); ++from) {
      std::vector<StreamRecord>& records = held_[from];
      if (records.empty()) continue;
      sort_stream_records(&records, &scratch_);
      if (!dir_->create()) dir_->fail(external_sort::kCannotCreateRun);
      external_sort::RunInfo info;
      info.number = ++run_count_;
      info.records = static_cast<long long>(records.size());
      StreamWriter run(dir_->run_path(info.number));
      if (!run.is_open()) dir_->fail(external_sort::kCannotCreateRun, dir_->run_path(info.number));
      char line[kMaxStreamLine];
      for (std::size_t i = 0; i < records.size(); ++i) {
        const char* end = format_stream_line(line, records[i]);
        if (static_cast<long long>(i) % external_sort::kSampleStride == 0) {
          info.samples.push_back(
              {stream_sort_key(records[i]), static_cast<long long>(i), info.bytes});
        }
        run.write_formatted(line, static_cast<std::size_t>(end - line));
        info.bytes += end - line;
      }
      if (!run.close()) dir_->fail(external_sort::kCannotCreateRun, dir_->run_path(info.number));
      runs_[from].push_back(std::move(info));
      records.clear();
    }
    count_ = 0;
  }

  // The runs in (sending rank, run) order: the order of their records in the
  // input, for equal keys.
  std::vector<external_sort::RunInfo> runs_in_input_order() const {
    std::vector<external_sort::RunInfo> order;
    for (const auto& from : runs_) order.insert(order.end(), from.begin(), from.end());
    return order;
  }

  int* run_count() { return &run_count_; }

 private:
  std::vector<std::vector<StreamRecord>> held_;
  std::vector<std::vector<external_sort::RunInfo>> runs_;
  std::vector<StreamRecord> scratch_;
  std::size_t run_records_;
  std::size_t count_ = 0;
  int run_count_ = 0;
  external_sort::RunDirectory* dir_;
};

// The first malformed line of a rank's part: its 0-based line in the part.
struct Malformed {
  bool found = false;
  long line = 0;
};

}  // namespace

void distributed_sort(RankGroup& group, const SortStreamParams& p) {
  const std::string& source = p.in;
  const std::string& target = p.out;
  const int run_size = p.run_size;
  const std::int64_t size = file_size(source);
  group.check(size >= 0, "sorry i could not open the source file");
  OutputFile out(group, target, {source}, kCannotCreateTarget);
  std::fputs("reading the source file...\n", stdout);
  ByteRange part;
  const bool cut = line_aligned_part(group, source, size, nullptr, &part);
  group.check(cut, source + ": read error");

  const std::vector<int> splitters = choose_splitters(group, sample_timestamps(source, part));
  auto destination = [&splitters](const StreamRecord& r) {
    return static_cast<int>(std::upper_bound(splitters.begin(), splitters.end(), r.timestamp) -
                            splitters.begin());
  };

  // A block holds a quarter of a run's records shared by the ranks (a rank
  // may receive one block from each in a round), at least one, at most
  // kMaxBlock: the exchange takes a fraction of what the runs take.
  const int ranks = group.size();
  const auto run_records = static_cast<std::size_t>(std::max(1, run_size));
  const std::size_t block =
      std::clamp<std::size_t>(run_records / (4 * static_cast<std::size_t>(ranks)), 1, kMaxBlock);
  // This rank's run files go into the scratch directory (of the rank's own
  // node, whose process ids the stale-directory check knows): the run
  // directory goes beside its target's name.
  external_sort::RunDirectory dir(scratch_directory() + "/stsketch-mpi-sort");
  RunBuffer buffer(ranks, run_records, &dir);
  LineReader lines(source, part.begin, part.end - part.begin);
  bool readable = lines.is_open();
  Malformed malformed;
  long long records_read = 0;
  std::vector<StreamRecord> parsed;
  std::vector<StreamRecord> outgoing;
  std::vector<StreamRecord> incoming;
  std::vector<int> send_counts(static_cast<std::size_t>(ranks));
  std::vector<int> send_displs(static_cast<std::size_t>(ranks));
  std::vector<int> receive_counts(static_cast<std::size_t>(ranks));
  std::vector<int> receive_displs(static_cast<std::size_t>(ranks));
  MPI_Datatype record_type;
  MPI_Type_contiguous(sizeof(StreamRecord), MPI_BYTE, &record_type);
  MPI_Type_commit(&record_type);
  // A rank stops reading at the end of its part or at its first malformed
  // line; the rounds go on while any rank reads.
  bool reading = readable;
  for (;;) {
    parsed.clear();
    if (reading) {
      const long before = lines.line_number();
      const char* begin;
      const char* end;
      std::size_t with_data;
      if (lines.next_lines(block, &begin, &end, &with_data)) {
        const long bad = parse_stream_lines(begin, end, &parsed);
        if (bad >= 0) {
          malformed = {true, before + bad};
          reading = false;
        }
      } else {
        reading = false;
      }
    }
    records_read += static_cast<long long>(parsed.size());
    int active = reading ? 1 : 0;
    int any_active = 0;
    MPI_Allreduce(&active, &any_active, 1, MPI_INT, MPI_MAX, group.comm());

    std::fill(send_counts.begin(), send_counts.end(), 0);
    for (const StreamRecord& r : parsed) ++send_counts[destination(r)];
    send_displs[0] = 0;
    for (int k = 1; k < ranks; ++k) send_displs[k] = send_displs[k - 1] + send_counts[k - 1];
    outgoing.resize(parsed.size());
    {
      std::vector<int> at = send_displs;
      for (const StreamRecord& r : parsed) outgoing[at[destination(r)]++] = r;
    }
    MPI_Alltoall(send_counts.data(), 1, MPI_INT, receive_counts.data(), 1, MPI_INT, group.comm());
    receive_displs[0] = 0;
    for (int k = 1; k < ranks; ++k) {
      receive_displs[k] = receive_displs[k - 1] + receive_counts[k - 1];
    }
    incoming.resize(static_cast<std::size_t>(receive_displs.back() + receive_counts.back()));
    MPI_Alltoallv(outgoing.data(), send_counts.data(), send_displs.data(), record_type,
                  incoming.data(), receive_counts.data(), receive_displs.data(), record_type,
                  group.comm());
    for (int k = 0; k < ranks; ++k) {
      buffer.add(k, incoming.data() + receive_displs[k],
                 static_cast<std::size_t>(receive_counts[k]));
    }
    if (!any_active) break;
  }
  MPI_Type_free(&record_type);
  parsed = {};
  outgoing = {};
  incoming = {};
  buffer.flush();

  // Faults: the lowest rank's first one, with its line in the whole file.
  group.check(readable && !lines.failed(), source + ": read error");
  const long lines_in_part = lines.line_number();
  const std::int64_t lines_before = group.sum_below(lines_in_part);
  group.check(!malformed.found, malformed_stream_line_message(
                                    source, static_cast<long>(lines_before) + malformed.line + 1));
  const std::int64_t total = group.sum(records_read);
  std::printf("read totally %lld records\n", static_cast<long long>(total));
  std::fputs("starting the merging phase\n", stdout);

  // This rank's runs merged down to what may be open at once, then into its
  // part of the file, whose size is that of the runs.
  std::vector<external_sort::RunInfo> runs = buffer.runs_in_input_order();
  const int width = external_sort::merge_width_for(static_cast<int>(runs.size()));
  runs = external_sort::merge_down_to(&dir, std::move(runs), width, 1, buffer.run_count(),
                                      external_sort::MergeDisk::kGiveBack);
  std::int64_t bytes = 0;
  for (const external_sort::RunInfo& run : runs) bytes += run.bytes;
  const std::int64_t at = out.reserve(bytes);
  bool written = true;
  if (bytes > 0) {
    // Owned: a merge that gives up (it throws) leaves it closed.
    OwnedDescriptor target(open(out.path().c_str(), O_WRONLY | O_CLOEXEC));
    written = target.get() >= 0;
    if (written) {
      int failure = 0;
      external_sort::merge_runs(&dir, runs, target.get(), 1, nullptr, &failure, at,
                                external_sort::MergeDisk::kGiveBack);
      written = target.close() == 0 && failure == 0;
    }
  }
  dir.remove();
  group.check(written, kCannotCreateTarget);
  out.finish(kCannotCreateTarget);
  // A located stream's time buckets describe the sorted stream as well, as
  // stsketch sort carries them.
  std::string message;
  const bool carried = !group.root() || carry_time_buckets(source, target, &message);
  group.check(carried, message);
}

}  // namespace stsketch
