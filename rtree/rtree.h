#pragma once

// The R*-tree over one tree file: a block file whose data blocks hold one node
// each (rtree/node_block.h) and whose user header area holds the tree header.
//
// Tree header: the first 21 bytes of the user header area, that is from byte
// 8 of the file; little-endian, no padding (root_block is not aligned).
//
// | offset in header | offset in file | width  | content                      |
// |------------------|----------------|--------|------------------------------|
// | 0                | 8              | 4      | dims                         |
// | 4                | 12             | 4      | data_count                   |
// | 8                | 16             | 4      | data_node_count              |
// | 12               | 20             | 4      | internal_node_count          |
// | 16               | 24             | 1      | root_is_leaf                 |
// | 17               | 25             | 4      | root_block                   |
// | 21               | 29             | B - 29 | zeros as this tree writes    |
// |                  |                |        | them; readers ignore them    |
//
// There is no magic number and no version. The header on disk is current only
// once the tree object has been destroyed.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "containers/lin_list.h"
#include "containers/min_heap.h"
#include "rtree/node_entry.h"
#include "rtree/rt_node.h"
#include "rtree/search_scratch.h"
#include "storage/block_cache.h"
#include "storage/block_cache_user.h"
#include "storage/block_file.h"

namespace stsketch {

// The number of objects (data_count) that the tree file at `tree_path` says
// it holds, read from its header without opening the tree (nothing is
// printed); -1 when there is no such file or it is too short for a header.
int stored_object_count(const char* tree_path);

// The tree object through which the system uses the R*-tree.
//
// Owns its block file, its two lists and its search scratch; the cache, when
// there is one, is the caller's, must outlive the tree, and carries every node
// read and write. Between operations the tree holds no loaded node, except
// after the empty-tree constructor, holds_object, or a delete_entry that found
// nothing, which leave the root loaded until the next operation releases it,
// and after insertions (see keep_internal_nodes): every operation that reads
// the file, or release_root, writes what is loaded back first.
//
// Its state is private: nodes, the build jobs, the checker and the tests use
// the operations below. Not copyable.
class RTree final : public BlockCacheUser {
 public:
  // Builds a tree from the region file `text_path` (an id and 2 * dims bounds
  // per record) into the tree file `tree_path` with block length
  // `block_length`. An existing tree file is kept with its own block length,
  // and the new nodes are appended behind its blocks. A record that is not a
  // region throws a stop (stsketch::Error) with a message naming it.
  RTree(const char* text_path, const char* tree_path, int block_length, BlockCache* cache,
        int dims);
  // Builds a tree from arrays held in memory: object k has the id ids[k] and
  // the rectangle bounds[2 * dims * k ...] (lower then upper bound per
  // dimension, as a region file's record holds them). The objects are
  // inserted in that order exactly as the region-file constructor inserts
  // the records of a file holding them, so both give the same tree file.
  // `tree_path` is kept as there; empty, the tree lives in a file of its own
  // in $TMPDIR (else /tmp) that has no name once the tree has opened it and
  // is gone with the tree. REQUIRES: bounds.size() == 2 * dims * ids.size().
  RTree(std::span<const int> ids, std::span<const float> bounds, const std::string& tree_path,
        int block_length, BlockCache* cache, int dims);
  // Opens the tree stored in `tree_path`. A header that does not describe a
  // usable tree throws a stop (stsketch::Error) with a message naming the file. With
  // `read_only` the file is opened for reading only and nothing is written to
  // it, not even the header at the end (for the commands that only query).
  // A read-only tree opened `quiet` prints none of its lines (the banner,
  // "heap size=" and "This R-Tree contains ..."), for commands whose answers
  // go to standard output.
  RTree(const char* tree_path, BlockCache* cache, bool read_only = false, bool quiet = false);
  // Starts an empty tree in `tree_path`; the root stays loaded.
  RTree(const char* tree_path, int block_length, BlockCache* cache, int dims);
  // Starts a tree in the new file `tree_path` without a single node and
  // without a cache: the packed build (rtree/packed_build.h) adds the nodes
  // and sets the counters and the root before the tree is destroyed.
  struct Unrooted {};
  RTree(const char* tree_path, int block_length, int dims, Unrooted);
  // Closes the tree unless close() did. A failure to write cannot be told
  // from here, as with a stream: call close() to hear of it. A tree
  // destroyed while a stop (stsketch::Error) unwinds the stack writes
  // nothing and says nothing: its file stays as the stop found it.
  ~RTree();
  // Stores the header (unless read-only), writes back what is loaded,
  // flushes the cache, closes the file and says "This R-Tree contains ..."
  // through the text sink (base/text_sink.h). A write that failed, here or in
  // an earlier node write, throws. Once closed, a tree answers nothing.
  void close();
  RTree(const RTree&) = delete;
  RTree& operator=(const RTree&) = delete;

