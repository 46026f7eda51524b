#pragma once

#include <string>

namespace stsketch {

// Reports a broken property of a harness ("<harness>: <what>" on standard
// error) and aborts, which libFuzzer records as a crash and a test as a
// failure.
[[noreturn]] void harness_fault(const char* harness, const std::string& what);

}  // namespace stsketch
