// Random block loads from a tree-sized file of 1,000 blocks of 1024 bytes,
// the access pattern of the nearest-region queries, beside a bare pread loop
// over the same blocks as the floor of a read through the descriptor.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/random_source.h"
#include "storage/block_file.h"

namespace stsketch {

namespace {

constexpr int kBlockLength = 1024;
constexpr int kBlockCount = 1000;
// Enough indices that the loop does not settle into a short cached pattern.
constexpr int kIndexCount = 1 << 16;

// The benchmark file, written once and removed at exit, and the random block
// indices every benchmark visits in the same order.
class BenchFile {
 public:
  BenchFile() {
    char pattern[] = "/tmp/block_file_bench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      std::perror("block_file_bench: mkdtemp");
      std::exit(1);
    }
    dir_ = pattern;
    path_ = dir_ + "/tree";
    std::vector<char> block(kBlockLength);
    BlockFile file(path_.c_str(), kBlockLength);
    for (int i = 0; i < kBlockCount; ++i) {
      for (int j = 0; j < kBlockLength; ++j) block[j] = static_cast<char>(i + j);
      file.add_block(block.data());
    }
    seed_random(1);
    for (int i = 0; i < kIndexCount; ++i) indices_.push_back(random_draw() % kBlockCount);
  }
  ~BenchFile() { std::filesystem::remove_all(dir_); }

  const std::string& path() const { return path_; }
  const std::vector<int>& indices() const { return indices_; }

 private:
  std::string dir_;
  std::string path_;
  std::vector<int> indices_;
};

const BenchFile& bench_file() {
  static const BenchFile file;
  return file;
}

void BM_LoadBlock(benchmark::State& state) {
  BlockFile file(bench_file().path().c_str(), 0);
  const std::vector<int>& indices = bench_file().indices();
  std::vector<char> buffer(kBlockLength);
  size_t next = 0;
  for (auto _ : state) {
    file.load_block(buffer.data(), indices[next]);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
    next = (next + 1) % indices.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockLength);
}
BENCHMARK(BM_LoadBlock);

// Reads one word of each block in place, as a node decoder working on the
// mapping would start.
void BM_BlockData(benchmark::State& state) {
  BlockFile file(bench_file().path().c_str(), 0);
  const std::vector<int>& indices = bench_file().indices();
  size_t next = 0;
  for (auto _ : state) {
    const char* block = file.block_data(indices[next]);
    benchmark::DoNotOptimize(block[0]);
    next = (next + 1) % indices.size();
  }
}
BENCHMARK(BM_BlockData);

void BM_PreadFloor(benchmark::State& state) {
  const int fd = open(bench_file().path().c_str(), O_RDONLY);
  const std::vector<int>& indices = bench_file().indices();
  std::vector<char> buffer(kBlockLength);
  size_t next = 0;
  for (auto _ : state) {
    const off_t offset = static_cast<off_t>(indices[next] + 1) * kBlockLength;
    if (pread(fd, buffer.data(), kBlockLength, offset) != kBlockLength) {
      state.SkipWithError("short pread");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
    next = (next + 1) % indices.size();
  }
  close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockLength);
}
BENCHMARK(BM_PreadFloor);

}  // namespace

}  // namespace stsketch

using namespace stsketch;

BENCHMARK_MAIN();