  BlockFile& block_file() override { return *file_; }

  // Inserts `entry` (dims set, no tree, no loaded child) as one tree
  // insertion and counts one more object. The root and the internal nodes
  // it passed stay loaded unless keep_internal_nodes is false.
  void insert(std::unique_ptr<NodeEntry> entry);

  // Loads the node in root_block into root_node unless it is loaded.
  void load_root();
  // Destroys root_node (written back if changed) and everything loaded below
  // it; throws when a node could not be written.
  void release_root();

  // Decode and encode the 21 header bytes at the start of `buffer`.
  void read_header(const char* buffer);
  void write_header(char* buffer) const;

  // Sets *id to the object nearest to `point` (dims floats) by squared
  // distance, the first one reached among equally near ones; -1 when the tree
  // holds no object. Reads every node it visits (through the cache if any).
  // Releases the root first and uses the tree's own search scratch.
  void nearest_object(const float* point, int* id);
  // The same search with the caller's `scratch` (from make_scratch), which
  // it leaves with an empty queue. REQUIRES: no insertion since the root was
  // last released (it reads the stored nodes). Without a cache the tree reads its nodes
  // straight from the file's mapping and changes nothing, so any number of
  // threads may run it at once on one tree, each with its own scratch, as
  // long as no thread changes the tree. Through a cache, which changes with
  // every read, one call at a time.
  void nearest_object(const float* point, int* id, SearchScratch& scratch) const;
  // A scratch for nearest_object: a queue as large as the tree's own (set up
  // silently) and a node buffer of B bytes.
  std::unique_ptr<SearchScratch> make_scratch() const;

  // Appends to `ids` the id of every object whose rectangle shares a point
  // with `rect` (or contains it), in the order of a depth-first walk in slot
  // order. Reads the node bytes straight from the file's mapping, or through
  // the cache, without building nodes. Releases the root first.
  void range_search(const float* rect, std::vector<int>* ids);
  // The same objects, each prepended to `result` as an item with its id and
  // rectangle (so the list holds them in the reverse walk order); the list
  // owns the items.
  void range_search(const float* rect, LinList* result);

  // Removes the first object that matches `entry` (same id, every bound
  // within 1e-8); nodes that fall below the minimum fill are dissolved and
  // their entries reinserted. False, with the tree unchanged, when absent.
  bool delete_entry(const NodeEntry& entry);
  // True when the tree holds an object matching `entry`.
  bool holds_object(const NodeEntry& entry);

  // As nearest_object, among the objects whose lower corner `point`
  // dominates (no lower bound above the point's coordinate). Assumes
  // coordinates that are not negative. Releases the root first.
  void nearest_dominated(const float* point, int* id);

  // Checks the stored tree with a TreeCheck (rtree/tree_check.h), after
  // releasing the root. Returns "" or every problem found, one a line.
  std::string check_invariants();

  // The queries' guard against damaged child references, which the file
  // format cannot rule out. A query starts a walk, and every node it loads
  // takes a step: the process ends with a message naming the file and the
  // block when the block was reached before in the same walk (a cycle, or a
  // block that two parents reference) or holds a level other than
  // `expected_level`, its parent's level minus one (-1 for the root, which
  // may hold any level).
  // Both use the walk marks of the tree's own walks (walk_); the overloads
  // those of `scratch`.
  void start_walk();
  void step_walk(const char* operation, int block, int level, int expected_level);
  void start_walk(SearchScratch& scratch) const;
  void step_walk(SearchScratch& scratch, const char* operation, int block, int level,
                 int expected_level) const;

  // The number of slots per node for this tree's block length and dims.
  int max_entries() const { return max_entries_; }

