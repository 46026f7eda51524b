#pragma once

#include <string>

#include "formats/stream_file.h"

namespace stsketch {

// Reads the next line of a position stream whose airplane ids must lie in
// [0, airplanes). Returns false at the end of the stream. A line that does not
// hold four integers, or whose airplane id is out of range, ends the process
// through bail_out with "path:line: reason".
bool next_checked_line(StreamReader& stream, const std::string& path, int airplanes,
                       StreamRecord* line);

}  // namespace stsketch
