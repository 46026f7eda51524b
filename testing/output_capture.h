#pragma once

// Where standard output goes while a test, a fuzz harness or a benchmark runs
// a stage: for a death test's dying statement, and silenced. A death test's
// matcher sees only standard error, and the stages report some failures on
// standard output (bail_out) and others on standard error (error). For output
// captured in the test's own process, GoogleTest's CaptureStdout serves.

#include <functional>
#include <string>

namespace stsketch {

// Runs `body` as a program's top does: a stop (stsketch::Error) is shown on
// its stream with the failure context's line (base/report.h report_stop),
// and the process ends with its status. For a death test's dying statement,
// which then sees exactly what the program's user sees.
void as_program(const std::function<void()>& body);

// Sends standard output, unbuffered, to standard error, so that the matcher
// sees what bail_out prints, in program order with what goes to standard
// error. For use inside the dying statement only.
void stdout_to_stderr();

// Runs `body` as as_program does, with standard output sent, unbuffered, to
// the file `stdout_path`, so that the test can compare exactly what each
// stream got. For the dying statement only.
void with_stdout_to(const std::string& stdout_path, const std::function<void()>& body);

// Discards standard output. For the dying statement only.
void discard_stdout();

// While an object of this class lives, standard output (the descriptor and
// the stdio stream) goes to /dev/null: the stages' progress lines are of no
// use to a fuzz harness or a benchmark and would bury its own output. Not
// copyable; objects do not nest.
class SilencedOutput {
 public:
  SilencedOutput();
  ~SilencedOutput();
  SilencedOutput(const SilencedOutput&) = delete;
  SilencedOutput& operator=(const SilencedOutput&) = delete;

 private:
  int saved_ = -1;  // a duplicate of the real standard output
};

// Runs `body` with standard output silenced as by SilencedOutput.
void quietly(const std::function<void()>& body);

}  // namespace stsketch
