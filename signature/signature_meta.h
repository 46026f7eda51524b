#pragma once

// The sidecar of a signature file: "<signature file>.meta", text, written
// beside the signature file by the command that writes it, so that a reader
// can tell the parameters the file was written with (the signature file
// itself stores none). One "key = value" per line, blanks around '=' optional,
// blank lines and lines starting with '#' ignored, every key at most once:
//
//   key          | value                                  | required
//   -------------+----------------------------------------+---------
//   sketch       | pcsa, hll, ull or ell                  | no (pcsa)
//                | (sketch/sketch_family.h's names);      |
//                | written for all but pcsa               |
//   (parameters) | the kind's parameters, each under its  | the kind's
//                | key, in the table's order:             |
//                | pcsa: n, bitlen, pcsa (1 or 0)         |
//                | hll, ull: registers, width, hash_seed  |
//                | ell: registers, t, d, hash_seed        |
//                | (integers; hash_seed unsigned 64-bit;  |
//                | bounded as the kind's problem() says)  |
//   bulk         | 1 or 0; written for kinds with a bulk  | no (0)
//                | mode (pcsa)                            |
//   stream       | the sorted stream the file came from   | no
//                | (the path as given, to the line's end) |
//   stream_bytes | that stream's size in bytes, >= 0      | no
//   stream_sha256| SHA-256 of that stream's first and     | no
//                | last MiB (sha256_file_ends), 64 hex    |
//
// Keys this table does not name are kept in `extra` in file order and written
// back after the known ones, so that other sketches can describe themselves
// in the same file. A file without a sidecar is read as before: nothing is
// checked.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sketch/sketch_params.h"

namespace stsketch {

struct SignatureMeta {
  // The sketch: its kind and the kind's parameters (the other fields keep
  // their defaults).
  SketchParams params;
  bool bulk = false;
  std::string stream;           // empty: not recorded
  long long stream_bytes = -1;  // -1: not recorded
  std::string stream_sha256;    // empty: not recorded
  std::vector<std::pair<std::string, std::string>> extra;
};

// The largest sidecar a reader accepts; a longer file is damaged.
inline constexpr long long kMaxSignatureMetaBytes = 1 << 16;

// "<signature_path>.meta".
std::string signature_meta_path(const std::string& signature_path);

// The sidecar's text for `meta` (known keys in table order, then `extra`).
std::string format_signature_meta(const SignatureMeta& meta);

// Parses a sidecar's text. False, with "<path>:<line>: reason" in *message,
// when it is not a sidecar of the table above.
bool parse_signature_meta(const std::string& text, const std::string& path, SignatureMeta* meta,
                          std::string* message);

enum class SignatureMetaStatus {
  kAbsent,   // no sidecar: read the signature file as before
  kRead,     // *meta holds the sidecar
  kDamaged,  // *message says why (not a regular file, too long, malformed)
};

// Reads the sidecar of `signature_path`.
SignatureMetaStatus read_signature_meta(const std::string& signature_path, SignatureMeta* meta,
                                        std::string* message);

// "" when a reader asking for n, bitlen and pcsa may read the file the
// sidecar describes, else a message naming the sidecar and what disagrees.
std::string signature_meta_mismatch(const SignatureMeta& meta, const std::string& signature_path,
                                    int n, int bitlen, bool pcsa);

// For the stages that read a signature file: gives up through bail_out when
// its sidecar is damaged or disagrees with n, bitlen and pcsa.
void check_signature_meta(const std::string& signature_path, int n, int bitlen, bool pcsa);

// The span at each end of the stream that stream_sha256 covers.
inline constexpr std::size_t kStreamIdentitySpan = 1 << 20;

// "" when `stream_path` is the stream the sidecar `meta` of `signature_path`
// records (its size and stream_sha256, where recorded), else a message naming
// both files and what differs.
std::string stream_identity_mismatch(const SignatureMeta& meta, const std::string& signature_path,
                                     const std::string& stream_path);

// The sketch a sidecar describes, and the sidecar's sketch keys for `params`.
SketchParams sketch_of(const SignatureMeta& meta);
SignatureMeta meta_of(const SketchParams& params, bool bulk);

// The same as signature_meta_mismatch for any sketch kind: every parameter of
// the kind, and the kind itself, must agree.
std::string sketch_meta_mismatch(const SignatureMeta& meta, const std::string& signature_path,
                                 const SketchParams& asked);

// The same as check_signature_meta for any sketch kind.
void check_sketch_meta(const std::string& signature_path, const SketchParams& asked);

// For the stages that read a signature file as `params`: gives up through
// bail_out when the parameters are out of range (check_signature_parameters
// for PCSA, sketch_parameter_problem for the register sketches), then as
// check_sketch_meta does.
void check_sketch_for_reading(const std::string& signature_path, const SketchParams& params);

// Writes `meta` as the sidecar of the signature file committed by `target`
// (an AtomicOutput of it, not yet committed) and commits both: the old sidecar
// goes before the new file takes its name, and the new sidecar follows it, so
// that a run stopped in between leaves a file without a sidecar (read as
// before), never one with another file's sidecar. `inputs`: the run's inputs,
// which the sidecar must not be. Gives up through bail_out on a failure.
class AtomicOutput;
void commit_with_sidecar(AtomicOutput& target, const std::string& signature_path,
                         SignatureMeta meta, const std::string& stream_path,
                         const std::vector<std::string>& inputs);

}  // namespace stsketch
