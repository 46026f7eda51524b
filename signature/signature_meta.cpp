/*
 * Formats, parses and checks the sidecar, a text of `key = value` lines kept beside a signature
 * file. Formatting, parsing and comparing all walk the parameter table of the sketch family, so a
 * parameter is handled through its type, getter and setter instead of by name. A check goes from
 * the path through read_signature_meta and parse_signature_meta to sketch_meta_mismatch, and lets
 * a signature file without a sidecar pass. Writers fill a SignatureMeta and hand it to
 * commit_with_sidecar, which puts the signature file in place before its sidecar.
 */
#include "signature/signature_meta.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <set>

#include "base/atomic_output.h"
#include "base/output_transaction.h"
#include "base/report.h"
#include "base/sha256.h"
#include "signature/signature_file.h"
#include "sketch/sketch_family.h"

namespace stsketch {

namespace {

// '\r' counts as blank so that lines ending in "\r\n" parse, since the parser splits at '\n'
// alone.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Text made of blanks alone gives an empty string, as `begin` stops at `end`.
std::string trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Succeeds only when from_chars uses up the whole text: "12" gives 12, while "", "12x", "+12" and
// numbers beyond the range of T fail. After a failure *value may still have changed, as "12x"
// stores 12 first.
template <typename T>
bool parse_whole(const std::string& text, T* value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const auto result = std::from_chars(begin, end, *value);
  return begin != end && result.ec == std::errc() && result.ptr == end;
}

// The parameter of some kind that `key` names, or null.
const SketchParameter* parameter_of(const std::string& key) {
  // Searches the families of other kinds as well, because a parameter line may stand before the
  // `sketch` line that settles the kind.
  for (const SketchFamily* family : sketch_families()) {
    for (const SketchParameter& parameter : family->parameters) {
      if (key == parameter.key) return &parameter;
    }
  }
  return nullptr;
}

bool valid_key(const std::string& key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  }
  return true;
}

}  // namespace

std::string signature_meta_path(const std::string& signature_path) {
  return signature_path + ".meta";
}

// The default kind gets no `sketch` line; the parser then keeps the kind of a fresh SignatureMeta.
// Stream fields that were not recorded (empty text, negative size) are left out, whereas a size of
// 0 is a real size and is written.
std::string format_signature_meta(const SignatureMeta& meta) {
  const SketchFamily& family = sketch_family(meta.params.kind);
  std::string text;
  if (!family.default_kind) text += std::string("sketch = ") + family.name + "\n";
  for (const SketchParameter& parameter : family.parameters) {
    const std::uint64_t value = parameter.get(meta.params);
    // Values travel as 64-bit unsigned numbers, so an integer is cast back to signed before
    // printing: -1 is written as "-1" and not as 18446744073709551615.
    text += std::string(parameter.key) + " = " +
            (parameter.type == ParameterType::kInteger
                 ? std::to_string(static_cast<std::int64_t>(value))
                 : std::to_string(value)) +
            "\n";
  }
  if (family.insert_block != nullptr)
    text += std::string("bulk = ") + (meta.bulk ? "1" : "0") + "\n";
  if (!meta.stream.empty()) text += "stream = " + meta.stream + "\n";
  if (meta.stream_bytes >= 0) text += "stream_bytes = " + std::to_string(meta.stream_bytes) + "\n";
  if (!meta.stream_sha256.empty()) text += "stream_sha256 = " + meta.stream_sha256 + "\n";
  for (const auto& [key, value] : meta.extra) text += key + " = " + value + "\n";
  return text;
}

