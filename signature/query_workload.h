#pragma once

#include <string>

namespace stsketch {

// Job 5: draws `count` queries and writes them with their exact answers to the
// query file at `query_path` (format in query_file.h). Each query is a square
// of side `side` at the lower corner of a region drawn from the region file at
// `region_path`, with an interval of `length` timestamps inside
// [1, timestamps]; its answer is the number of distinct airplanes of the
// stream at `stream_path` seen during the interval in a region that meets the
// square (boundaries included). `spare` is not read.
//
// Draws from the process-wide source: per query the region, then the
// interval. Gives up through bail_out when a file cannot be opened or
// created, a stream line does not hold four integers or its airplane id lies
// outside [0, airplanes), or queries are asked of an empty region file;
// through `error` on the region file's faults. The query file is written only
// after the whole stream has been read.
void generate_queries(const std::string& query_path, float side, int length, float spare,
                      float timestamps, int count, int airplanes, const std::string& region_path,
                      const std::string& stream_path, int expected_regions);

}  // namespace stsketch
