#include "containers/min_heap.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "base/report.h"

namespace stsketch {

void MinHeap::set_capacity(int n) {
  assert(n >= 0);
  hsize = n;
  used = 0;
  items = std::make_unique<HeapItem[]>(n);
  std::printf("heap size=%d\n", n);
}

void MinHeap::stop_full() const {
  std::printf("used=%d, hsize=%d", used, hsize);
  // The two halves go to different streams: keep them in order on a terminal.
  std::fflush(stdout);
  error("heap exceeded...\n", true);
  std::abort();  // not reached: error ends the process
}

void MinHeap::insert_at(const HeapItem& item, int p) {
  assert(0 <= p && p <= used && used < hsize);
  for (int i = used; i > p; --i) items[i].assign(items[i - 1]);
  items[p].assign(item);
  ++used;
}

}  // namespace stsketch
