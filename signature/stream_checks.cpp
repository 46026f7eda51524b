/*
 * Reads position-stream lines one at a time and ends the process at a malformed line or an
 * out-of-range airplane id. The message builders only format text, and next_checked_line lets a
 * negative timestamp through.
 */
#include "signature/stream_checks.h"

#include "base/report.h"

namespace stsketch {

bool next_checked_line(StreamReader& stream, const std::string& path, int airplanes,
                       StreamRecord* line) {
  const StreamReader::Status status = stream.next(line);
  if (status == StreamReader::Status::kEnd) return false;
  if (status == StreamReader::Status::kMalformed) bail_out((stream.message() + "\n").c_str());
  // The range is half open: with airplanes = 3, ids 0 to 2 pass and 3 ends the process. By now the
  // rejected record is already in *line.
  if (line->airplane < 0 || line->airplane >= airplanes) {
    bail_out(
        airplane_outside_message(path, stream.line_number(), line->airplane, airplanes).c_str());
  }
  return true;
}

std::string airplane_outside_message(const std::string& path, long line, int airplane,
                                     int airplanes) {
  return path + ":" + std::to_string(line) + ": airplane id " + std::to_string(airplane) +
         " outside [0, " + std::to_string(airplanes) + ")\n";
}

std::string negative_timestamp_message(const std::string& path, long line, int timestamp) {
  return path + ":" + std::to_string(line) + ": timestamp " + std::to_string(timestamp) +
         " is negative; a stream's timestamps are 0 or more\n";
}

}  // namespace stsketch
