#pragma once

namespace stsketch {

// The two reporting routines through which every stage gives up.
//
// Neither formats its text: a message that holds numbers is built by the
// caller. Both write the text unchanged, adding no line break of their own.

// Writes `message` to standard error. When `exit_now` is true the process ends
// with exit status 1 (the run did not finish); otherwise the caller goes on.
void error(const char* message, bool exit_now);

// Writes `message` to standard output and ends the process with exit status 1.
[[noreturn]] void bail_out(const char* message);

}  // namespace stsketch
