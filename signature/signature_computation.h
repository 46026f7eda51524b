#pragma once

#include <string>

namespace stsketch {

// Job 3: reads the sorted position stream at `stream_path`, groups its lines
// by (timestamp, region), adds each line's airplane to its group's signature
// of n bit vectors of `bitlen` bits (gen_singnatures with `pcsa`, or
// gen_bulk_signatures with the line's weight as the block size when `bulk`),
// and writes one record per non-empty group, then the terminator, to the
// signature file at `signature_path` (format in signature_file.h).
//
// Progress goes to standard output. Gives up through bail_out, before any file
// is opened, when bitlen is not a positive multiple of 8 or n is below 1; and
// when a file cannot be opened or created, a stream line does not hold four
// integers, or the stream is not sorted. The signature file is written under a
// temporary name beside it and takes its name only when complete
// (base/atomic_output.h): a run that stops or is killed leaves an earlier
// file of that name as it was.
void compute_signatures(const std::string& stream_path, const std::string& signature_path, int n,
                        int bitlen, bool pcsa, bool bulk);

}  // namespace stsketch
