#pragma once

namespace stsketch {

// Job 1: builds the R*-tree of the regions in `region_path` (a region file of
// `dims` dimensions) into the tree file `tree_path` with blocks of
// `block_length` bytes, through a block cache of 0 slots, then destroys the
// tree (which stores it) and after it the cache.
void build_tree_job(const char* region_path, const char* tree_path, int block_length, int dims);

}  // namespace stsketch