  // Reads data block `block` into `buffer` (B bytes), through the cache if any.
  void load_node_block(char* buffer, int block);
  // Writes `buffer` (B bytes) over data block `block`, through the cache if any.
  void store_node_block(const char* buffer, int block);
  // The write of a node being destroyed, which must not throw: a failure is
  // kept, later writes are skipped, and the operation under way throws it
  // when it ends (see throw_kept_failure).
  void store_node_block_from_destructor(const char* buffer, int block);
  // The bytes of data block `block`, valid until the next call, node write
  // or use of the cache: straight from the file's mapping without a cache,
  // else the cache's copy (BlockCache::view_block).
  const char* node_bytes(int block);
  // As node_bytes, with `scratch`'s node buffer for a cache without slots.
  const char* node_bytes(int block, SearchScratch& scratch) const;

  // A buffer of B bytes in which a node encodes itself before it is stored;
  // its contents are the caller's until the store.
  std::vector<char>& store_buffer() { return store_buffer_; }

  // Arrays of max_entries slots that nodes no longer use, kept for the next
  // node: take_slots gives one (null when none is kept), give_slots keeps
  // one whose slots hold no loaded child.
  std::unique_ptr<NodeEntry[]> take_slots();
  void give_slots(std::unique_ptr<NodeEntry[]> slots);

  // What a node asks of its tree during an operation.
  int dimensions() const { return dims; }
  // A new zeroed data block at the end of the file, written straight to the
  // file also with a cache; returns its number.
  int add_node_block();
  bool is_root(const RTNode* node) const { return root_node.get() == node; }
  bool root_is_data_node() const { return root_node->level == 0; }
  // Forced reinsertion of data nodes, once per tree insertion.
  bool data_level_reinserted() const { return data_level_reinserted_; }
  void mark_data_level_reinserted() { data_level_reinserted_ = true; }
  // Queues an entry for insertion within the current tree insertion.
  void queue_reinsertion(std::unique_ptr<ListItem> item) {
    insertion_queue.prepend(std::move(item));
  }
  // Queues an entry of a dissolved node for reinsertion after a deletion.
  void queue_orphan(std::unique_ptr<ListItem> item) { orphan_queue.prepend(std::move(item)); }
  // The counters: one node of `level` more or fewer, one object fewer.
  void count_node(int level, int change) {
    (level == 0 ? data_node_count : internal_node_count) += change;
  }
  void count_removed_object() { --data_count; }

  // The counters of the tree header, and the root's block.
  int object_count() const { return data_count; }
  int data_nodes() const { return data_node_count; }
  int internal_nodes() const { return internal_node_count; }
  int root_block_number() const { return root_block; }
  // 1 until the root first splits (stored in the header, never read).
  std::uint8_t root_is_leaf_flag() const { return root_is_leaf; }
  // The packed build's tree: `objects` objects under the root in `block`.
  void set_packed_root(int objects, int block, bool leaf) {
    data_count = objects;
    root_block = block;
    root_is_leaf = leaf ? 1 : 0;
  }
  // Replaces the cache (not owned; null for none) that carries the node reads
  // and writes. REQUIRES: no node loaded, and no block of this tree changed
  // in the old cache and not yet written.
  void set_cache(BlockCache* block_cache) { cache = block_cache; }

  // The root while an operation has it loaded, else null.
  RTNode* loaded_root() const { return root_node.get(); }

  // True (the default): an insertion leaves the root and the internal nodes
  // on its paths loaded, so that the next insertion neither decodes them
  // again nor writes them; they are written once, when the root is released.
  // False: every node is written back at the end of each insertion (the
  // straightforward insertion, which tests compare against). The tree file is
  // the same.
  bool keeps_internal_nodes() const { return keep_internal_nodes; }
  void set_keep_internal_nodes(bool keep) { keep_internal_nodes = keep; }

  // For tests: the tree's own search scratch, and the entries still queued
  // in the current tree insertion and after a deletion.
  const SearchScratch& own_scratch() const { return *search_scratch; }
  LinList& pending_insertions() { return insertion_queue; }
  LinList& pending_orphans() { return orphan_queue; }

