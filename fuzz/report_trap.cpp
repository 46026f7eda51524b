#include "fuzz/report_trap.h"

#include "base/report.h"

namespace stsketch {

// A warning (exit_now false) returns at once: its text is of no use to the
// harness, and the fuzzer's own output goes to standard error.
void error(const char* message, bool exit_now) {
  if (exit_now) throw ReportedStop{message};
}

void bail_out(const char* message) { throw ReportedStop{message}; }

}  // namespace stsketch
