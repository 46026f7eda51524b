#pragma once

// Runs `body` with standard output sent to /dev/null, so that the stages'
// progress messages stay out of a benchmark's report.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace stsketch {

template <typename Body>
void quietly(Body body) {
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  close(null);
  body();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
}

}  // namespace stsketch
