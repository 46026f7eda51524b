#pragma once

// The packed build: an R*-tree file bulk-loaded by Sort-Tile-Recursive
// packing instead of one insertion per object. The file has the layout of
// every tree file (rtree/rtree.h, rtree/node_block.h): every query, the
// console and check_invariants read it; later insertions and deletions work
// on it as on any tree. Its bytes are not those of the insertion build,
// which the jobs keep using.
//
// Packing: the objects are sorted by the centre of their extent in
// dimension 0 and cut into slabs of whole nodes, each slab sorted by
// dimension 1 and so on (ties by input order; -0.0f and +0.0f are equal,
// and a NaN centre comes after every number); each run of max_entries - 2
// objects in that order fills one data node. The data nodes' rectangles are
// packed the same way into the level above, until one node is left: the
// root. Blocks: the data nodes first, then each level upwards; the root is
// the last block.

#include <string>
#include <vector>

#include "rtree/build_tree.h"

namespace stsketch {

// Packs the objects ids[k] with rectangles bounds[2 * dims * k ...] (lower
// then upper bound per dimension) into the new tree file `tree_path` with
// blocks of `block_length` bytes; an existing file of that name is replaced.
// Prints the block file's banner and, when done, "This R-Tree contains ...".
// Ends the process with a message naming the file when the block length
// and dims give fewer than 5 slots per node or the file cannot be written.
// REQUIRES: dims >= 1, bounds.size() == 2 * dims * ids.size().
void pack_tree(const std::string& tree_path, int block_length, int dims,
               const std::vector<int>& ids, const std::vector<float>& bounds);

// `build-tree --packed`: reads every record of the region file `p.regions`
// (an id and 2 * p.dims bounds a line) and packs them into `p.tree` with
// blocks of `p.block_length` bytes; the tree file appears only once complete
// (written under a temporary name and renamed). A record that is not a region
// throws a stop (stsketch::Error) with a message naming file and line before
// any output is touched.
void build_packed_tree_job(const BuildTreeParams& p);

}  // namespace stsketch
