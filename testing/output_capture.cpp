/*
 * Points standard output elsewhere for the rest of the process or for one scope. The stdio stream
 * buffers above the descriptor, so the code flushes the stream before moving the descriptor with
 * dup2. The helpers for dying statements leave the redirection in place; SilencedOutput keeps a
 * duplicate and puts it back.
 */
#include "testing/output_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/report.h"

namespace stsketch {

void as_program(const std::function<void()>& body) {
  try {
    body();
  } catch (const Error& stop) {
    const int status = report_stop(stop);
    std::fflush(stdout);
    std::exit(status);
  }
}

void stdout_to_stderr() {
  std::fflush(stdout);
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
}

void with_stdout_to(const std::string& stdout_path, const std::function<void()>& body) {
  std::fflush(stdout);
  // Exit status 99 tells the test that the redirection, not the body, failed.
  if (std::freopen(stdout_path.c_str(), "w", stdout) == nullptr) std::_Exit(99);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  as_program(body);
}

void discard_stdout() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::_Exit(99);
}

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
  // Flushed while the descriptor still leads to /dev/null; after the dup2 below, buffered silenced
  // text would appear on the real output.
  std::fflush(stdout);
  if (saved_ >= 0) {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
}

void quietly(const std::function<void()>& body) {
  const SilencedOutput silenced;
  body();
}

}  // namespace stsketch
