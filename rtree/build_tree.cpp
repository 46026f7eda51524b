#include "rtree/build_tree.h"

#include <cstdio>

#include "base/atomic_output.h"
#include "base/report.h"
#include "rtree/rtree.h"
#include "storage/block_cache.h"

namespace stsketch {

void build_tree_job(const BuildTreeParams& p) {
  BlockCache cache(0, p.block_length);
  // The tree flushes the cache when it closes, so it goes first.
  RTree tree(p.regions.c_str(), p.tree.c_str(), p.block_length, &cache, p.dims);
  tree.close();
}

void build_new_tree(const BuildTreeParams& p) {
  AtomicOutput target(p.tree, {p.regions});
  require_open(target, "BlockFile::new_file: Schreibfehler");
  // The block file creates its file itself: the reserved name is handed over.
  std::remove(target.path().c_str());
  build_tree_job({p.regions, target.path(), p.block_length, p.dims});
  commit_or_bail_out(target, "BlockFile::new_file: Schreibfehler");
}

}  // namespace stsketch
