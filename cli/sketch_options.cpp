#include "cli/sketch_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/report.h"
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
