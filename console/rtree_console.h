#pragma once

#include <memory>
#include <string>

#include "console/console.h"
#include "rtree/rtree.h"
#include "storage/block_cache.h"

namespace stsketch {

// A line-oriented command interpreter on standard input and output over at
// most one R*-tree and the block cache that serves it.
//
// Commands, one per line, matched case-insensitively against the whole line
// (other lines are ignored without a word):
//
//   EXIT     asks, then ends the loop
//   BUILD    asks for a new tree file, a data file, the dimension, the block
//            length and the cache size, then builds the tree
//   FREE     frees the tree (written back) and the cache
//   LOAD     asks for a tree file, the block length and the cache size, then
//            opens the tree
//   QRYSNGL  a range query, its count of objects and its page faults
//   NNSNGL   a nearest-object query, its count (0 or 1), its page faults and
//            the id found
//   FLUSH    writes the cache's dirty blocks back
//
// States: empty (no tree, no cache), cache only (a LOAD declined at its last
// question), tree with cache. The dialogues offer the last block length,
// dimension and cache size entered as defaults.
//
// At the end of standard input, wherever it is met, the console prints
// "Quitting...\n" and leaves the loop; the destructor then frees a tree still
// in memory without asking. Lines are read whole, of any length.
//
// Owns its tree and its cache; the cache outlives the tree. Not copyable.
class RTreeConsole final : public Console {
 public:
  // Prints the banner.
  RTreeConsole();
  // Closes the console unless close() did.
  ~RTreeConsole();
  // Asks whether to free a tree still in memory (frees it without asking once
  // the input has ended), then destroys the cache. A tree the user declines
  // to free is neither written back nor destroyed. A tree that cannot be
  // written throws (stsketch::Error).
  void close();
  RTreeConsole(const RTreeConsole&) = delete;
  RTreeConsole& operator=(const RTreeConsole&) = delete;

  bool build_tree(const char* tree_file, const char* data_file, int length, int dimension,
                  int slots) override;
  void free_tree() override;
  // Without a cache: prints "Error: Cache is not available\n" and answers 0
  // objects and 0 I/Os. REQUIRES: a tree, when there is a cache.
  int query_single(const float* rect, int* io) override;
  void run() override;
  void print_banner() override;

  // Prints `prompt`, then reads the next line without its line break into
  // *line. False at the end of the input (then the input counts as ended).
  // A last line without a line break is still a line.
  bool read_line(const char* prompt, std::string* line);
  // Asks "<question> (y/n)?" until a line begins with y or n (either case).
  // False for N, and false once the input has ended.
  bool ask_yes_no(const char* question);
  // True when `name` opens for reading.
  static bool file_exists(const std::string& name);
  // "Block length(<current>): ": an empty line keeps the current value, a line
  // converting to 0 asks again, any other value is taken. Returns block_length.
  int ask_block_length();
  // "Cache size(<current>): ": as ask_block_length, but a negative value asks
  // again and 0 is taken. Returns cache_size.
  int ask_cache_size();
  // The object nearest to `point` into *id: returns 1, or 0 for a tree
  // without objects (*id = -1); *io as for query_single. Without a cache it
  // answers as query_single does, leaving *id at -1. Same REQUIRES as
  // query_single.
  int nn_single(const float* point, int* io, int* id);

  // True once the end of standard input has been met.
  bool input_ended() const { return input_ended_; }

 private:
  void build_dialogue();
  void load_dialogue();
  void query_command();
  void nearest_command();
  // Reads `count` numbers, one per "Enter mbr[<i>]: " prompt, into values.
  // False when the input ends first.
  bool read_coordinates(int count, float* values);

  // Declared before `tree`, so that the cache outlives the tree.
  std::unique_ptr<BlockCache> cache;  // the cache that serves `tree`, or none
  std::unique_ptr<RTree> tree;        // the tree in memory, or none
  int block_length = 1024;            // for the next build or load
  int dims = 2;                       // for the next build
  int cache_size = 0;                 // cache slots for the next build or load
  bool input_ended_ = false;
  bool closed_ = false;  // close() ran
};

}  // namespace stsketch
