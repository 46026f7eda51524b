#include "containers/min_heap.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "base/error.h"
#include "base/report.h"
#include "base/text_sink.h"

namespace stsketch {

void MinHeap::set_capacity(int n) {
  assert(n >= 0);
  hsize = n;
  used = 0;
  items = std::make_unique<HeapItem[]>(n);
  sayf("heap size=%d\n", n);
}

void stop_heap_full(int used, int capacity) {
  sayf("used=%d, hsize=%d", used, capacity);
  // The two halves go to different streams: keep them in order on a terminal.
  say_flush();
  throw Error("heap exceeded...\n");
}

void MinHeap::stop_full() const { stop_heap_full(used, hsize); }

void MinHeap::insert_at(const HeapItem& item, int p) {
  assert(0 <= p && p <= used && used < hsize);
  for (int i = used; i > p; --i) items[i].assign(items[i - 1]);
  items[p].assign(item);
  ++used;
}

}  // namespace stsketch
