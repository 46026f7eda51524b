#pragma once

#include <memory>

namespace stsketch {

// Prints "used=`used`, hsize=`capacity`" through the text sink and throws
// (stsketch::Error): a search heap is full.
[[noreturn]] void stop_heap_full(int used, int capacity);

// One element of a `MinHeap`: a node entry waiting in a best-first search.
struct HeapItem {
  HeapItem() = default;
  explicit HeapItem(int d) : dims(d) {}

  // Copies `level`, `ref` and `key`; `dims` stays what it was.
  void assign(const HeapItem& other) {
    level = other.level;
    ref = other.ref;
    key = other.key;
  }

  int dims = 0;      // number of dimensions, fixed at construction
  int level = 0;     // level of the node the entry was taken from
  int ref = 0;       // child block number or object id
  float key = 0.0f;  // priority: smaller keys come out first
};

// A binary min-heap of `HeapItem`s by `key` with a fixed capacity.
//
// Position p = 1 ... `used` is stored at `items[p - 1]`; the key at p / 2 is
// never larger than the key at p. Moving an item up or down copies its
// level, ref and key only: every array element keeps its own `dims`. Storage is allocated only by
// `set_capacity`, so `push` and `pop_min` allocate nothing. Filling the heap
// beyond its capacity throws (stsketch::Error). Users empty it by setting `used` = 0.
class MinHeap {
 public:
  MinHeap() = default;
  MinHeap(const MinHeap&) = delete;
  MinHeap& operator=(const MinHeap&) = delete;

  // Discards the contents and any previous storage, allocates n items and
  // prints "heap size=n" through the text sink. REQUIRES: n >= 0.
  void set_capacity(int n);

  // Adds a copy of item's `level`, `ref` and `key`. An item whose key equals
  // its parent's stays below it. On a full heap prints "used=%d, hsize=%d" on
  // standard output and throws (stsketch::Error) through `error`.
  void push(const HeapItem& item) { push(item.level, item.ref, item.key); }
  // The same with the three fields; inline, as the best-first searches push
  // every entry of every internal node they visit.
  void push(int level, int ref, float key) {
    if (used == hsize) stop_full();
    HeapItem* const heap = items.get();
    int a = ++used;
    while (a != 1) {
      const int b = a / 2;
      if (!(heap[b - 1].key > key)) break;
      heap[a - 1].assign(heap[b - 1]);
      a = b;
    }
    heap[a - 1].level = level;
    heap[a - 1].ref = ref;
    heap[a - 1].key = key;
  }

  // Assigns the item with the smallest key to out (its `dims` untouched) and
  // removes it; on equal child keys the sift-down follows the right child.
  // False, with out unchanged, when the heap is empty.
  bool pop_min(HeapItem& out) {
    if (used == 0) return false;
    HeapItem* const heap = items.get();
    out.assign(heap[0]);
    const int n = --used;
    HeapItem moving;
    moving.assign(heap[n]);
    int b = 1;
    while (2 * b <= n) {
      int child = 2 * b;
      if (child < n && heap[child - 1].key >= heap[child].key) ++child;
      if (!(moving.key > heap[child - 1].key)) break;
      heap[b - 1].assign(heap[child - 1]);
      b = child;
    }
    heap[b - 1].assign(moving);
    return true;
  }

  // Places item at array index p after moving the items at p ... used - 1 up by
  // one; increases `used`. REQUIRES: 0 <= p <= used < hsize.
  void insert_at(const HeapItem& item, int p);

  int hsize = 0;                      // capacity
  int used = 0;                       // items held, 0 <= used <= hsize
  std::unique_ptr<HeapItem[]> items;  // hsize items; null before set_capacity

 private:
  // Prints "used=%d, hsize=%d" and throws: the heap is full.
  [[noreturn]] void stop_full() const;
};

}  // namespace stsketch
