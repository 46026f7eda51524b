#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/report.h"

// formatted_error (report.h) lives apart from error and bail_out, so that a
// fuzz harness can link its own error and bail_out in place of report.cpp and
// still format through this one.

namespace stsketch {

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
  error(text.data(), true);
  std::exit(1);  // not reached: error ends the process when exit_now is true
}

}  // namespace stsketch
