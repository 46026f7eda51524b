/*
 * Writes the message to standard error, which is unbuffered, so the text is out before abort()
 * ends the process.
 */
#include "fuzz/harness_fault.h"

#include <cstdio>
#include <cstdlib>

namespace stsketch {

void harness_fault(const char* harness, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", harness, what.c_str());
  std::abort();
}

}  // namespace stsketch
