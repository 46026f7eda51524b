#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "containers/lin_list.h"
#include "fuzz/fuzz_targets.h"
#include "rtree/rtree.h"
#include "storage/block_cache.h"
#include "testing/output_capture.h"
#include "testing/scratch_dir.h"

namespace stsketch {

namespace {

// Slots of the block cache of the second pass; the cache's block length is
// the one the file's header states, within these bounds.
constexpr int kCacheSlots = 4;
constexpr int kLargestCachedBlock = 1 << 16;

// Runs the queries and the integrity check on the tree in `path`.
void exercise(const std::string& path, BlockCache* cache) {
  RTree tree(path.c_str(), cache);
  const float huge = std::numeric_limits<float>::max();
  const float coordinates[] = {0.0f, 5.0f, 5000.0f, -huge, huge};
  std::vector<float> point(tree.dimensions());
  std::vector<float> rect(2 * static_cast<std::size_t>(tree.dimensions()));
  for (float c : coordinates) {
    for (float& p : point) p = c;
    int id = -1;
    tree.nearest_object(point.data(), &id);
    for (int i = 0; i < tree.dimensions(); ++i) {
      rect[2 * i] = c < 0 ? c : -c;
      rect[2 * i + 1] = c < 0 ? -c : c;
    }
    LinList found;
    tree.range_search(rect.data(), &found);
  }
  tree.check_invariants();
}

}  // namespace

int fuzz_tree_file(const std::uint8_t* data, std::size_t size) {
  static const ScratchDir dir("tree-file");
  const std::string path = dir.path("input.tree");
  const SilencedOutput quiet;
  dir.write("input.tree", data, size);
  try {
    exercise(path, nullptr);
  } catch (const Error&) {
  }
  dir.release_open_files();

  if (size < 4) return 0;
  const int block_length = data[0] | data[1] << 8 | data[2] << 16 | (data[3] & 0x7f) << 24;
  if (block_length < 8 || block_length > kLargestCachedBlock) return 0;
  dir.write("input.tree", data, size);
  try {
    BlockCache cache(kCacheSlots, block_length);
    exercise(path, &cache);
  } catch (const Error&) {
  }
  dir.release_open_files();
  return 0;
}

}  // namespace stsketch
