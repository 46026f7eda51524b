#pragma once

// The options that choose the sketch of a signature file, shared by the
// commands that write or read one: --sketch, --registers, --width and
// --hash-seed beside PCSA's --n, --bitlen and --pcsa.

#include <string>
#include <vector>

#include "cli/options.h"
#include "signature/sketch_params.h"

namespace stsketch {

// `defs` followed by the register sketch options.
std::vector<OptionDef> with_sketch_options(std::vector<OptionDef> defs);

// Reads --sketch, --n, --bitlen, --pcsa, --registers, --width (8 by default
// for ull) and --hash-seed into *params. Values out of bounds for a register
// sketch are usage errors (PCSA's are the commands' own checks). When
// `signature_path` is not empty and has a sidecar (signature/signature_meta.h),
// the sidecar's values stand for the options that were not given; a damaged
// sidecar, or one that disagrees with an option given, is reported as
// "stsketch: reason" on standard error and the result is false (the command
// ends with status 1).
bool read_sketch_options(Options& o, const std::string& signature_path, SketchParams* params);

}  // namespace stsketch
