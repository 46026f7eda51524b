#include "containers/min_heap.h"

#include <cassert>
#include <cstdio>

#include "base/report.h"

namespace stsketch {

void MinHeap::set_capacity(int n) {
  assert(n >= 0);
  hsize = n;
  used = 0;
  items = std::make_unique<HeapItem[]>(n);
  std::printf("heap size=%d\n", n);
}

void MinHeap::push(const HeapItem& item) {
  if (used == hsize) {
    std::printf("used=%d, hsize=%d", used, hsize);
    // The two halves go to different streams: keep them in order on a terminal.
    std::fflush(stdout);
    error("heap exceeded...\n", true);
  }
  insert_at(item, used);
  int a = used;
  while (a != 1) {
    const int b = a / 2;
    if (!(items[b - 1].key > items[a - 1].key)) break;
    exchange(a, b);
    a = b;
  }
}

bool MinHeap::pop_min(HeapItem& out) {
  if (used == 0) return false;
  out.assign(items[0]);
  --used;
  items[0].assign(items[used]);
  int b = 1;
  while (2 * b <= used) {
    int child = 2 * b;
    if (child + 1 <= used && items[child - 1].key >= items[child].key) ++child;
    if (!(items[b - 1].key > items[child - 1].key)) break;
    exchange(child, b);
    b = child;
  }
  return true;
}

void MinHeap::insert_at(const HeapItem& item, int p) {
  assert(0 <= p && p <= used && used < hsize);
  for (int i = used; i > p; --i) items[i].assign(items[i - 1]);
  items[p].assign(item);
  ++used;
}

void MinHeap::exchange(int child, int parent) {
  HeapItem temporary(items[parent - 1].dims);
  temporary.assign(items[parent - 1]);
  items[parent - 1].assign(items[child - 1]);
  items[child - 1].assign(temporary);
}

}  // namespace stsketch
