#pragma once

// The options that choose the sketch of a signature file, shared by the
// commands that write or read one: --sketch and the parameters of every kind
// in the sketch table (PCSA's --n, --bitlen and --pcsa are the commands' own
// options).

#include <string>
#include <vector>

#include "cli/options.h"
#include "sketch/sketch_params.h"

namespace stsketch {

// `defs` followed by the register sketch options.
std::vector<OptionDef> with_sketch_options(std::vector<OptionDef> defs);

// Reads --sketch and every kind's parameters (sketch/sketch_family.h: --n,
// --bitlen, --pcsa, --registers, --width, --hash-seed, --t, --d) into
// *params, completed as the kind says (ull: --width 8; ell: 6 + t + d).
// Values out of bounds for the kind are usage errors. When
// `signature_path` is not empty and has a sidecar (signature/signature_meta.h),
// the sidecar's values stand for the options that were not given; a damaged
// sidecar, or one that disagrees with an option given, is reported as
// "stsketch: reason" on standard error and the result is false (the command
// ends with status 1).
bool read_sketch_options(Options& o, const std::string& signature_path, SketchParams* params);

// A usage error when the sketch `params` saturates below `objects` distinct
// ids (SketchFamily::max_count): its estimates could not tell the stream's
// larger counts apart. Nothing is checked when `objects` is 0 (unknown).
void require_unsaturated(Options& o, const SketchParams& params, long long objects,
                         const char* option);

// A usage error when a run over the ids 0 .. objects - 1 would stop at the
// signatures: a PCSA id whose bit lies beyond its bit vector
// (first_overflowing_id). Other kinds, and `objects` 0, pass.
void require_ids_fit(Options& o, const SketchParams& params, long long objects, const char* option);

}  // namespace stsketch