 private:
  BlockCache* cache;                // not owned; null for none
  bool keep_internal_nodes = true;  // see keeps_internal_nodes()
  int dims;
  int data_count = 0;           // objects in the tree
  int data_node_count = 0;      // data nodes reachable from the root
  int internal_node_count = 0;  // internal nodes reachable from the root
  int root_block = 0;
  std::uint8_t root_is_leaf = 1;  // 1 until the root first splits; never read
  // During one tree insertion: a data node has made its forced reinsertion
  // (once per tree insertion, at the data level only).
  bool data_level_reinserted_ = false;
  LinList insertion_queue;  // entries still to insert in the current tree insertion
  LinList orphan_queue;     // entries of dissolved nodes waiting for reinsertion
  // The queue and walk marks of the tree's own queries; its queue of 10000
  // items is announced with "heap size=" when the tree opens.
  std::unique_ptr<SearchScratch> search_scratch;

  // The walk marks of the tree's own walks that are not best-first queries
  // (insertion, deletion, lookup, range queries and the checker):
  // start_walk() and step_walk() without a scratch. Its queue holds nothing;
  // its node buffer (B bytes) takes node_bytes(block) through the cache.
  SearchScratch walk_{0, 0};
  std::vector<char> store_buffer_;                         // B bytes, see store_buffer()
  std::vector<std::unique_ptr<NodeEntry[]>> spare_slots_;  // see take_slots()

  // Checks dims and the block length and sets up a tree without nodes.
  void set_up(int dims);
  // The first steps of the build and empty-tree constructors: set_up and a
  // new root data node.
  void start_empty(int dims);
  // Ends the process unless this block length and dims give at least 5 slots.
  void check_capacity(const char* operation) const;
  // Reads every record of the region file and inserts it.
  void insert_records(const char* text_path);
  // Inserts the object `id` with the rectangle `bounds` (2 * dims floats) as
  // the `count`-th object of a build (from 1), with the build's progress.
  void insert_record(int id, const float* bounds, int count);
  // Makes the tree's own search scratch, its queue of 10000 items announced.
  void make_search_scratch();
  // One node of a search: its bytes through `scratch`, checked (level and
  // count stored, and the walk guard naming `operation`); sets *level and
  // *count and returns the first packed entry.
  const char* walk_node(const char* operation, int block, int expected_level,
                        SearchScratch& scratch, int* level, int* count) const;
  // The best-first walk of the nearest searches: from the root, each node
  // read through walk_node (naming `operation`) and handed to
  // expand(entries, level, count), which pushes its children on the
  // scratch's queue; then the item of smallest key is popped and walked to,
  // until the queue is empty or done(key) holds for the popped key.
  template <typename Expand, typename Done>
  void best_first(const char* operation, SearchScratch& scratch, Expand&& expand,
                  Done&& done) const;
  // The nearest search on the file's mapping, without a cache, and through
  // the cache (see rtree_search.cpp).
  void nearest_on_mapping(const float* point, int* id, SearchScratch& scratch) const;
  void nearest_through_cache(const float* point, int* id, SearchScratch& scratch) const;
  // One step of nearest_through_cache: the children of a node of level 1
  // (`count` packed entries at `entry`) pushed, with a look ahead at the
  // next node read (see rtree_search.cpp).
  void expand_ahead(const float* point, int* id, float* best, const char* entry, int count,
                    SearchScratch& scratch) const;
  // The squared distance from `point` of some object (kHuge for none found):
  // the nearest object of the data node reached by following, from the
  // root, the child of smallest key. Reads the file's mapping, and keeps in
  // `scratch` the blocks it read and their keys (SearchScratch::path_keys).
  float nearest_bound(const float* point, SearchScratch& scratch) const;
  // The range queries' depth-first walk: calls found(entries, count,
  // proper) with the packed entries of every data node it reaches; `proper`
  // tells that no lower bound of `rect` lies above its upper one.
  template <typename Found>
  void range_walk(const float* rect, Found&& found);
  // One tree insertion; counts an object when `count_object`.
  void insert_entry(std::unique_ptr<NodeEntry> entry, bool count_object);
  // close()'s work.
  void shut_down();
  // Throws the failure a node's destructor kept, if any.
  void throw_kept_failure();

  std::unique_ptr<BlockFile> file_;
  int max_entries_ = 0;
  bool shut_down_ = false;
  bool read_only_ = false;
  bool quiet_ = false;
  std::unique_ptr<Error> kept_failure_;  // the first failed write of a node's destructor

  // Declared last, so that a loaded root, which is written back when it is
  // destroyed, goes before the block file however the tree object ends.
  std::unique_ptr<RTNode> root_node;  // the root while an operation has it loaded
};

}  // namespace stsketch
