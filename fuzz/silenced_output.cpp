/*
 * Points the standard output descriptor at /dev/null and back; if /dev/null cannot be opened,
 * output goes on as before.
 */
#include "fuzz/silenced_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace stsketch {

SilencedOutput::SilencedOutput() {
  std::fflush(stdout);
  saved_ = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
}

SilencedOutput::~SilencedOutput() {
  // Text still buffered must leave before the descriptor is restored, or it would appear on the
  // real output.
  std::fflush(stdout);
  if (saved_ >= 0) {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
}

}  // namespace stsketch
