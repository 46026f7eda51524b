#pragma once

namespace stsketch {

// Google Benchmark's own entry point as a function: parses its flags, runs the
// registered benchmarks that the filter selects and shuts the library down.
// Returns 0, or 1 on a flag it does not know. A benchmark program whose main
// takes options of its own removes them from argv first and then calls this.
int run_google_benchmark(int argc, char** argv);

}  // namespace stsketch
