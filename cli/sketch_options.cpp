#include "cli/sketch_options.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/report.h"
#include "signature/signature_file.h"
#include "signature/signature_meta.h"

namespace stsketch {

namespace {

bool parse_u64(const std::string& text, std::uint64_t* out) {
  if (text.empty() || text.size() > 20 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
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
  if (sketch.kind == SketchKind::kPcsa && !signature_parameter_problem(sketch.n, sketch.bitlen).empty()) {
    return "";
  }
  if (sketch.kind != SketchKind::kPcsa && !sketch_parameter_problem(sketch).empty()) return "";
  const long long record = kSignatureRecordHeader + sketch.payload_bytes();
  const long long bytes = status.st_size;
  if (bytes < 4 || (bytes - 4) % record == 0) return "";
  // A file that does not end with the terminator is damaged otherwise (cut
  // short, or bytes behind it): its reader tells that.
  unsigned char tail[4] = {0, 0, 0, 0};
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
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
  defs.push_back({"sketch", "pcsa", "pcsa, hll (HyperLogLog) or ull (UltraLogLog-style)"});
  defs.push_back({"registers", "64", "hll, ull: registers per sketch (hll: a power of two)"});
  defs.push_back({"width", "6", "hll: bits per register, 4 to 8 (ull: 8)"});
  defs.push_back({"hash-seed", "0", "hll, ull: seed of the airplane id hash"});
  return defs;
}

bool read_sketch_options(Options& o, const std::string& signature_path, SketchParams* params) {
  SketchParams& p = *params;
  p.n = o.integer("n");
  p.bitlen = o.integer("bitlen");
  p.pcsa = o.boolean("pcsa");
  o.require(parse_sketch_kind(o.text("sketch"), &p.kind), "--sketch: expected pcsa, hll or ull");
  p.registers = o.integer("registers");
  p.width = o.integer("width");
  o.require(parse_u64(o.text("hash-seed"), &p.hash_seed),
            "--hash-seed: not an unsigned 64-bit integer");
  bool known = true;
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
        if (!o.given("sketch")) p.kind = file.kind;
        if (!o.given("n")) p.n = file.n;
        if (!o.given("bitlen")) p.bitlen = file.bitlen;
        if (!o.given("pcsa")) p.pcsa = file.pcsa;
        if (!o.given("registers")) p.registers = file.registers;
        if (!o.given("width")) p.width = file.width;
        if (!o.given("hash-seed")) p.hash_seed = file.hash_seed;
        message = sketch_meta_mismatch(meta, signature_path, p);
        if (message.empty()) message = record_size_mismatch(signature_path, file);
        if (!message.empty()) {
          std::fprintf(stderr, "stsketch: %s\n", printable(message).c_str());
          known = false;
        }
        break;
      }
    }
  }
  if (p.kind == SketchKind::kUll && !o.given("width") && p.width == 6) p.width = 8;
  if (p.kind != SketchKind::kPcsa && o.ok() && known) {
    const std::string problem = sketch_parameter_problem(p);
    o.require(problem.empty(), problem);
  }
  return known;
}

}  // namespace stsketch
