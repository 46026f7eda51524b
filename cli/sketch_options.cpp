/*
 * Turns the sketch options into one SketchParams and checks it against what the command is about
 * to do. read_sketch_options fills in every kind's parameters from the options, lets a sidecar
 * replace those not given, then completes and checks the chosen kind. The two require functions
 * take that finished result, so they belong after it. Bad option values are recorded in Options,
 * while a sidecar problem is printed at once and told by the return value.
 */
#include "cli/sketch_options.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/report.h"
#include "signature/signature_file.h"
#include "signature/signature_meta.h"
#include "sketch/pcsa.h"
#include "sketch/sketch_family.h"

namespace stsketch {

namespace {

// Accepts plain decimal digits only: strtoull by itself would also take leading blanks and a sign,
// turning "-1" into 2^64 - 1. The largest value, 18446744073709551615, has 20 digits, so longer
// text is refused, even when it is padded with zeros. *out is written only on success.
bool parse_u64(const std::string& text, std::uint64_t* out) {
  if (text.empty() || text.size() > 20 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  // strtoull tells an overflow through errno and never clears it, so a stale value would refuse a
  // good number. Twenty nines pass the length test and are caught here.
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (errno != 0) return false;
  *out = value;
  return true;
}

// "" unless the file at `path` ends with the terminator but is not whole
// records of the sketch its sidecar describes before it: then the sidecar
// describes another sketch size than the file holds (a sidecar of another
// file), told as such rather than as the damage its records would show.
std::string record_size_mismatch(const std::string& path, const SketchParams& sketch) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return "";
  if (!sketch_parameter_problem(sketch).empty()) return "";
  const long long record = kSignatureRecordHeader + sketch.payload_bytes();
  const long long bytes = status.st_size;
  // The last 4 bytes are the terminator. With records of 100 bytes, a file of 304 bytes holds 3
  // whole records and passes, while one of 354 leaves a remainder of 50 and goes on to the tail
  // check.
  if (bytes < 4 || (bytes - 4) % record == 0) return "";
  // A file that does not end with the terminator is damaged otherwise (cut
  // short, or bytes behind it): its reader tells that.
  unsigned char tail[4] = {0, 0, 0, 0};
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    // A failed seek or short read clears the first byte, so the comparison below cannot take a
    // partly filled tail for a terminator.
    if (std::fseek(file, -4, SEEK_END) != 0 || std::fread(tail, 1, 4, file) != 4) tail[0] = 0;
    std::fclose(file);
  }
  if (tail[0] != 0xff || tail[1] != 0xff || tail[2] != 0xff || tail[3] != 0xff) return "";
  return path + ": " + std::to_string(bytes) + " bytes are not whole records of " +
         std::to_string(record) + " bytes (the sketch " + signature_meta_path(path) +
         " describes) and the terminator: the sidecar describes another sketch size than the "
         "file holds";
}

}  // namespace

std::vector<OptionDef> with_sketch_options(std::vector<OptionDef> defs) {
  // The help of --sketch names every kind; the text lives as long as the
  // program.
  static const std::string kinds = [] {
    std::string text;
    const auto& families = sketch_families();
    for (std::size_t i = 0; i < families.size(); ++i) {
      // The separator depends on the position: three kinds a, b and c give "a, b or c".
      if (i > 0) text += i + 1 == families.size() ? " or " : ", ";
      text += families[i]->help;
    }
    return text;
  }();
  defs.push_back({"sketch", "pcsa", kinds.c_str()});
  defs.push_back({"registers", "64", "hll, ull, ell: registers per sketch (hll: a power of two)"});
  defs.push_back({"width", "6", "hll: bits per register, 4 to 8 (ull: 8; ell: 6 + t + d)"});
  defs.push_back({"hash-seed", "0", "hll, ull, ell: seed of the airplane id hash"});
  defs.push_back({"t", "2", "ell: bits of the update value's fraction, 0 to 3"});
  defs.push_back({"d", "16", "ell: values below a register's maximum it keeps, 0 to 24"});
  return defs;
}

