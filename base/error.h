#pragma once

#include <stdexcept>
#include <string>

namespace stsketch {

// The one exception through which library code gives up. It carries the text
// exactly as the program shows it (often with its own line break, sometimes
// with none), whether the fault lies with the caller's arguments (a usage
// error, status 2) or the run could not finish (a failure, status 1), and on
// which stream the program shows it: the stages' older messages go to
// standard output, the rest to standard error.
//
// Library code throws it through base/report.h (error, bail_out,
// formatted_error); each program catches it at its top and shows it with
// report_stop, so that what the user sees and the exit status are those of a
// process that stopped at the fault. A library user reads message(): the text
// on one line, without the line breaks and blanks around it.
class Error : public std::runtime_error {
 public:
  enum class Kind { kFailure, kUsage };
  enum class Stream { kStandardError, kStandardOutput };

  explicit Error(std::string text, Kind kind = Kind::kFailure,
                 Stream stream = Stream::kStandardError);

  // The text as the program writes it, byte for byte.
  const std::string& text() const { return text_; }
  // The text on one line (also what()): blanks, tabs and line breaks trimmed
  // at both ends, the inner line breaks replaced by blanks.
  const std::string& message() const { return message_; }
  Kind kind() const { return kind_; }
  bool is_usage_error() const { return kind_ == Kind::kUsage; }
  Stream stream() const { return stream_; }
  // The exit status the program ends with: 2 for a usage error, else 1.
  int status() const { return kind_ == Kind::kUsage ? 2 : 1; }

 private:
  std::string text_;
  std::string message_;
  Kind kind_;
  Stream stream_;
};

// `text` trimmed and on one line, as Error::message() gives it.
std::string one_line(const std::string& text);

}  // namespace stsketch
