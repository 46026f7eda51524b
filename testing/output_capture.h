#pragma once

// Where a death test's dying statement sends standard output. A death test's
// matcher sees only standard error, and the stages report some failures on
// standard output (bail_out) and others on standard error (error). For output
// captured in the test's own process, GoogleTest's CaptureStdout serves.

#include <functional>
#include <string>

namespace stsketch {

// Sends standard output, unbuffered, to standard error, so that the matcher
// sees what bail_out prints, in program order with what goes to standard
// error. For use inside the dying statement only.
void stdout_to_stderr();

// Runs `body` with standard output sent, unbuffered, to the file
// `stdout_path`, so that the test can compare exactly what each stream got.
// For the dying statement only.
void with_stdout_to(const std::string& stdout_path, const std::function<void()>& body);

// Discards standard output. For the dying statement only.
void discard_stdout();

}  // namespace stsketch
