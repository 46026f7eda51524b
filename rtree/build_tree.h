#pragma once

#include <string>

namespace stsketch {

// The tree build's parameters, taken whole by build_tree_job and
// build_new_tree.
struct BuildTreeParams {
  std::string regions;   // the region file
  std::string tree;      // the tree file
  int block_length = 0;  // bytes per block
  int dims = 0;          // dimensions of the regions
};

// The tree build: builds the R*-tree of the regions in `p.regions` (a region
// file of `p.dims` dimensions) into the tree file `p.tree` with blocks of
// `p.block_length` bytes, through a block cache of 0 slots, then destroys the
// tree (which stores it) and after it the cache.
// An existing tree file is built onto in place (its blocks stay, the new
// nodes follow them).
void build_tree_job(const BuildTreeParams& p);

// Builds a new tree as build_tree_job does, into a temporary file beside
// `p.tree` that replaces the tree file only once the build succeeded
// (base/atomic_output.h): a run that fails or is stopped leaves an existing
// tree file as it was. Refuses, before reading anything, a tree path that is
// not a regular file or is the region file itself.
void build_new_tree(const BuildTreeParams& p);

}  // namespace stsketch
