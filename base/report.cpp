#include "base/report.h"

#include <cstdio>

namespace stsketch {

namespace {

std::string& failure_context() {
  static auto* const context = new std::string();
  return *context;
}

}  // namespace

void set_failure_context(const std::string& context) { failure_context() = context; }

void error(const char* message, bool exit_now) {
  if (exit_now) throw Error(message, Error::Kind::kFailure, Error::Stream::kStandardError);
  std::fputs(printable(message).c_str(), stderr);
}

void bail_out(const char* message) {
  throw Error(message, Error::Kind::kFailure, Error::Stream::kStandardOutput);
}

int report_stop(const Error& stop) {
  const std::string& context = failure_context();
  if (stop.stream() == Error::Stream::kStandardOutput) {
    std::fputs(printable(stop.text()).c_str(), stdout);
    if (!stop.is_usage_error() && !context.empty()) {
      std::string text = printable(stop.text());
      while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
      while (!text.empty() && (text.front() == '\t' || text.front() == ' ')) text.erase(0, 1);
      std::fflush(stdout);
      std::fprintf(stderr, "stsketch %s: %s\n", printable(context).c_str(), text.c_str());
    }
  } else {
    std::fputs(printable(stop.text()).c_str(), stderr);
    // A failure means the job did not finish: said so, so that a script
    // chaining the jobs does not take it for success.
    if (!stop.is_usage_error() && !context.empty()) {
      std::fprintf(stderr, "stsketch %s: failed\n", printable(context).c_str());
    }
  }
  return stop.status();
}

}  // namespace stsketch
