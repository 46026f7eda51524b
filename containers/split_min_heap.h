#pragma once

#include <limits>
#include <vector>

namespace stsketch {

// A binary min-heap of items (key, ref, level) that keeps them in exactly the
// positions a MinHeap (containers/min_heap.h) of the same capacity keeps them
// after the same pushes and pops: the same comparisons of keys, the same
// moves, so that items of equal keys come out in the same order. The keys lie
// in one array and the refs and levels in another, so that the comparisons
// read packed floats; and an item that is never used once it comes out can
// be pushed as its key alone, +infinity, which either heap places at the end
// without a move.
//
// Storage is allocated by the constructor only. Filling the heap beyond its
// capacity prints and throws as MinHeap does (stsketch::Error). Not copyable.
class SplitMinHeap {
 public:
  // An empty heap of `capacity` items. REQUIRES: capacity >= 0.
  explicit SplitMinHeap(int capacity);
  SplitMinHeap(const SplitMinHeap&) = delete;
  SplitMinHeap& operator=(const SplitMinHeap&) = delete;

  void clear() { used_ = 0; }
  int used() const { return used_; }
  int capacity() const { return capacity_; }

  // As MinHeap::push(level, ref, key).
  void push(float key, int ref, int level) {
    if (used_ == capacity_) stop_full();
    float* const keys = keys_.data();
    Item* const items = items_.data();
    int a = ++used_;
    while (a != 1) {
      const int b = a / 2;
      if (!(keys[b] > key)) break;
      keys[a] = keys[b];
      items[a] = items[b];
      a = b;
    }
    keys[a] = key;
    items[a] = Item{ref, level};
  }

  // `n` pushes of an item of key +infinity, whose ref and level are left
  // unset: no key lies above it, so each one stays where it is put.
  void push_never(int n) {
    if (n > capacity_ - used_) {
      used_ = capacity_;
      stop_full();
    }
    float* const keys = keys_.data() + used_ + 1;
    for (int k = 0; k < n; ++k) keys[k] = std::numeric_limits<float>::infinity();
    used_ += n;
  }

  // The key of the item that pop_min takes next. REQUIRES: used() > 0.
  float min_key() const { return keys_[1]; }

  // As MinHeap::pop_min: sets *key, *ref and *level to the item of smallest
  // key and removes it; false, with nothing set, when the heap is empty.
  bool pop_min(float* key, int* ref, int* level) {
    if (used_ == 0) return false;
    float* const keys = keys_.data();
    Item* const items = items_.data();
    *key = keys[1];
    *ref = items[1].ref;
    *level = items[1].level;
    const int n = used_--;
    const float moving_key = keys[n];
    const Item moving = items[n];
    const int last = n - 1;
    int b = 1;
    while (2 * b <= last) {
      int child = 2 * b;
      if (child < last && keys[child] >= keys[child + 1]) ++child;
      if (!(moving_key > keys[child])) break;
      keys[b] = keys[child];
      items[b] = items[child];
      b = child;
    }
    keys[b] = moving_key;
    items[b] = moving;
    return true;
  }

 private:
  struct Item {
    int ref;
    int level;
  };

  // Prints "used=U, hsize=C" through the text sink and throws, as MinHeap.
  [[noreturn]] void stop_full() const;

  int capacity_;
  int used_ = 0;
  // Position p = 1 ... used_ at index p (index 0 unused), as MinHeap's p - 1.
  std::vector<float> keys_;
  std::vector<Item> items_;
};

}  // namespace stsketch
