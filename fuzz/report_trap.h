#pragma once

// The reporting routines of base/report.h as the fuzzing harnesses link
// them: instead of ending the process, a stop throws ReportedStop, which the
// harness catches, so that one process can try input after input. A stop
// with a message is the expected answer to a bad input; a crash, a sanitizer
// report or a hang is a fault.
//
// report_trap.cpp defines error() and bail_out(); an executable lists it among
// its own sources, so that the linker takes these definitions and leaves the
// base library's report object out.

#include <string>

namespace stsketch {

// A stop of a stage: `message` is the text error() or bail_out() was given.
struct ReportedStop {
  std::string message;
};

}  // namespace stsketch
