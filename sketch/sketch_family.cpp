/*
 * Gathers the four families' rows into one table, which the lookup by kind and the list of names
 * both walk. The order of the rows decides the wording of the name list. Separately, unite_by_rule
 * carries out each union rule on raw payload bytes, updating the first buffer in place.
 */
#include "sketch/sketch_family.h"

#include <algorithm>
#include <cstring>

#include "sketch/ell.h"
#include "sketch/hll.h"
#include "sketch/pcsa.h"
#include "sketch/ull.h"

namespace stsketch {

SketchParameter hash_seed_parameter() {
  return {"hash_seed", "hash-seed", [](const SketchParams& p) { return p.hash_seed; },
          [](SketchParams& p, std::uint64_t v) { p.hash_seed = v; }, ParameterType::kUnsigned};
}

bool divide_budget(int bits, int unit, const char* name, int* count, std::string* reason) {
  // The unit is checked first, so a zero never reaches the modulo. 384 bits in units of 24 give
  // 16; 100 bits leave 4 over and are refused with *count untouched.
  if (unit <= 0 || bits % unit != 0) {
    *reason = std::to_string(bits) + " bits do not divide into " + name + " units of " +
              std::to_string(unit) + " bits";
    return false;
  }
  *count = bits / unit;
  return true;
}

const std::vector<const SketchFamily*>& sketch_families() {
  static const std::vector<const SketchFamily*> families = {&pcsa_family(), &hll_family(),
                                                            &ull_family(), &ell_family()};
  return families;
}

const SketchFamily& sketch_family(SketchKind kind) {
  for (const SketchFamily* family : sketch_families()) {
    if (family->kind == kind) return *family;
  }
  // Reached only for a value that no row carries, such as an integer cast to SketchKind.
  return pcsa_family();
}

std::string sketch_names(const char* conjunction) {
  std::string text;
  const auto& families = sketch_families();
  for (std::size_t i = 0; i < families.size(); ++i) {
    if (i > 0) text += i + 1 == families.size() ? std::string(" ") + conjunction + " " : ", ";
    text += families[i]->name;
  }
  return text;
}

int union_unit(PayloadUnion rule) { return rule == PayloadUnion::kEllRegisters ? 4 : 1; }

void unite_by_rule(PayloadUnion rule, unsigned char* into, const unsigned char* from, int bytes) {
  switch (rule) {
    case PayloadUnion::kOr:
      for (int b = 0; b < bytes; ++b) into[b] |= from[b];
      return;
    case PayloadUnion::kMax:
      for (int b = 0; b < bytes; ++b) into[b] = std::max(into[b], from[b]);
      return;
    case PayloadUnion::kUllRegisters:
      for (int b = 0; b < bytes; ++b) into[b] = ull_union(into[b], from[b]);
      return;
    case PayloadUnion::kEllRegisters:
      // Steps by whole registers, so one to three leftover bytes would stay as they are. The
      // copies through memcpy let the buffers have any alignment.
      for (int b = 0; b + 4 <= bytes; b += 4) {
        std::uint32_t x;
        std::uint32_t y;
        std::memcpy(&x, into + b, 4);
        std::memcpy(&y, from + b, 4);
        x = ell_union(x, y);
        std::memcpy(into + b, &x, 4);
      }
      return;
  }
}

}  // namespace stsketch
