#include "bench/benchmark_entry.h"

#include <benchmark/benchmark.h>

namespace stsketch {

// The library's main, under the name above.
#define main run_google_benchmark
BENCHMARK_MAIN();
#undef main

}  // namespace stsketch
