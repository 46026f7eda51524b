#include "sort/external_sort.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "base/atomic_output.h"
#include "base/line_reader.h"
#include "base/mapped_file.h"
#include "base/report.h"
#include "base/text_sink.h"
#include "formats/time_buckets.h"
#include "sort/run_directory.h"
#include "sort/run_formation.h"
#include "sort/run_merge.h"

namespace stsketch {

namespace {

const char kCannotCreateTarget[] = "sorry i could not create the target file\n";

}  // namespace

int compare_stream_records(const StreamRecord& a, const StreamRecord& b) {
  if (a.timestamp < b.timestamp) return -1;
  if (a.timestamp > b.timestamp) return 1;
  if (a.region < b.region) return -1;
  return 1;
}

void sort_stream(const SortStreamParams& p) {
  using namespace external_sort;
  const std::string& source = p.in;
  const std::string& target = p.out;
  const int run_size = p.run_size;
  const SortStreamOptions& options = p.options;
  assert(run_size >= 1);
  // Both descriptors close on every way out, a stop included: a program that
  // goes on after a refused sort keeps no file (nor its space) behind it.
  OwnedDescriptor source_fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (source_fd.get() < 0) bail_out("sorry i could not open the source file\n");
  // Later jobs cannot tell a cut-off sorted stream from a whole one: it
  // appears under its name only once complete.
  AtomicOutput target_file(target, {source});
  if (!target_file.is_open()) source_fd.close();
  require_open(target_file, kCannotCreateTarget);
  // The merge's threads write their stretches of the target in place. The
  // temporary is new and empty: truncating it would only make ext4 write it
  // out when it is closed.
  OwnedDescriptor out_fd(::open(target_file.path().c_str(), O_WRONLY | O_CLOEXEC));
  if (out_fd.get() < 0) bail_out(kCannotCreateTarget);
  say("reading the source file...\n");

  RunDirectory dir(target_file.resolved_target());
  const int threads = options.threads > 0 ? options.threads : available_cores();
  MergeProgress progress;
  std::vector<RunInfo> runs =
      form_runs(source_fd.get(), source, run_size, threads, &dir, &progress.total);
  source_fd.close();
  sayf("read totally %lld records\n", progress.total);
  say("starting the merging phase\n");

  int run_count = static_cast<int>(runs.size());
  const int width =
      options.merge_width > 0 ? std::max(2, options.merge_width) : merge_width_for(run_count);
  runs = merge_down_to(&dir, std::move(runs), width, threads, &run_count);
  int write_errno = 0;
  merge_runs(&dir, runs, out_fd.get(), threads, &progress, &write_errno);
  dir.remove();
  if (out_fd.close() != 0 && write_errno == 0) write_errno = errno;
  if (write_errno != 0) fail_writing(target_file.path(), write_errno);
  commit_or_bail_out(target_file, kCannotCreateTarget);
  // A located stream's time buckets describe the sorted stream as well.
  std::string message;
  if (!carry_time_buckets(source, target, &message)) bail_out((message + "\n").c_str());
}

}  // namespace stsketch
