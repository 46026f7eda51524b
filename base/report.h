#pragma once

#include <string>

namespace stsketch {

// The reporting routines through which every stage gives up: the one home of
// the project's error reporting and formatting.
//
// `error` and `bail_out` write a finished text unchanged, adding no line
// break of their own; `formatted_error` builds its text as printf does first.

// Writes `message` to standard error. When `exit_now` is true the process ends
// with exit status 1 (the run did not finish); otherwise the caller goes on.
void error(const char* message, bool exit_now);

// Writes `message` to standard output and ends the process with exit status 1.
[[noreturn]] void bail_out(const char* message);

// Formats a message as printf does and reports it through `error` with
// exit_now true, which ends the process. For messages that hold numbers or
// file names.
[[noreturn]] __attribute__((format(printf, 1, 2))) void formatted_error(const char* format, ...);

// `text` as it may go to a terminal: bytes of control characters (line
// breaks and tabs excepted) and bytes that are not UTF-8 are written as
// "\xNN", so that a damaged file echoed in a message shows what it holds
// instead of acting on the terminal. error, bail_out and formatted_error
// write their text through it.
std::string printable(const std::string& text);

// A description of the run ("stream (regions a.txt, tree a.tree, out a.st)")
// that the two routines add on standard error when they end the process:
// "stsketch <context>: <message>" after bail_out, whose text goes to standard
// output, and "stsketch <context>: failed" after error. So a failure is seen
// on standard error with the files of the run even when the stage's fixed text
// names none or standard output is redirected. Empty (the default): nothing
// is added.
void set_failure_context(const std::string& context);

}  // namespace stsketch
