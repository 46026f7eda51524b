#include "signature/stream_checks.h"

#include "base/report.h"

namespace stsketch {

bool next_checked_line(StreamReader& stream, const std::string& path, int airplanes,
                       StreamRecord* line) {
  const StreamReader::Status status = stream.next(line);
  if (status == StreamReader::Status::kEnd) return false;
  if (status == StreamReader::Status::kMalformed) bail_out((stream.message() + "\n").c_str());
  if (line->airplane < 0 || line->airplane >= airplanes) {
    const std::string message = path + ":" + std::to_string(stream.line_number()) +
                                ": airplane id " + std::to_string(line->airplane) +
                                " outside [0, " + std::to_string(airplanes) + ")\n";
    bail_out(message.c_str());
  }
  return true;
}

}  // namespace stsketch
