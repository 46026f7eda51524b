#include "base/report.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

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
  std::fputs(message, stderr);
}

void bail_out(const char* message) {
  throw Error(message, Error::Kind::kFailure, Error::Stream::kStandardOutput);
}

void formatted_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list sizing;
  va_copy(sizing, args);
  const int length = std::vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  std::vector<char> text(static_cast<size_t>(length < 0 ? 0 : length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  throw Error(text.data(), Error::Kind::kFailure, Error::Stream::kStandardError);
}

int report_stop(const Error& stop) {
  const std::string& context = failure_context();
  if (stop.stream() == Error::Stream::kStandardOutput) {
    std::fputs(stop.text().c_str(), stdout);
    if (!stop.is_usage_error() && !context.empty()) {
      std::string text = stop.text();
      while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
      while (!text.empty() && (text.front() == '\t' || text.front() == ' ')) text.erase(0, 1);
      std::fflush(stdout);
      std::fprintf(stderr, "stsketch %s: %s\n", context.c_str(), text.c_str());
    }
  } else {
    std::fputs(stop.text().c_str(), stderr);
    // A failure means the job did not finish: said so, so that a script
    // chaining the jobs does not take it for success.
    if (!stop.is_usage_error() && !context.empty()) {
      std::fprintf(stderr, "stsketch %s: failed\n", context.c_str());
    }
  }
  return stop.status();
}

}  // namespace stsketch