// Stops at the first bad line with the path and line number in *message; *meta may then be partly
// filled and must not be used. Lines may come in any order, and an unknown key with a valid name
// is kept in `extra`, from where format_signature_meta writes it again.
bool parse_signature_meta(const std::string& text, const std::string& path, SignatureMeta* meta,
                          std::string* message) {
  *meta = SignatureMeta();
  std::set<std::string> seen;
  long line_number = 0;
  const auto fail = [&](const std::string& reason) {
    *message = path + ":" + std::to_string(line_number) + ": " + reason;
    return false;
  };
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t stop = text.find('\n', at);
    // The last line may lack its '\n'; `at` then moves past the end of the text and the loop ends.
    if (stop == std::string::npos) stop = text.size();
    const std::string line = trimmed(text.substr(at, stop - at));
    at = stop + 1;
    ++line_number;
    if (line.empty() || line[0] == '#') continue;
    // The first '=' splits the line, so a value may hold more of them: `stream = a=b` gives the
    // value `a=b`.
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) return fail("expected key = value");
    const std::string key = trimmed(line.substr(0, equals));
    const std::string value = trimmed(line.substr(equals + 1));
    if (!valid_key(key)) return fail("'" + key + "' is not a key");
    // Besides refusing repeats, `seen` serves the test for missing parameters after the loop.
    if (!seen.insert(key).second) return fail("the key " + key + " appears twice");
    if (key == "sketch") {
      if (!parse_sketch_kind(value, &meta->params.kind)) {
        return fail("sketch: expected " + sketch_names("or") + ", got '" + value + "'");
      }
    } else if (const SketchParameter* parameter = parameter_of(key)) {
      std::uint64_t field = 0;
      switch (parameter->type) {
        case ParameterType::kInteger: {
          int number;
          if (!parse_whole(value, &number)) return fail(key + ": not an integer: '" + value + "'");
          // Widening through the signed type keeps the sign: -1 becomes 2^64 - 1, which
          // format_signature_meta casts back to -1.
          field = static_cast<std::uint64_t>(static_cast<std::int64_t>(number));
          break;
        }
        case ParameterType::kFlag:
          if (value != "0" && value != "1") {
            return fail(key + ": expected 1 or 0, got '" + value + "'");
          }
          field = value == "1" ? 1 : 0;
          break;
        case ParameterType::kUnsigned:
          if (!parse_whole(value, &field)) {
            return fail(key + ": not an unsigned 64-bit integer: '" + value + "'");
          }
          break;
      }
      parameter->set(meta->params, field);
    } else if (key == "bulk") {
      if (value != "0" && value != "1") return fail(key + ": expected 1 or 0, got '" + value + "'");
      meta->bulk = value == "1";
    } else if (key == "stream") {
      meta->stream = value;
    } else if (key == "stream_bytes") {
      // A negative size is refused because it stands for "not recorded" elsewhere in this code.
      if (!parse_whole(value, &meta->stream_bytes) || meta->stream_bytes < 0) {
        return fail("stream_bytes: not a size: '" + value + "'");
      }
    } else if (key == "stream_sha256") {
      // Upper-case digits are refused as well, since the digest is later compared as plain text.
      if (value.size() != 64 || value.find_first_not_of("0123456789abcdef") != std::string::npos) {
        return fail("stream_sha256: not 64 hex digits");
      }
      meta->stream_sha256 = value;
    } else {
      meta->extra.emplace_back(key, value);
    }
  }
  // Needed keys can be checked only now, when the kind is final. The messages from here on carry
  // no line number, as they concern the sidecar as a whole.
  SketchFamily const& family = sketch_family(meta->params.kind);
  for (const SketchParameter& parameter : family.parameters) {
    if (seen.count(parameter.key) == 0) {
      *message = path + ": the key " + parameter.key + " is missing";
      return false;
    }
  }
  // Has to run before `problem`, which judges the parameters as `complete` leaves them.
  family.complete(meta->params, false);
  const std::string problem = family.problem(meta->params);
  if (!problem.empty()) {
    *message = path + ": " + problem;
    return false;
  }
  return true;
}

