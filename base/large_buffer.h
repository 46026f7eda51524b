#pragma once

#include <cstddef>

namespace stsketch {

// A zero-filled block of bytes for a large table that is read at random:
// anonymous memory, on huge pages where the system grants them (a table of
// hundreds of megabytes on 4 KiB pages costs a page walk on most reads).
// Movable, not copyable.
class LargeBuffer {
 public:
  LargeBuffer() = default;
  // `size` zero bytes. Ends the run through bail_out when memory runs out.
  explicit LargeBuffer(std::size_t size);
  ~LargeBuffer();
  LargeBuffer(LargeBuffer&& other) noexcept;
  LargeBuffer& operator=(LargeBuffer&& other) noexcept;
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;

  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  void release();

  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;  // bytes of the mapping (size_ rounded up), 0: none
};

// Memory for a container that grows into a large table read at random (a
// std::vector<T, LargeTableAllocator<T>>): blocks of 2 MiB and more are
// anonymous mappings advised onto huge pages, as LargeBuffer's; smaller ones
// come from operator new. Throws std::bad_alloc when memory runs out.
void* allocate_large_table(std::size_t bytes);
void release_large_table(void* memory, std::size_t bytes);

template <typename T>
struct LargeTableAllocator {
  using value_type = T;
  LargeTableAllocator() = default;
  template <typename U>
  LargeTableAllocator(const LargeTableAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(allocate_large_table(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { release_large_table(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const LargeTableAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace stsketch
