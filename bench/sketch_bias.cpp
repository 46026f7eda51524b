// The bias of the estimators on known sets of ids, at every register count
// the register sketches offer (HLL: 16 to 65536; ULL and ELL: 4 to 65536,
// here the powers of two and the equal-memory sizes), from 100 ids on; and
// PCSA's small-count regime at the sizes the budgets give (8 to 64 bit
// vectors of 24 bits). Each cell: the mean signed relative error over many
// sets (hash seeds; PCSA: disjoint id ranges), with its standard error.
// Prints Markdown tables (docs/accuracy.md). Threads from the CPU affinity.
//
// usage: sketch_bias [SETS]   (default 20000 at the smallest sizes, fewer
//                              where the error is smaller)

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "sketch/lcg_random.h"
#include "sketch/pcsa.h"
#include "sketch/sketch_family.h"

namespace stsketch {

namespace {

int threads() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// True when the PCSA level of `id` fits the bit vectors (the signature job
// ends on the others, probability 2^-24 each).
bool pcsa_fits(std::int32_t id, int n, int bitlen) {
  LcgRandom first(id);
  LcgRandom g(first.next_int());
  g.next_int(n);
  int level = 0;
  while (g.next_boolean()) ++level;
  return level < bitlen;
}

struct Cell {
  double bias = 0.0;
  double error = 0.0;  // standard error of the bias
  double rms = 0.0;
};

Cell measure(const SketchParams& base, int count, int sets) {
  const SketchFamily& family = sketch_family(base.kind);
  const int workers = threads();
  std::vector<double> sum(workers), squares(workers);
  std::vector<std::thread> pool;
  for (int w = 0; w < workers; ++w) {
    pool.emplace_back([&, w] {
      std::vector<unsigned char> memory(base.memory_bytes());
      for (int set = w; set < sets; set += workers) {
        SketchParams p = base;
        p.hash_seed = static_cast<std::uint64_t>(set) * 1000003u + static_cast<unsigned>(count);
        std::fill(memory.begin(), memory.end(), 0);
        std::int32_t id =
            static_cast<std::int32_t>((static_cast<long long>(set) * 2 * count) % 2000000000);
        for (int i = 0; i < count; ++id) {
          if (base.kind == SketchKind::kPcsa && !pcsa_fits(id, p.n, p.bitlen)) continue;
          family.insert(p, memory.data(), id);
          ++i;
        }
        const double e = family.estimate(p, memory.data()) / count - 1.0;
        sum[w] += e;
        squares[w] += e * e;
      }
    });
  }
  for (std::thread& t : pool) t.join();
  double s = 0.0, q = 0.0;
  for (int w = 0; w < workers; ++w) {
    s += sum[w];
    q += squares[w];
  }
  Cell c;
  c.bias = s / sets;
  c.rms = std::sqrt(q / sets);
  c.error = std::sqrt(std::max(0.0, q / sets - c.bias * c.bias) / sets);
  return c;
}

void table(const char* title, SketchParams base, const std::vector<int>& sizes,
           const std::vector<int>& counts, int sets) {
  std::printf("\n%s: mean signed relative error in %% (standard error) by ids\n\n| registers |",
              title);
  for (int n : counts) std::printf(" %d |", n);
  std::printf("\n|---:|");
  for (std::size_t i = 0; i < counts.size(); ++i) std::printf("---:|");
  std::printf("\n");
  for (int m : sizes) {
    base.registers = m;
    std::printf("| %d |", m);
    // Fewer sets where the error is small: the standard error stays near
    // 0.05 to 0.15 %.
    const int these = std::max(200, static_cast<int>(sets * std::min(1.0, 64.0 / m)));
    for (int n : counts) {
      const Cell c = measure(base, n, these);
      std::printf(" %+.2f (%.2f) |", 100 * c.bias, 100 * c.error);
      std::fflush(stdout);
    }
    std::printf("\n");
  }
}

}  // namespace

int main_program(int argc, char** argv) {
  const int sets = argc > 1 ? std::atoi(argv[1]) : 20000;
  if (sets < 100) {
    std::fprintf(stderr, "usage: sketch_bias [SETS]\n");
    return 2;
  }
  std::printf("Known sets, %d threads\n", threads());
  const std::vector<int> counts = {100, 300, 1000, 10000, 100000};
  SketchParams hll;
  hll.kind = SketchKind::kHll;
  table("HLL (6-bit registers)", hll,
        {16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536}, counts, sets);
  SketchParams ull;
  ull.kind = SketchKind::kUll;
  ull.width = 8;
  table("ULL", ull, {4, 8, 16, 24, 48, 96, 192, 1024, 65536}, counts, sets);
  SketchParams ell;
  ell.kind = SketchKind::kEll;
  ell.width = 24;
  table("ELL (t = 2, d = 16)", ell, {4, 8, 16, 32, 64, 1024, 65536}, counts, sets);
  // PCSA: n bit vectors of 24 bits; "registers" are the bit vectors here.
  std::printf(
      "\nPCSA (24-bit vectors): mean signed relative error in %% (standard error) by "
      "ids; the empty sketch estimates n / 0.77351\n\n| bit vectors |");
  const std::vector<int> small = {1, 10, 30, 100, 300, 1000, 10000};
  for (int n : small) std::printf(" %d |", n);
  std::printf("\n|---:|");
  for (std::size_t i = 0; i < small.size(); ++i) std::printf("---:|");
  std::printf("\n");
  for (int n : {8, 16, 32, 64}) {
    SketchParams p = pcsa_sketch(n, 24);
    std::printf("| %d |", n);
    for (int count : small) {
      const Cell c = measure(p, count, std::max(200, sets / 10));
      std::printf(" %+.1f (%.1f) |", 100 * c.bias, 100 * c.error);
      std::fflush(stdout);
    }
    std::printf("\n");
  }
  return 0;
}

}  // namespace stsketch

int main(int argc, char** argv) { return stsketch::main_program(argc, argv); }