bool read_sketch_options(Options& o, const std::string& signature_path, SketchParams* params) {
  SketchParams& p = *params;
  o.require(parse_sketch_kind(o.text("sketch"), &p.kind),
            "--sketch: expected " + sketch_names("or"));
  // Every kind's parameters from their options (the integers and flags; the
  // hash seed as an unsigned 64-bit integer).
  for (const SketchFamily* family : sketch_families()) {
    for (const SketchParameter& parameter : family->parameters) {
      switch (parameter.type) {
        case ParameterType::kInteger:
          // A negative integer arrives here as a huge unsigned value (-1 as 2^64 - 1), since set
          // takes 64 unsigned bits for every parameter type.
          parameter.set(p, static_cast<std::uint64_t>(
                               static_cast<std::int64_t>(o.integer(parameter.option))));
          break;
        case ParameterType::kFlag:
          parameter.set(p, o.boolean(parameter.option) ? 1 : 0);
          break;
        case ParameterType::kUnsigned: {
          std::uint64_t value = 0;
          o.require(parse_u64(o.text(parameter.option), &value),
                    std::string("--") + parameter.option + ": not an unsigned 64-bit integer");
          parameter.set(p, value);
          break;
        }
      }
    }
  }
  // --width is no family's own parameter for ell: read it as well.
  p.width = o.integer("width");
  bool known = true;
  // The sidecar is consulted only when the options read so far are good, so a usage error is not
  // mixed with a complaint about the file.
  if (!signature_path.empty() && o.ok()) {
    SignatureMeta meta;
    std::string message;
    switch (read_signature_meta(signature_path, &meta, &message)) {
      case SignatureMetaStatus::kAbsent:
        break;
      case SignatureMetaStatus::kDamaged:
        std::fprintf(stderr, "stsketch: %s\n", printable(message).c_str());
        known = false;
        break;
      case SignatureMetaStatus::kRead: {
        const SketchParams file = sketch_of(meta);
        // From here on p holds the file's value wherever no option was given. With --registers 128
        // alone and a file of 64 registers, the kind and the rest come from the file, and the 128
        // is left for the mismatch check below to find.
        if (!o.given("sketch")) p.kind = file.kind;
        for (const SketchFamily* family : sketch_families()) {
          for (const SketchParameter& parameter : family->parameters) {
            if (!o.given(parameter.option)) parameter.set(p, parameter.get(file));
          }
        }
        if (!o.given("width")) p.width = file.width;
        message = sketch_meta_mismatch(meta, signature_path, p);
        // Tried only when the options agree with the sidecar, and given the sidecar's own
        // parameters, since the question is whether that sidecar fits its file.
        if (message.empty()) message = record_size_mismatch(signature_path, file);
        if (!message.empty()) {
          std::fprintf(stderr, "stsketch: %s\n", printable(message).c_str());
          known = false;
        }
        break;
      }
    }
  }
  const SketchFamily& family = sketch_family(p.kind);
  // Must follow the sidecar, which may have changed the kind, and precede the check of the
  // parameters, which looks at the completed values.
  family.complete(p, o.given("width"));
  // A sidecar problem has already been printed, so the parameters are not judged a second time.
  if (o.ok() && known) {
    const std::string problem = family.problem(p);
    o.require(problem.empty(), family.option_prefix + problem);
  }
  return known;
}

void require_unsaturated(Options& o, const SketchParams& params, long long objects,
                         const char* option) {
  if (objects <= 0 || !o.ok()) return;
  const SketchFamily& family = sketch_family(params.kind);
  const double most = family.max_count(params);
  // A count equal to the limit still passes: with a limit of 1000, 1000 objects are accepted and
  // 1001 refused.
  if (static_cast<double>(objects) <= most) return;
  char text[320];
  std::snprintf(text, sizeof text,
                "--%s: %s sketches of %s saturate at about %.0f distinct ids, fewer than the %lld "
                "given; choose more or wider registers",
                option, family.name, family.describe(params).c_str(), most, objects);
  o.require(false, text);
}

void require_ids_fit(Options& o, const SketchParams& params, long long objects,
                     const char* option) {
  if (objects <= 0 || !o.ok() || params.kind != SketchKind::kPcsa) return;
  const PcsaOverflow overflow =
      first_overflowing_id(params.n, params.bitlen, params.stochastic_averaging, objects);
  // A negative id means that no id below objects overflows.
  if (overflow.id < 0) return;
  char text[320];
  std::snprintf(text, sizeof text,
                "--%s: airplane id %lld sets level %d of pcsa bit vectors of %d bits, beyond "
                "their end, so the signatures would stop; choose longer bit vectors (--bitlen)",
                option, overflow.id, overflow.level, params.bitlen);
  o.require(false, text);
}

}  // namespace stsketch
