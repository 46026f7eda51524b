/*
 * Turns arbitrary bytes into an argument list, parses it against six declared options and then
 * reads each option through the getter of its type. The words keep the strings alive while argv
 * points into them. A refused parse must be a help request or carry an error text, and after a
 * refusal no value is read.
 */
#include <string>
#include <vector>

#include "cli/options.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz/harness_fault.h"

namespace stsketch {

namespace {

constexpr const char* kHarness = "fuzz_options";

}  // namespace

int fuzz_options(const std::uint8_t* data, std::size_t size) {
  // The arguments: the input split at NUL bytes and line breaks.
  std::vector<std::string> words = {"stsketch", "fuzz"};
  std::string word;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    // An empty word between two separators is kept, but not one at the end: "a\n\nb" gives "a", ""
    // and "b", while "a\n" gives just "a".
    if (c == '\0' || c == '\n') {
      words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  std::vector<char*> argv;
  // The pointers lead into the strings of words, so words must not grow or change once this loop
  // has run.
  for (std::string& w : words) argv.push_back(w.data());
  // As in main(), a null pointer ends argv and is not counted: parse() gets words.size(), which
  // leaves it out.
  argv.push_back(nullptr);

  Options o("fuzz", "The option parser under fuzzing.",
            {{"count", "5", "an integer"},
             {"side", "1.5", "a float"},
             {"wide", "2.5", "a double"},
             {"flag", "0", "a boolean", true},
             {"seed", "7", "a seed"},
             {"name", "x", "a text"}});
  if (!o.parse(static_cast<int>(words.size()), argv.data(), 2)) {
    if (!o.help_requested() && o.error().empty()) {
      harness_fault(kHarness, "a failed parse without a message");
    }
    return 0;
  }
  // Every value read either parses or leaves a message; none crashes.
  (void)o.integer("count");
  (void)o.real("side");
  (void)o.real64("wide");
  (void)o.boolean("flag");
  (void)o.seed("seed");
  (void)o.text("name");
  (void)o.help();
  return 0;
}

}  // namespace stsketch
