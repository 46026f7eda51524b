#include "base/report.h"

#include <cstdio>
#include <cstdlib>

namespace stsketch {

namespace {

std::string& failure_context() {
  static auto* const context = new std::string();
  return *context;
}

}  // namespace

void set_failure_context(const std::string& context) { failure_context() = context; }

void error(const char* message, bool exit_now) {
  std::fputs(printable(message).c_str(), stderr);
  if (exit_now) {
    // A stop through `error` means the job did not finish: report failure, so
    // that a script chaining the jobs does not take it for success.
    if (!failure_context().empty()) {
      std::fprintf(stderr, "stsketch %s: failed\n", printable(failure_context()).c_str());
    }
    std::exit(1);
  }
}

void bail_out(const char* message) {
  std::fputs(printable(message).c_str(), stdout);
  if (!failure_context().empty()) {
    std::string text = printable(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    while (!text.empty() && (text.front() == '\t' || text.front() == ' ')) text.erase(0, 1);
    std::fflush(stdout);
    std::fprintf(stderr, "stsketch %s: %s\n", printable(failure_context()).c_str(), text.c_str());
  }
  std::exit(1);
}

}  // namespace stsketch
