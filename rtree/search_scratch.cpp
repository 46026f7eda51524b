#include "rtree/search_scratch.h"

#include <cassert>
#include <memory>

namespace stsketch {

SearchScratch::SearchScratch(int heap_capacity, int block_length)
    : queue(heap_capacity), node_buffer(static_cast<std::size_t>(block_length)) {
  assert(heap_capacity >= 0 && block_length >= 0);
  // MinHeap::set_capacity's storage, without its line on standard output.
  heap.hsize = heap_capacity;
  heap.used = 0;
  heap.items = std::make_unique<HeapItem[]>(static_cast<std::size_t>(heap_capacity));
}

}  // namespace stsketch