// Any failure of stat counts as kAbsent and leaves *message alone. A sidecar that exists but
// cannot be used is kDamaged, with the reason in *message, so callers can tell "nothing recorded"
// from "recorded but unusable".
SignatureMetaStatus read_signature_meta(const std::string& signature_path, SignatureMeta* meta,
                                        std::string* message) {
  const std::string path = signature_meta_path(signature_path);
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return SignatureMetaStatus::kAbsent;
  // Tested before fopen, which would wait for a writer if the path were a named pipe.
  if (!S_ISREG(status.st_mode)) {
    *message = path + ": the sidecar is not a regular file";
    return SignatureMetaStatus::kDamaged;
  }
  if (status.st_size > kMaxSignatureMetaBytes) {
    *message =
        path + ": the sidecar is longer than " + std::to_string(kMaxSignatureMetaBytes) + " bytes";
    return SignatureMetaStatus::kDamaged;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *message = path + ": cannot read the sidecar";
    return SignatureMetaStatus::kDamaged;
  }
  std::string text;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    text.append(buffer, got);
    // The file can grow after stat, so the limit is applied again here; at most one buffer beyond
    // it is held in memory.
    if (static_cast<long long>(text.size()) > kMaxSignatureMetaBytes) break;
  }
  // Must be asked before fclose, after which the stream may no longer be used.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed || static_cast<long long>(text.size()) > kMaxSignatureMetaBytes) {
    *message = path + ": cannot read the sidecar";
    return SignatureMetaStatus::kDamaged;
  }
  return parse_signature_meta(text, path, meta, message) ? SignatureMetaStatus::kRead
                                                         : SignatureMetaStatus::kDamaged;
}

std::string signature_meta_mismatch(const SignatureMeta& meta, const std::string& signature_path,
                                    int n, int bitlen, bool pcsa) {
  const SketchParams asked = pcsa_sketch(n, bitlen, pcsa);
  return sketch_meta_mismatch(meta, signature_path, asked);
}

// Returns an empty string when the sketches agree. Kinds are compared first, because the parameter
// table of one family says nothing useful about another. Differences are then gathered into one
// message, the asked value before the file's, such as "64 against 32". The bulk flag and the
// stream fields are not compared.
std::string sketch_meta_mismatch(const SignatureMeta& meta, const std::string& signature_path,
                                 const SketchParams& asked) {
  if (meta.params.kind != asked.kind) {
    return signature_path + ": holds " + sketch_name(meta.params.kind) + " sketches (" +
           signature_meta_path(signature_path) + "), not " + sketch_name(asked.kind) +
           "; give --sketch " + sketch_name(meta.params.kind) + " or leave it out";
  }
  std::string differs;
  for (const SketchParameter& parameter : sketch_family(asked.kind).parameters) {
    const std::uint64_t mine = parameter.get(asked);
    const std::uint64_t written = parameter.get(meta.params);
    if (mine == written) continue;
    const auto text = [&parameter](std::uint64_t v) {
      return parameter.type == ParameterType::kUnsigned
                 ? std::to_string(v)
                 : std::to_string(static_cast<std::int64_t>(v));
    };
    differs += std::string(differs.empty() ? "" : ", ") + "--" + parameter.option + " " +
               text(mine) + " against " + text(written);
  }
  if (differs.empty()) return "";
  return signature_path + ": written with other parameters than asked (" + differs + " in " +
         signature_meta_path(signature_path) + "); give the file's values or leave them out";
}

void check_signature_meta(const std::string& signature_path, int n, int bitlen, bool pcsa) {
  const SketchParams asked = pcsa_sketch(n, bitlen, pcsa);
  check_sketch_meta(signature_path, asked);
}

// An absent sidecar passes, as there is nothing to compare with; a damaged one ends the program
// even if the asked parameters might be right.
void check_sketch_meta(const std::string& signature_path, const SketchParams& asked) {
  SignatureMeta meta;
  std::string message;
  switch (read_signature_meta(signature_path, &meta, &message)) {
    case SignatureMetaStatus::kAbsent:
      return;
    case SignatureMetaStatus::kDamaged:
      // No break is needed, since bail_out ends the program.
      bail_out((message + "\n").c_str());
    case SignatureMetaStatus::kRead:
      message = sketch_meta_mismatch(meta, signature_path, asked);
      if (!message.empty()) bail_out((message + "\n").c_str());
      return;
  }
}

