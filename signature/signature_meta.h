#pragma once

// The sidecar of a signature file: "<signature file>.meta", text, written
// beside the signature file by the command that writes it, so that a reader
// can tell the parameters the file was written with (the signature file
// itself stores none). One "key = value" per line, blanks around '=' optional,
// blank lines and lines starting with '#' ignored, every key at most once:
//
//   key          | value                                  | required
//   -------------+----------------------------------------+---------
//   n            | bit vectors per signature, >= 1        | yes
//   bitlen       | bits per bit vector, a positive        | yes
//                | multiple of 8 (n * bitlen bounded as   |
//                | check_signature_parameters says)       |
//   pcsa         | 1 or 0                                 | yes
//   bulk         | 1 or 0                                 | no (0)
//   stream       | the sorted stream the file came from   | no
//                | (the path as given, to the line's end) |
//   stream_bytes | that stream's size in bytes, >= 0      | no
//
// Keys this table does not name are kept in `extra` in file order and written
// back after the known ones, so that other sketches can describe themselves
// in the same file. A file without a sidecar is read as before: nothing is
// checked.

#include <string>
#include <utility>
#include <vector>

namespace stsketch {

struct SignatureMeta {
  int n = 0;
  int bitlen = 0;
  bool pcsa = true;
  bool bulk = false;
  std::string stream;  // empty: not recorded
  long long stream_bytes = -1;  // -1: not recorded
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

}  // namespace stsketch
