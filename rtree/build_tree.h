#pragma once

namespace stsketch {

// The tree build: builds the R*-tree of the regions in `region_path` (a region file of
// `dims` dimensions) into the tree file `tree_path` with blocks of
// `block_length` bytes, through a block cache of 0 slots, then destroys the
// tree (which stores it) and after it the cache.
// An existing tree file is built onto in place (its blocks stay, the new
// nodes follow them).
void build_tree_job(const char* region_path, const char* tree_path, int block_length, int dims);

// Builds a new tree as build_tree_job does, into a temporary file beside
// `tree_path` that replaces the tree file only once the build succeeded
// (base/atomic_output.h): a run that fails or is stopped leaves an existing
// tree file as it was. Refuses, before reading anything, a tree path that is
// not a regular file or is the region file itself.
void build_new_tree(const char* region_path, const char* tree_path, int block_length, int dims);

}  // namespace stsketch
