#include "rtree/build_tree.h"

#include <cstdio>

#include "base/atomic_output.h"
#include "base/report.h"
#include "rtree/rtree.h"
#include "storage/block_cache.h"

namespace stsketch {

void build_tree_job(const char* region_path, const char* tree_path, int block_length, int dims) {
  BlockCache cache(0, block_length);
  // The tree flushes the cache when it closes, so it goes first.
  RTree tree(region_path, tree_path, block_length, &cache, dims);
  tree.close();
}

void build_new_tree(const char* region_path, const char* tree_path, int block_length, int dims) {
  AtomicOutput target(tree_path, {region_path});
  require_open(target, "BlockFile::new_file: Schreibfehler");
  // The block file creates its file itself: the reserved name is handed over.
  std::remove(target.path().c_str());
  build_tree_job(region_path, target.path().c_str(), block_length, dims);
  commit_or_bail_out(target, "BlockFile::new_file: Schreibfehler");
}

}  // namespace stsketch
