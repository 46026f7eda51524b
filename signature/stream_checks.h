#pragma once

#include <string>

#include "formats/stream_file.h"

namespace stsketch {

// Reads the next line of a position stream whose airplane ids must lie in
// [0, airplanes). Returns false at the end of the stream. A line that does not
// hold four integers, or whose airplane id is out of range, throws (stsketch::Error)
// through bail_out with "path:line: reason".
bool next_checked_line(StreamReader& stream, const std::string& path, int airplanes,
                       StreamRecord* line);

// "path:line: airplane id A outside [0, airplanes)\n", the message of an
// airplane id out of range on line `line` (1-based).
std::string airplane_outside_message(const std::string& path, long line, int airplane,
                                     int airplanes);

// "path:line: timestamp T is negative; ...\n", the message of a timestamp
// below 0 on line `line` (1-based), which a signature file cannot hold (-1
// ends it).
std::string negative_timestamp_message(const std::string& path, long line, int timestamp);

}  // namespace stsketch
