/*
 * Sends texts to one process-wide sink held in an atomic pointer. Each writer loads that pointer
 * once and works on its copy, and a null pointer counts as success with nothing written. The stdio
 * sink is created on first request but receives texts only once a caller has installed it.
 */
#include "base/text_sink.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace stsketch {

namespace {

class StandardOutputSink final : public TextSink {
 public:
  bool write(const char* data, std::size_t size) override {
    return std::fwrite(data, 1, size, stdout) == size;
  }
  bool flush() override { return std::fflush(stdout) == 0; }
};

std::atomic<TextSink*> sink_in_force{nullptr};

}  // namespace

TextSink& standard_output_sink() {
  // Never deleted, so code that runs during process exit can still write through it.
  static auto* const sink = new StandardOutputSink();
  return *sink;
}

TextSink* set_text_sink(TextSink* sink) { return sink_in_force.exchange(sink); }

TextSink* text_sink() { return sink_in_force.load(); }

bool say(const char* data, std::size_t size) {
  TextSink* const sink = sink_in_force.load();
  return sink == nullptr || size == 0 || sink->write(data, size);
}

bool say(const char* text) { return say(text, std::strlen(text)); }

bool sayf(const char* format, ...) {
  TextSink* const sink = sink_in_force.load();
  if (sink == nullptr) return true;
  char fixed[256];
  va_list args;
  va_start(args, format);
  va_list sizing;
  // Formatting uses up a va_list, and a text too long for fixed is formatted again from args.
  va_copy(sizing, args);
  const int length = std::vsnprintf(fixed, sizeof fixed, format, sizing);
  va_end(sizing);
  if (length < 0) {
    va_end(args);
    return false;
  }
  // The length excludes the terminating null: 255 characters still fit, 256 go to the vector.
  if (static_cast<std::size_t>(length) < sizeof fixed) {
    va_end(args);
    return sink->write(fixed, static_cast<std::size_t>(length));
  }
  std::vector<char> text(static_cast<std::size_t>(length) + 1);
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  return sink->write(text.data(), static_cast<std::size_t>(length));
}

bool say_flush() {
  TextSink* const sink = sink_in_force.load();
  return sink == nullptr || sink->flush();
}

}  // namespace stsketch
