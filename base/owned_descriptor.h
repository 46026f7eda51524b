#pragma once

#include <unistd.h>

namespace stsketch {

// A file descriptor held by one owner (-1: none), closed by the destructor: a
// stage that gives up part way (an stsketch::Error unwinding) leaves no file
// open behind it.
class OwnedDescriptor {
 public:
  explicit OwnedDescriptor(int fd) : fd_(fd) {}
  ~OwnedDescriptor() { close(); }
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;

  int get() const { return fd_; }
  // Closes the descriptor now; what ::close returned (0 when none was held).
  int close() {
    if (fd_ < 0) return 0;
    const int status = ::close(fd_);
    fd_ = -1;
    return status;
  }

 private:
  int fd_;
};

}  // namespace stsketch
