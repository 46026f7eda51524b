#include "sort/external_sort.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <memory>
#include <numeric>
#include <thread>
#include <utility>
#include <vector>

#include "base/atomic_output.h"
#include "base/line_reader.h"
#include "base/report.h"
#include "base/mapped_file.h"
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

void sort_stream(const std::string& source, const std::string& target, int run_size,
                 const SortStreamOptions& options) {
  using namespace external_sort;
  assert(run_size >= 1);
  auto source_lines = std::make_unique<LineReader>(source);
  if (!source_lines->is_open()) bail_out("sorry i could not open the source file\n");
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
                          : available_cores();
  MergeProgress progress;
  int run_count = form_runs(source_lines.get(), source, run_size, threads, &dir, &progress.total);
  source_lines.reset();
  std::printf("read totally %lld records\n", progress.total);
  std::fputs("starting the merging phase\n", stdout);

  const int width =
      options.merge_width > 0 ? std::max(2, options.merge_width) : merge_width_for(run_count);
  std::vector<int> runs(static_cast<std::size_t>(run_count));
  std::iota(runs.begin(), runs.end(), 1);
  runs = merge_down_to(&dir, std::move(runs), width, &run_count);
  merge_runs(&dir, runs, &out, &progress);
  dir.remove();
  if (!out.close()) fail_writing(out.path(), out.error_number());
  commit_or_bail_out(target_file, kCannotCreateTarget);
}

}  // namespace stsketch
