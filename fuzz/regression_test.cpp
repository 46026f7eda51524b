// Replays every saved input of every harness: the seed corpus
// (fuzz/corpus/<harness>/) and the inputs that once broke a harness
// (fuzz/regressions/<harness>/). Each input runs in a child process of its
// own, so that a crash names the input that caused it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/fuzz_targets.h"

namespace stsketch {

namespace {

namespace fs = std::filesystem;

struct Harness {
  const char* name;
  int (*run)(const std::uint8_t*, std::size_t);
};

const Harness kHarnesses[] = {
    {"region_file", fuzz_region_file},
    {"stream_lines", fuzz_stream_lines},
    {"signature_file", fuzz_signature_file},
    {"tree_file", fuzz_tree_file},
    {"console", fuzz_console},
    {"real_data", fuzz_real_data},
    {"options", fuzz_options},
    {"signature_meta", fuzz_signature_meta},
};

std::vector<fs::path> saved_inputs(const std::string& harness) {
  std::vector<fs::path> inputs;
  for (const char* kind : {"corpus", "regressions"}) {
    const fs::path dir = fs::path(STSKETCH_FUZZ_INPUTS) / kind / harness;
    if (!fs::is_directory(dir)) continue;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

std::vector<std::uint8_t> bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Names the harness in test listings.
void PrintTo(const Harness& harness, std::ostream* out) { *out << harness.name; }

class SavedInputs : public testing::TestWithParam<Harness> {};

TEST_P(SavedInputs, ReplayWithoutFault) {
  const Harness& harness = GetParam();
  const std::vector<fs::path> inputs = saved_inputs(harness.name);
  EXPECT_FALSE(inputs.empty()) << "no seed corpus for " << harness.name;
  for (const fs::path& input : inputs) {
    const std::vector<std::uint8_t> data = bytes_of(input);
    EXPECT_EXIT(
        {
          harness.run(data.data(), data.size());
          std::exit(0);
        },
        testing::ExitedWithCode(0), "")
        << input;
  }
}

INSTANTIATE_TEST_SUITE_P(Harnesses, SavedInputs, testing::ValuesIn(kHarnesses),
                         [](const testing::TestParamInfo<Harness>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

}  // namespace stsketch
