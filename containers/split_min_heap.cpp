/*
 * Sizes the heap's arrays once, at construction, and reports overflow through MinHeap's routine.
 */
#include "containers/split_min_heap.h"

#include <cassert>

#include "containers/min_heap.h"

namespace stsketch {

// The extra element lets positions start at 1.
SplitMinHeap::SplitMinHeap(int capacity)
    : capacity_(capacity),
      keys_(static_cast<std::size_t>(capacity) + 1),
      items_(static_cast<std::size_t>(capacity) + 1) {
  assert(capacity >= 0);
}

void SplitMinHeap::stop_full() const { stop_heap_full(used_, capacity_); }

}  // namespace stsketch
