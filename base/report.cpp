/*
 * Keeps the program's name and the failure context for the whole process and turns a stop into
 * what the user sees. A stage gives up by throwing an Error that carries its text and stream; the
 * program catches it at its top and hands it to report_stop, which prints it and returns the exit
 * status. Both strings are unguarded, so set them before other threads read them.
 */
#include "base/report.h"

#include <cstdio>

namespace stsketch {

namespace {

std::string& failure_context() {
  // Allocated once and never freed, so it can still be used while static objects are destroyed at
  // exit.
  static auto* const context = new std::string();
  return *context;
}

std::string& program_name_text() {
  static auto* const name = new std::string();
  return *name;
}

}  // namespace

void set_program_name(const std::string& name) { program_name_text() = name; }

const std::string& program_name() { return program_name_text(); }

std::string program_prefix() {
  const std::string& name = program_name();
  return name.empty() ? std::string() : name + ": ";
}

std::string program_prefix(const std::string& command) {
  const std::string& name = program_name();
  return (name.empty() ? command : name + " " + command) + ": ";
}

std::string program_command(const std::string& command_line) {
  const std::string& name = program_name();
  return name.empty() ? command_line : name + " " + command_line;
}

void set_failure_context(const std::string& context) { failure_context() = context; }

void error(const char* message, bool exit_now) {
  // The text is thrown as it is; report_stop escapes it when it is shown.
  if (exit_now) throw Error(message, Error::Kind::kFailure, Error::Stream::kStandardError);
  std::fputs(printable(message).c_str(), stderr);
}

void bail_out(const char* message) {
  throw Error(message, Error::Kind::kFailure, Error::Stream::kStandardOutput);
}

int report_stop(const Error& stop) {
  const std::string& context = failure_context();
  if (stop.stream() == Error::Stream::kStandardOutput) {
    std::fputs(printable(stop.text()).c_str(), stdout);
    if (!stop.is_usage_error() && !context.empty()) {
      // A trimmed copy for the one-line form: "\tno file \n" becomes "no file". Line breaks inside
      // the text stay.
      std::string text = printable(stop.text());
      while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
      while (!text.empty() && (text.front() == '\t' || text.front() == ' ')) text.erase(0, 1);
      // Puts the text ahead of the context line when both streams go to the same place.
      std::fflush(stdout);
      std::fprintf(stderr, "%s%s\n", printable(program_prefix(context)).c_str(), text.c_str());
    }
  } else {
    std::fputs(printable(stop.text()).c_str(), stderr);
    // A failure means the job did not finish: said so, so that a script
    // chaining the jobs does not take it for success.
    if (!stop.is_usage_error() && !context.empty()) {
      std::fprintf(stderr, "%sfailed\n", printable(program_prefix(context)).c_str());
    }
  }
  return stop.status();
}

}  // namespace stsketch
