#pragma once

// The table of sketch kinds: one row per family (pcsa.h, hll.h, ull.h,
// ell.h), holding everything that differs between them. Every command, the
// signature file's readers and writers, the index, the sidecar and the MPI
// stages go through it, so that nothing outside this folder switches on the
// kind and a new family is one more row.
//
// A record's payload has two forms:
//   file   | params.payload_bytes() bytes, as the family's home lays them out
//   memory | params.memory_bytes() bytes, the form that is united and
//          | estimated: PCSA's packed bits as in the file; one byte per HLL
//          | or ULL register; four bytes per ELL register (native order)
// The union of the memory payloads of two sets is the memory payload of the
// union of the sets, and an all-zero payload is the empty set's.

#include <cstdint>
#include <string>
#include <vector>

#include "sketch/sketch_params.h"

namespace stsketch {

// How memory payloads unite, for the code that unites many of them in a
// tight loop (signature/signature_index.h); unite_by_rule implements each.
enum class PayloadUnion {
  kOr,            // bitwise OR
  kMax,           // bytewise maximum, bytes unsigned
  kUllRegisters,  // ull_union byte by byte (one UltraLogLog register a byte)
  kEllRegisters,  // ell_union on 32-bit words (one ExaLogLog register each)
};

// How a parameter's value is written in the sidecar.
enum class ParameterType {
  kInteger,   // a signed integer of int's range
  kFlag,      // 1 or 0
  kUnsigned,  // an unsigned 64-bit integer
};

// One parameter of a family: its sidecar key, its option name (without the
// dashes), and its field in SketchParams as a 64-bit value (an int's bits
// sign-extended).
struct SketchParameter {
  const char* key;
  const char* option;
  std::uint64_t (*get)(const SketchParams&);
  void (*set)(SketchParams&, std::uint64_t);
  ParameterType type;
};

// The parameter held in the int field `Field`, under `name` as both its
// sidecar key and its option.
template <int SketchParams::*Field>
SketchParameter integer_parameter(const char* name) {
  return {name, name,
          [](const SketchParams& p) {
            return static_cast<std::uint64_t>(static_cast<std::int64_t>(p.*Field));
          },
          [](SketchParams& p, std::uint64_t v) { p.*Field = static_cast<int>(v); },
          ParameterType::kInteger};
}
// The register sketches' hash seed: key hash_seed, option --hash-seed.
SketchParameter hash_seed_parameter();

// A field of the run record's sketch object: an integer, or a JSON string
// when `is_text`.
struct SketchRecordField {
  std::string key;
  std::string value;
  bool is_text;
};

struct SketchFamily {
  SketchKind kind;
  const char* name;   // --sketch and the sidecar's `sketch` value
  const char* title;  // in prose: "PCSA", "HLL"
  const char* help;   // --sketch's help: "hll (HyperLogLog)"
  // The parameters in sidecar order (the sidecar's required keys).
  std::vector<SketchParameter> parameters;
  // PCSA files are the default: their sidecar has no `sketch` key.
  bool default_kind;
  // The signature job's first line: "computing the registers...\n".
  const char* banner;
  PayloadUnion union_rule;
  // The kind with the parameters that are not sizes, as one number for
  // files that name the sketch in a fixed field (signature/index_file.h):
  // 0 pcsa, 1 hll, 2 ull, 3 + 256 t + 65536 d ell.
  std::uint32_t (*code)(const SketchParams& params);

  // Fills the parameters that follow from the others when not given
  // (`width_given`: --width was), before problem() checks them.
  void (*complete)(SketchParams& params, bool width_given);
  // Empty when the parameters can be computed and read, else one line;
  // `option_prefix` before it names the options in a usage error (empty
  // where the line begins with the option).
  std::string (*problem)(const SketchParams& params);
  const char* option_prefix;
  // Sets the parameters that size the sketch to fill `bits` bits a record;
  // false with *reason when no setting fills them exactly.
  bool (*fit_budget)(SketchParams& params, int bits, std::string* reason);
  // "16 x 24 bits"
  std::string (*describe)(const SketchParams& params);
  // The sketch in a few characters, for messages: "pcsa 16x24", "hll 64x6".
  std::string (*short_label)(const SketchParams& params);
  // Whether the reader may ask for the small-count corrected estimate
  // (--estimator corrected; SketchParams::small_count_correction).
  bool (*corrects_small_counts)(const SketchParams& params);
  // The run's summary line: "16 x 24-bit PCSA signatures".
  std::string (*summary_text)(const SketchParams& params);
  // The run record's "name" and "kind", and its fields before
  // "standard_error".
  std::string (*record_name)(const SketchParams& params);
  std::string (*record_kind)(const SketchParams& params);
  std::vector<SketchRecordField> (*record_fields)(const SketchParams& params);

  int (*payload_bits)(const SketchParams& params);
  int (*memory_bytes)(const SketchParams& params);
  // File payload to memory payload; false with *reason (one line) when the
  // bytes hold a value the sketch cannot hold (a damaged file).
  bool (*to_memory)(const SketchParams& params, const unsigned char* file, unsigned char* memory,
                    std::string* reason);
  // Memory payload to file payload; true when the sketch is empty.
  bool (*to_file)(const SketchParams& params, const unsigned char* memory, unsigned char* file);
  // Adds airplane `id` to a memory payload.
  void (*insert)(const SketchParams& params, unsigned char* memory, std::int32_t id);
  // Adds a block of `weight` objects attached to `id` (bulk mode); null
  // without a bulk mode.
  void (*insert_block)(const SketchParams& params, unsigned char* memory, std::int32_t id,
                       std::int32_t weight);
  // Unites the memory payload `from` into `into`.
  void (*unite)(const SketchParams& params, unsigned char* into, const unsigned char* from);
  // The estimate of a memory payload: finite and at most max_count(); 0 for
  // the empty sketch.
  double (*estimate)(const SketchParams& params, const unsigned char* memory);
  // The relative standard error its theory gives for large counts.
  double (*standard_error)(const SketchParams& params);
  // The band of k standard errors (k = 1, 2, 3) around an estimate.
  ErrorBand (*bounds)(const SketchParams& params, double estimate, int k);
  // The largest count the sketch tells apart from saturation: at about this
  // many distinct ids its registers fill; beyond it the estimate is capped.
  double (*max_count)(const SketchParams& params);
};

// For fit_budget: sets *count to the units of `unit` bits that make up
// `bits`, or, when `unit` does not divide `bits`, gives "B bits do not divide
// into NAME units of U bits" in *reason and returns false.
bool divide_budget(int bits, int unit, const char* name, int* count, std::string* reason);

// The row of `kind`.
const SketchFamily& sketch_family(SketchKind kind);
// Every row, in the order pcsa, hll, ull, ell.
const std::vector<const SketchFamily*>& sketch_families();
// "pcsa, hll, ull or ell" (`conjunction` between the last two).
std::string sketch_names(const char* conjunction);

// The bytes `rule` unites as one (a register): 4 for ELL's, else 1.
int union_unit(PayloadUnion rule);
// Unites `bytes` memory bytes of `from` into `into` by `rule` (a multiple of
// union_unit(rule)).
void unite_by_rule(PayloadUnion rule, unsigned char* into, const unsigned char* from, int bytes);

}  // namespace stsketch