// The asked parameters are judged on their own first, so a bad value is reported as such even
// where no sidecar exists.
void check_sketch_for_reading(const std::string& signature_path, const SketchParams& params) {
  if (const std::string problem = sketch_parameter_problem(params); !problem.empty()) {
    bail_out((problem + "\n").c_str());
  }
  check_sketch_meta(signature_path, params);
}

SketchParams sketch_of(const SignatureMeta& meta) { return meta.params; }

SignatureMeta meta_of(const SketchParams& p, bool bulk) {
  SignatureMeta meta;
  meta.params = p;
  meta.bulk = bulk;
  return meta;
}

// An empty result means no difference was found; fields the sidecar lacks are skipped. The size is
// compared first because it needs no reading: 1000 recorded bytes against 900 present returns at
// once, and the digest is computed only for equal or unrecorded sizes.
std::string stream_identity_mismatch(const SignatureMeta& meta, const std::string& signature_path,
                                     const std::string& stream_path) {
  struct stat status;
  if (stat(stream_path.c_str(), &status) != 0) return "";  // the reader tells it
  const std::string recorded = meta.stream.empty() ? "its stream" : meta.stream;
  // The parenthesis stays open here; each message below closes it after its own detail.
  const std::string intro = stream_path + ": not the stream " + signature_path +
                            " was computed from (" + signature_meta_path(signature_path) +
                            " records " + recorded;
  if (meta.stream_bytes >= 0 && meta.stream_bytes != status.st_size) {
    return intro + " of " + std::to_string(meta.stream_bytes) + " bytes; " + stream_path +
           " holds " + std::to_string(status.st_size) +
           "); give the stream the signatures were "
           "computed from";
  }
  // Only a regular file is hashed, as reading a pipe here would take bytes away from the later
  // reader.
  if (!meta.stream_sha256.empty() && S_ISREG(status.st_mode) &&
      sha256_file_ends(stream_path, kStreamIdentitySpan) != meta.stream_sha256) {
    return intro +
           " with other bytes of the same size); give the stream the signatures were "
           "computed from";
  }
  return "";
}

// The caller must have finished writing `target` before this call. `meta` is a copy that gets the
// stream fields added; an empty `stream_path`, as the merge passes, adds none.
void commit_with_sidecar(AtomicOutput& target, const std::string& signature_path,
                         SignatureMeta meta, const std::string& stream_path,
                         const std::vector<std::string>& inputs) {
  // A path the sidecar's lines cannot hold is not recorded.
  if (!stream_path.empty() && stream_path.find('\n') == std::string::npos) {
    meta.stream = stream_path;
  }
  struct stat status;
  // A pipe has neither a size nor bytes to read again: its identity is not
  // recorded.
  if (!stream_path.empty() && stat(stream_path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
    meta.stream_bytes = status.st_size;
    meta.stream_sha256 = sha256_file_ends(stream_path, kStreamIdentitySpan);
  }
  AtomicOutput sidecar(signature_meta_path(signature_path), inputs);
  require_open(sidecar, "could not write the output file\n");
  // The new sidecar is written in full under its temporary name first, so a failure here leaves
  // the earlier signature file and sidecar in place.
  write_or_fail_writing(sidecar.path(), format_signature_meta(meta));
  // The old sidecar goes before the new signature file arrives. If the run stops between the two
  // commits, the file has no sidecar and reads as kAbsent, instead of being described by the
  // parameters of its predecessor.
  remove_output(sidecar.resolved_target());
  commit_or_bail_out(target, "could not write the output file\n");
  commit_or_bail_out(sidecar, "could not write the output file\n");
}

}  // namespace stsketch
