#pragma once

#include <cstddef>
#include <string>

namespace stsketch {

// Where library code writes its fixed texts: the stages' progress lines
// ("reading the spatial file...", "inserting object 1000"), the storage
// banners ("BlockFile Version 1.0"), the tree's closing count. Library code
// writes nothing to standard output by itself: the texts go to the sink in
// force, and none is in force until the caller sets one. The command line and
// the console set standard_output_sink(), so their users see every text byte
// for byte where and when they always did.
//
// The sink in force is one for the process, set by one thread while no
// library call runs; a sink's write may be called from any thread, one call
// at a time per text.
class TextSink {
 public:
  virtual ~TextSink() = default;
  // Takes `size` bytes; false when they could not be written.
  virtual bool write(const char* data, std::size_t size) = 0;
  // Passes on what was written so far (before a question, or when a stage's
  // output must be complete); false when that failed.
  virtual bool flush() { return true; }
};

// Standard output through stdio (its buffer, shared with printf).
TextSink& standard_output_sink();

// Sets the sink in force (nullptr: the texts go nowhere) and returns the one
// it replaces.
TextSink* set_text_sink(TextSink* sink);
TextSink* text_sink();

// Sets a sink for its lifetime and then restores the one before.
class ScopedTextSink {
 public:
  explicit ScopedTextSink(TextSink* sink) : previous_(set_text_sink(sink)) {}
  ~ScopedTextSink() { set_text_sink(previous_); }
  ScopedTextSink(const ScopedTextSink&) = delete;
  ScopedTextSink& operator=(const ScopedTextSink&) = delete;

 private:
  TextSink* previous_;
};

// Write to the sink in force; without one they do nothing and return true.
bool say(const char* text);
bool say(const char* data, std::size_t size);
inline bool say(const std::string& text) { return say(text.data(), text.size()); }
// As printf formats.
__attribute__((format(printf, 1, 2))) bool sayf(const char* format, ...);
bool say_flush();

}  // namespace stsketch
