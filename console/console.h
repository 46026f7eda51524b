#pragma once

namespace stsketch {

// An interactive front end to one spatial index: the five operations every
// console offers, in this order. Consoles are destroyed through their own
// type, never through this interface.
class Console {
 public:
  // Builds a tree of `dimension` dimensions from `data_file` into the new
  // file `tree_file` with blocks of `length` bytes, served by a fresh cache of
  // `slots` blocks. False when the user keeps a tree that is still in memory
  // (nothing changes then).
  virtual bool build_tree(const char* tree_file, const char* data_file, int length, int dimension,
                          int slots) = 0;
  // Destroys the tree in memory (it writes itself back) and the cache.
  virtual void free_tree() = 0;
  // The number of objects meeting `rect` (per dimension low then high); *io
  // receives the node reads that missed the cache.
  virtual int query_single(const float* rect, int* io) = 0;
  // The command loop, until the user quits or the input ends.
  virtual void run() = 0;
  virtual void print_banner() = 0;

 protected:
  ~Console() = default;
};

}  // namespace stsketch
