#pragma once

// The fuzzing harnesses: each feeds one input to one family of readers and
// returns 0. An input may make a stage stop with a message (a stsketch::Error,
// caught inside); anything else that goes wrong — a crash, a sanitizer
// report, a hang, or a broken property that the harness checks — is a fault,
// reported through abort() with a line on standard error.
//
// libfuzzer_entry.cpp turns each into a libFuzzer target; regression_test.cpp
// replays the saved inputs through the same functions in every build.

#include <cstddef>
#include <cstdint>

namespace stsketch {

// Byte 0 chooses the dimensions (1 + bits 0-1) and whether ids must follow the
// line numbers (bit 2); the rest is a region file. Reads it with
// RegionFileReader; a readable file of finite bounds in 1 or 2 dimensions
// must also build an R*-tree that passes its integrity check and holds every
// record.
int fuzz_region_file(const std::uint8_t* data, std::size_t size);

// Byte 0 chooses the run size of the external sort (1 + bits 0-2) and its
// merge width (2 + bits 3-4 mod 3); the rest is a position stream. The stream
// reader and the external sort must agree on whether it is readable; the
// sorted stream must be the stable sort of the records, and the signature
// file computed from it must hold its groups in order and end with its
// terminator.
int fuzz_stream_lines(const std::uint8_t* data, std::size_t size);

// Byte 0 chooses the signature shape (n bit vectors of bitlen bits, from a
// small table); the rest is a signature file. Reads it record by record, loads
// it into a SignatureSet, whose estimates must equal those of a plain scan,
// and runs the estimation job on it with a small region file and stream.
int fuzz_signature_file(const std::uint8_t* data, std::size_t size);

// The input is a tree file. Opens it (without and with a block cache), runs
// nearest_object and range_search for a few points and rectangles, and the
// integrity check.
int fuzz_tree_file(const std::uint8_t* data, std::size_t size);

// The input is the console's standard input, run in a scratch directory that
// holds a region file "regions" and a tree file "tree" built from it. Inputs
// holding '/' are skipped, so that file names stay inside the directory.
int fuzz_console(const std::uint8_t* data, std::size_t size);

// Byte 0 chooses the reader (bits 0-1): the positions CSV with integer times
// (0) or instants (1), an id map (2), a universe mapping (3); the rest is the
// file. Records must be what the format allows, rejections must name the file,
// and a readable id map or mapping must read back the same once written.
int fuzz_real_data(const std::uint8_t* data, std::size_t size);

// The input, split at NUL bytes and line breaks, is a subcommand's arguments.
// The option parser must refuse with a message or accept; reading every
// option's value must not crash.
int fuzz_options(const std::uint8_t* data, std::size_t size);

// The input is a signature file's sidecar. A rejection must name the file; a
// sidecar that reads must write back to one that reads the same.
int fuzz_signature_meta(const std::uint8_t* data, std::size_t size);

}  // namespace stsketch
