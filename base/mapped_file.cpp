/*
 * Gives read-only access to a file's bytes through one pointer and size, whichever way they were
 * obtained. The constructor tries to map a regular file and otherwise falls back to reading the
 * descriptor to its end into copy_. mapping_ records which way was taken: the destructor and
 * release act only when it is set. available_cores stands apart and shares nothing with the class.
 */
#include "base/mapped_file.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

namespace stsketch {

MappedFile::MappedFile(const std::string& path, bool every_byte) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  open_ = true;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    size_ = static_cast<std::size_t>(info.st_size);
    if (size_ > 0) {
      int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
      if (every_byte) flags |= MAP_POPULATE;
#else
      (void)every_byte;
#endif
      void* mapping = ::mmap(nullptr, size_, PROT_READ, flags, fd, 0);
      if (mapping != MAP_FAILED) {
        mapping_ = mapping;
        data_ = static_cast<const char*>(mapping);
        ::madvise(mapping, size_, MADV_SEQUENTIAL);
        ::close(fd);
        return;
      }
    }
    // Clears the size fstat reported, since the read loop counts the bytes itself. An empty
    // regular file also comes this way, as a mapping of length 0 is an error.
    size_ = 0;
  }
  // Not mappable: read it whole.
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      break;
    }
    copy_.insert(copy_.end(), buffer, buffer + got);
  }
  ::close(fd);
  // Taken only after the last insert, since growing copy_ may move its bytes. After a failed read,
  // what arrived before it stays available.
  data_ = copy_.data();
  size_ = copy_.size();
}

MappedFile::~MappedFile() {
  if (mapping_ != nullptr) ::munmap(mapping_, size_);
}

void MappedFile::release(const char* begin, const char* end) const {
  if (mapping_ == nullptr) return;
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Rounds begin up and end down, so bytes next to the stretch keep their pages. With 4096-byte
  // pages, offsets 1 to 10000 release only 4096 to 8192; a stretch without a whole page gives to
  // <= from and releases nothing.
  const auto from = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
  const auto to = reinterpret_cast<std::uintptr_t>(end) / page * page;
  // A private mapping of a file opened for reading: its pages are never
  // written, so dropping them loses nothing.
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

int available_cores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  // Reached when the affinity call fails, as it does when the kernel's CPU mask is larger than
  // cpu_set_t. The hint may be 0 for unknown, hence the floor of 1.
  const unsigned hint = std::thread::hardware_concurrency();
  return hint > 0 ? static_cast<int>(hint) : 1;
}

}  // namespace stsketch
