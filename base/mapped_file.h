#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace stsketch {

// The whole contents of a file, read-only: mapped when it is a regular file,
// otherwise (a pipe, a device) read into memory. Not copyable.
class MappedFile {
 public:
  // Opens and maps (or reads) `path`. is_open() tells whether the file could
  // be opened; failed() whether reading it then failed. `every_byte`: the
  // caller reads the whole file, so its pages are brought in when it is
  // mapped (one system call rather than a page fault every few pages).
  explicit MappedFile(const std::string& path, bool every_byte = false);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool is_open() const { return open_; }
  bool failed() const { return failed_; }

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }

  // The whole pages of [begin, end), a stretch of data(), leave the process's
  // resident memory (the page cache keeps them; the next touch reads them
  // again, the same bytes): a caller that has read a stretch gives it back,
  // so that one pass over a file larger than memory holds only what it is
  // reading. Nothing for a file read into memory.
  void release(const char* begin, const char* end) const;

 private:
  bool open_ = false;
  bool failed_ = false;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  void* mapping_ = nullptr;  // owned when not null: size_ bytes
  std::vector<char> copy_;   // the contents of a file that cannot be mapped
};

// The number of cores this process may run on (its CPU affinity), at least 1.
int available_cores();

}  // namespace stsketch
