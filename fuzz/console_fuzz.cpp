#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error.h"
#include "console/rtree_console.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz/in_directory.h"
#include "rtree/build_tree.h"
#include "testing/output_capture.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

// 60 small regions on a grid: with 1024-byte blocks the tree has a root above
// two data nodes.
std::string fixture_regions() {
  std::string text;
  for (int i = 0; i < 60; ++i) {
    const int x = (i % 10) * 10;
    const int y = (i / 10) * 10;
    text += std::to_string(i) + " " + std::to_string(x) + " " + std::to_string(x + 5) + " " +
            std::to_string(y) + " " + std::to_string(y + 5) + "\n";
  }
  return text;
}

struct Fixtures {
  std::string regions;
  std::string tree;  // the bytes of the tree file built from `regions`
};

const Fixtures& fixtures(const ScratchDir& dir) {
  static const Fixtures made = [&dir] {
    Fixtures f;
    f.regions = fixture_regions();
    dir.write("regions", f.regions);
    {
      const SilencedOutput quiet;
      build_tree_job({dir.path("regions").c_str(), dir.path("tree").c_str(), 1024, 2});
    }
    std::FILE* file = std::fopen(dir.path("tree").c_str(), "rb");
    if (file == nullptr) throw std::runtime_error("the fixture tree was not built");
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) f.tree.append(buffer, got);
    std::fclose(file);
    return f;
  }();
  return made;
}

// The console allocates the cache it is asked for, cache size times block
// length bytes: more than the machine holds is the user's request, not a
// fault of the console. Inputs with a number of five digits or more are
// skipped, which keeps every cache below 100 MB.
bool holds_long_number(const std::uint8_t* data, std::size_t size) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < size; ++i) {
    run = data[i] >= '0' && data[i] <= '9' ? run + 1 : 0;
    if (run >= 5) return true;
  }
  return false;
}

}  // namespace

int fuzz_console(const std::uint8_t* data, std::size_t size) {
  static const ScratchDir dir("console");
  static const ScratchDir input_dir("console-input");
  if (std::memchr(data, '/', size) != nullptr || holds_long_number(data, size)) return 0;
  const Fixtures& f = fixtures(dir);
  dir.clear();
  dir.write("regions", f.regions);
  dir.write("tree", f.tree);
  input_dir.write("input", data, size);
  if (std::freopen(input_dir.path("input").c_str(), "r", stdin) == nullptr) {
    throw std::runtime_error("cannot read the input from " + input_dir.path("input"));
  }

  const SilencedOutput quiet;
  const InDirectory inside(dir.root());
  RTreeConsole console;
  try {
    console.run();
  } catch (const Error&) {
  }
  // Freed here rather than by the destructor: its question, answered no,
  // keeps the tree for the rest of the process by design, and in a long
  // fuzzing run such trees would pile up.
  try {
    console.free_tree();
  } catch (const Error&) {
  }
  dir.release_open_files();
  return 0;
}

}  // namespace stsketch
