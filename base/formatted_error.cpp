#include "base/formatted_error.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "base/report.h"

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
}

}  // namespace stsketch
