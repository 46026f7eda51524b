#pragma once

#include <string>

#include "base/error.h"

namespace stsketch {

// The reporting routines through which every stage gives up: the one home of
// the project's error reporting and formatting. Library code never ends the
// process: a stop throws stsketch::Error (base/error.h), and the program that
// catches it shows it with report_stop.
//
// `error` and `bail_out` carry a finished text unchanged, adding no line
// break of their own; `formatted_error` builds its text as printf does first.

// When `exit_now` is true, throws Error with `message`, to be shown on
// standard error (the run did not finish). Otherwise writes `message` to
// standard error as a warning and returns.
void error(const char* message, bool exit_now);

// Throws Error with `message`, to be shown on standard output.
[[noreturn]] void bail_out(const char* message);

// Formats a message as printf does and throws it as `error` with exit_now
// true does. For messages that hold numbers or file names.
[[noreturn]] __attribute__((format(printf, 1, 2))) void formatted_error(const char* format, ...);

// `text` as it may go to a terminal: bytes of control characters (line
// breaks and tabs excepted) and bytes that are not UTF-8 are written as
// "\xNN", so that a damaged file echoed in a message shows what it holds
// instead of acting on the terminal. error, bail_out and formatted_error
// write their text through it.
std::string printable(const std::string& text);

// A description of the run ("stream (regions a.txt, tree a.tree, out a.st)")
// that report_stop adds on standard error after a failure's text:
// "NAME <context>: <message>" after a text shown on standard output, and
// "NAME <context>: failed" after one shown on standard error (NAME the
// program's name). So a failure
// is seen on standard error with the files of the run even when the stage's
// fixed text names none or standard output is redirected. Empty (the
// default): nothing is added.
void set_failure_context(const std::string& context);

// The program's name, set once by the program at its top ("stsketch"), so
// that library code names no program: its lines that speak as the program
// ("NAME: cannot write FILE: REASON") take the name from here. Empty until a
// program sets it; the lines then start with their own text.
void set_program_name(const std::string& name);
const std::string& program_name();
// "NAME: " (or "NAME COMMAND: " with `command`), to put before a line that
// speaks as the program; "" (or "COMMAND: ") while no name is set.
std::string program_prefix();
std::string program_prefix(const std::string& command);
// `command_line` after the program's name ("NAME sample --size 10"), for the
// commands a message suggests.
std::string program_command(const std::string& command_line);

// Shows `stop` as a program does at its top: its text on its stream, then
// the failure context's line (failures only), and returns the exit status.
int report_stop(const Error& stop);

}  // namespace stsketch
