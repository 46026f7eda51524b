#include "rtree/build_tree.h"

#include "rtree/rtree.h"
#include "storage/block_cache.h"

namespace stsketch {

void build_tree_job(const char* region_path, const char* tree_path, int block_length, int dims) {
  BlockCache cache(0, block_length);
  {
    // The tree flushes the cache when it is destroyed, so it goes first.
    RTree tree(region_path, tree_path, block_length, &cache, dims);
  }
}

}  // namespace stsketch
