/*
 * Parses arbitrary text as the metadata sidecar of a signature file. A refusal must begin with the
 * file name that was passed in; an accepted text must survive being formatted and parsed again.
 */
#include <string>

#include "fuzz/fuzz_targets.h"
#include "fuzz/harness_fault.h"
#include "signature/signature_meta.h"

namespace stsketch {

namespace {

constexpr const char* kHarness = "fuzz_signature_meta";

}  // namespace

int fuzz_signature_meta(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  SignatureMeta meta;
  std::string message;
  if (!parse_signature_meta(text, "sig.meta", &meta, &message)) {
    // The text comes from memory, so "sig.meta" is merely the name that the message has to repeat.
    if (message.rfind("sig.meta:", 0) != 0) {
      harness_fault(kHarness, "a rejection that does not name the file: " + message);
    }
    return 0;
  }
  // What was read writes back to a sidecar that reads the same.
  const std::string again = format_signature_meta(meta);
  SignatureMeta back;
  if (!parse_signature_meta(again, "again.meta", &back, &message)) {
    harness_fault(kHarness, "the written sidecar does not read: " + message);
  }
  // Two formatted texts are compared, not the input with its formatted form, so an accepted input
  // may be written differently from what the formatter prints.
  if (format_signature_meta(back) != again) harness_fault(kHarness, "the round trip differs");
  return 0;
}

}  // namespace stsketch
