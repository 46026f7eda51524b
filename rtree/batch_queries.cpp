#include "rtree/batch_queries.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <vector>

#include "base/atomic_output.h"
#include "base/line_reader.h"
#include "base/report.h"
#include "base/text_scan.h"
#include "base/mapped_file.h"
#include "rtree/rtree.h"
#include "rtree/search_scratch.h"

namespace stsketch {

namespace {

// Points per share of work handed to a thread.
constexpr int kShare = 4096;
// Worker threads at most.
constexpr int kMaxThreads = 1024;

[[noreturn]] void fail(const std::string& message) {
  error(("stsketch: " + message + "\n").c_str(), true);
  std::abort();  // error() with exit_now does not return
}

// Reads every line of `path` as `numbers` floats each ("what" names them in
// a message) and returns them one query after the other.
std::vector<float> read_queries(const std::string& path, int numbers, const char* what) {
  LineReader lines(path);
  if (!lines.is_open()) fail("cannot open " + path);
  std::vector<float> values;
  const char* begin = nullptr;
  const char* end = nullptr;
  while (lines.next_line(&begin, &end)) {
    const char* p = text_scan::skip_blanks(begin, end);
    if (p == end) continue;
    for (int k = 0; k < numbers; ++k) {
      float value = 0.0f;
      const char* next = p == end ? nullptr : text_scan::parse_float(p, end, &value);
      if (next == nullptr) {
        fail(path + ":" + std::to_string(lines.line_number()) + ": expected " +
             std::to_string(numbers) + " numbers (" + what + ")");
      }
      values.push_back(value);
      p = text_scan::skip_blanks(next, end);
    }
    if (p != end) {
      fail(path + ":" + std::to_string(lines.line_number()) + ": more than " +
           std::to_string(numbers) + " numbers (" + what + ")");
    }
  }
  if (lines.failed()) fail("cannot read " + path);
  return values;
}

std::string coordinates(int dims, bool rectangle) {
  if (dims == 2) return rectangle ? "xlow xhigh ylow yhigh" : "x y";
  return std::to_string(dims) + (rectangle ? " lower and upper bounds" : " coordinates");
}

// Writes `text` to the output: standard output for "-", else an atomic output.
void write_output(const std::string& out_path, const std::vector<std::string>& inputs,
                  const std::string& text) {
  if (out_path == "-") {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
      fail_writing("standard output", errno);
    }
    return;
  }
  AtomicOutput output(out_path, inputs);
  if (!output.is_open()) fail(output.error());
  write_or_fail_writing(output.path(), text);
  if (!output.commit()) fail(output.error());
}

std::unique_ptr<RTree> open_tree(const std::string& tree_path) {
  std::FILE* probe = std::fopen(tree_path.c_str(), "rb");
  if (probe == nullptr) fail("cannot open the tree file " + tree_path);
  std::fclose(probe);
  return std::make_unique<RTree>(tree_path.c_str(), nullptr, true, true);
}

}  // namespace

long long nearest_batch(const std::string& tree_path, const std::string& points_path,
                        const std::string& out_path, int threads) {
  auto tree = open_tree(tree_path);
  const int d = tree->dims;
  const std::vector<float> points = read_queries(points_path, d, coordinates(d, false).c_str());
  const long long count = static_cast<long long>(points.size()) / d;
  const int workers = std::clamp(threads > 0 ? threads : available_cores(), 1, kMaxThreads);
  std::vector<int> ids(static_cast<std::size_t>(count), -1);
  std::atomic<long long> next{0};
  const auto work = [&](SearchScratch* scratch) {
    for (long long from = next.fetch_add(kShare); from < count; from = next.fetch_add(kShare)) {
      const long long to = std::min(count, from + kShare);
      for (long long k = from; k < to; ++k) {
        tree->nearest_object(&points[static_cast<std::size_t>(k * d)], &ids[k], *scratch);
      }
    }
  };
  std::vector<std::unique_ptr<SearchScratch>> scratches;
  for (int k = 0; k < workers; ++k) scratches.push_back(tree->make_scratch());
  std::vector<std::future<void>> done;
  for (int k = 1; k < workers; ++k) {
    done.push_back(std::async(std::launch::async, work, scratches[k].get()));
  }
  work(scratches[0].get());
  for (std::future<void>& f : done) f.get();
  tree.reset();
  std::string text;
  text.reserve(static_cast<std::size_t>(count) * 8);
  for (int id : ids) {
    text += std::to_string(id);
    text += '\n';
  }
  write_output(out_path, {tree_path, points_path}, text);
  return count;
}

long long range_batch(const std::string& tree_path, const std::string& rects_path,
                      const std::string& out_path, bool ids) {
  auto tree = open_tree(tree_path);
  const int d = tree->dims;
  const std::vector<float> rects = read_queries(rects_path, 2 * d, coordinates(d, true).c_str());
  const long long count = static_cast<long long>(rects.size()) / (2 * d);
  std::string text;
  std::vector<int> found;
  for (long long k = 0; k < count; ++k) {
    found.clear();
    tree->range_search(&rects[static_cast<std::size_t>(k * 2 * d)], &found);
    if (!ids) {
      text += std::to_string(found.size());
    } else {
      for (std::size_t i = 0; i < found.size(); ++i) {
        if (i > 0) text += ' ';
        text += std::to_string(found[i]);
      }
    }
    text += '\n';
  }
  tree.reset();
  write_output(out_path, {tree_path, rects_path}, text);
  return count;
}

}  // namespace stsketch
