#include "base/large_buffer.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "base/report.h"

namespace stsketch {

namespace {
// Huge pages are 2 MiB on the machines this runs on; the mapping is rounded
// up to them so that its last part may be a huge page too.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}  // namespace

LargeBuffer::LargeBuffer(std::size_t size) : size_(size) {
  if (size == 0) return;
  mapped_ = (size + kHugePage - 1) / kHugePage * kHugePage;
  void* memory = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    const std::string reason = std::strerror(errno);
    bail_out(("cannot allocate " + std::to_string(size) + " bytes: " + reason + "\n").c_str());
  }
#ifdef MADV_HUGEPAGE
  madvise(memory, mapped_, MADV_HUGEPAGE);  // a hint: without huge pages it works as well
#endif
  data_ = static_cast<unsigned char*>(memory);
}

LargeBuffer::~LargeBuffer() { release(); }

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

void LargeBuffer::release() {
  if (mapped_ > 0) munmap(data_, mapped_);
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}

// Under AddressSanitizer every table comes from operator new, whose blocks it
// guards.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapTables = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMapTables = false;
#else
constexpr bool kMapTables = true;
#endif
#else
constexpr bool kMapTables = true;
#endif

void* allocate_large_table(std::size_t bytes) {
  if (!kMapTables || bytes < kHugePage) return ::operator new(bytes);
  const std::size_t mapped = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  madvise(memory, mapped, MADV_HUGEPAGE);  // a hint, as for LargeBuffer
#endif
  return memory;
}

void release_large_table(void* memory, std::size_t bytes) {
  if (memory == nullptr) return;
  if (!kMapTables || bytes < kHugePage) {
    ::operator delete(memory);
    return;
  }
  munmap(memory, (bytes + kHugePage - 1) / kHugePage * kHugePage);
}

}  // namespace stsketch
