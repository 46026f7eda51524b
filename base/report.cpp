#include "base/report.h"

#include <cstdio>
#include <cstdlib>

namespace stsketch {

void error(const char* message, bool exit_now) {
  std::fputs(message, stderr);
  if (exit_now) {
    // A stop through `error` means the job did not finish: report failure, so
    // that a script chaining the jobs does not take it for success.
    std::exit(1);
  }
}

void bail_out(const char* message) {
  std::fputs(message, stdout);
  std::exit(1);
}

}  // namespace stsketch
