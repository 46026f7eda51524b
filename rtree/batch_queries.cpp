#include "rtree/batch_queries.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include "base/atomic_output.h"
#include "base/error.h"
#include "base/line_reader.h"
#include "base/mapped_file.h"
#include "base/report.h"
#include "base/text_scan.h"
#include "base/text_sink.h"
#include "rtree/rtree.h"
#include "rtree/search_scratch.h"

namespace stsketch {

namespace {

// Points per share of work handed to a thread.
constexpr int kShare = 4096;
// Worker threads at most.
constexpr int kMaxThreads = 1024;
// The longest line of a points or rectangles file: far beyond any line of
// numbers, far below the memory of a machine.
constexpr std::size_t kLineBuffer = std::size_t{1} << 20;
// Queries of one run at most (as many as the regions a command may count).
constexpr long long kMaxQueries = 100'000'000;

[[noreturn]] void fail(const std::string& message) {
  throw Error(program_prefix() + message + "\n");
}

// Reads every line of `path` as `numbers` floats each ("what" names them in
// a message) and returns them one query after the other. Every value must be
// a finite number, and with `rectangles` each pair (low, high) must have
// low <= high: a NaN point has no nearest object and an inverted rectangle
// meets none, so either would be answered as if it were a query.
std::vector<float> read_queries(const std::string& path, int numbers, const char* what,
                                bool rectangles) {
  // A fixed buffer: a line longer than it (an endless device, a binary file)
  // is refused instead of growing until memory runs out.
  LineReader lines(path, kLineBuffer, LineReader::Buffer::kFixed);
  if (!lines.is_open()) fail("cannot open " + path + ": " + std::strerror(errno));
  std::vector<float> values;
  const char* begin = nullptr;
  const char* end = nullptr;
  while (lines.next_line(&begin, &end)) {
    const char* p = text_scan::skip_blanks(begin, end);
    if (p == end) continue;
    if (static_cast<long long>(values.size()) >= kMaxQueries * numbers) {
      fail(path + ":" + std::to_string(lines.line_number()) + ": more than " +
           std::to_string(kMaxQueries) + " queries in one run");
    }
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
    const float* query = values.data() + values.size() - numbers;
    for (int k = 0; k < numbers; ++k) {
      if (!std::isfinite(query[k])) {
        fail(path + ":" + std::to_string(lines.line_number()) + ": value " + std::to_string(k + 1) +
             " is " + (std::isnan(query[k]) ? "NaN" : "infinite") +
             ": every coordinate must be a finite number (" + what + ")");
      }
    }
    for (int k = 0; rectangles && k + 1 < numbers; k += 2) {
      if (query[k] > query[k + 1]) {
        fail(path + ":" + std::to_string(lines.line_number()) + ": dimension " +
             std::to_string(k / 2 + 1) + " has its low bound above its high bound (" + what + ")");
      }
    }
  }
  if (lines.too_long()) {
    fail(path + ":" + std::to_string(lines.line_number() + 1) + ": a line longer than " +
         std::to_string(kLineBuffer) + " bytes (" + what + ")");
  }
  if (lines.failed()) fail("cannot read " + path);
  return values;
}

std::string coordinates(int dims, bool rectangle) {
  if (dims == 2) return rectangle ? "xlow xhigh ylow yhigh" : "x y";
  return std::to_string(dims) + (rectangle ? " lower and upper bounds" : " coordinates");
}

// Writes `text` to the output: the text sink for "-" (standard output on the
// command line), else an atomic output.
void write_output(const std::string& out_path, const std::vector<std::string>& inputs,
                  const std::string& text) {
  if (out_path == "-") {
    if (!say(text) || !say_flush()) {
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
  if (probe == nullptr)
    fail("cannot open the tree file " + tree_path + ": " + std::strerror(errno));
  std::fclose(probe);
  return std::make_unique<RTree>(tree_path.c_str(), nullptr, true, true);
}

// The order in which to answer `count` points of `dims` coordinates: along
// a Z-order curve over a grid laid on the points' bounding box (the first two
// coordinates), so that consecutive searches walk mostly the same nodes and
// find them in the processor's cache. Each answer depends on its point
// alone, so the order changes nothing but the time.
std::vector<int> search_order(const std::vector<float>& points, long long count, int dims) {
  std::vector<int> order(static_cast<std::size_t>(count));
  for (long long k = 0; k < count; ++k) order[static_cast<std::size_t>(k)] = static_cast<int>(k);
  if (dims < 2 || count < 2) return order;
  float low[2] = {points[0], points[1]};
  float high[2] = {points[0], points[1]};
  for (long long k = 0; k < count; ++k) {
    for (int i = 0; i < 2; ++i) {
      const float v = points[static_cast<std::size_t>(k * dims + i)];
      low[i] = std::min(low[i], v);
      high[i] = std::max(high[i], v);
    }
  }
  // About as many cells as points, at most 2^10 a side.
  int bits = 1;
  while (bits < 10 && (1LL << (2 * bits)) < count) ++bits;
  const int side = 1 << bits;
  double scale[2];
  for (int i = 0; i < 2; ++i) {
    const double extent = static_cast<double>(high[i]) - static_cast<double>(low[i]);
    scale[i] = extent > 0 ? side / extent : 0.0;
  }
  std::vector<std::uint32_t> keys(static_cast<std::size_t>(count));
  for (long long k = 0; k < count; ++k) {
    std::uint32_t cell[2];
    for (int i = 0; i < 2; ++i) {
      const double v = points[static_cast<std::size_t>(k * dims + i)];
      const double c = (v - static_cast<double>(low[i])) * scale[i];
      cell[i] = static_cast<std::uint32_t>(std::clamp(c, 0.0, static_cast<double>(side - 1)));
    }
    std::uint32_t key = 0;
    for (int b = 0; b < bits; ++b) {
      key |= ((cell[0] >> b) & 1u) << (2 * b);
      key |= ((cell[1] >> b) & 1u) << (2 * b + 1);
    }
    keys[static_cast<std::size_t>(k)] = key;
  }
  // A counting sort by cell: points of one cell stay in input order.
  std::vector<int> starts(static_cast<std::size_t>(side) * side + 1, 0);
  for (std::uint32_t key : keys) ++starts[key + 1];
  for (std::size_t c = 1; c < starts.size(); ++c) starts[c] += starts[c - 1];
  for (long long k = 0; k < count; ++k) {
    order[static_cast<std::size_t>(starts[keys[static_cast<std::size_t>(k)]]++)] =
        static_cast<int>(k);
  }
  return order;
}

}  // namespace

long long nearest_batch(const std::string& tree_path, const std::string& points_path,
                        const std::string& out_path, int threads) {
  auto tree = open_tree(tree_path);
  const int d = tree->dimensions();
  const std::vector<float> points =
      read_queries(points_path, d, coordinates(d, false).c_str(), false);
  const long long count = static_cast<long long>(points.size()) / d;
  const int workers = std::clamp(threads > 0 ? threads : available_cores(), 1, kMaxThreads);
  std::vector<int> ids(static_cast<std::size_t>(count), -1);
  const std::vector<int> order = search_order(points, count, d);
  std::atomic<long long> next{0};
  const auto work = [&](SearchScratch* scratch) {
    for (long long from = next.fetch_add(kShare); from < count; from = next.fetch_add(kShare)) {
      const long long to = std::min(count, from + kShare);
      for (long long k = from; k < to; ++k) {
        const std::size_t q = static_cast<std::size_t>(order[static_cast<std::size_t>(k)]);
        tree->nearest_object(&points[q * static_cast<std::size_t>(d)], &ids[q], *scratch);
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
  const int d = tree->dimensions();
  const std::vector<float> rects =
      read_queries(rects_path, 2 * d, coordinates(d, true).c_str(), true);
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
