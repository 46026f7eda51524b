#include "driver/commands.h"

#include <cstdio>
#include <string>

#include "datagen/synthetic_dataset.h"
#include "datagen/uniform_dataset.h"
#include "driver/options.h"
#include "driver/random_source.h"

namespace {

int usage_error(const Options& options) {
  std::fprintf(stderr, "stsketch %s\n\n%s", options.error().c_str(), options.help().c_str());
  return 2;
}

// Parses argv into options. Returns -1 when the command is to go on, else the
// exit status: 0 after printing the help for --help, 2 after a usage error.
int parse(Options& options, int argc, char** argv) {
  if (options.parse(argc, argv, 2)) return -1;
  if (!options.help_requested()) return usage_error(options);
  std::fputs(options.help().c_str(), stdout);
  return 0;
}

const OptionSpec kSeedOption = {"seed", "clock",
                                "seed of the random source (an unsigned integer, or clock)"};

int run_generate(int argc, char** argv) {
  Options o("generate",
            "Writes a synthetic region file: points (one drawn value per dimension used as both\n"
            "bounds, uniform or skewed) or map-like clustered rectangles.",
            {{"out", "../ds/u1k.txt", "the region file to write"},
             {"kind", "points", "points or map"},
             {"dims", "2", "dimensions (points only; map regions have 2)"},
             {"side", "10000", "extent of the universe [0, side]"},
             {"count", "1000", "number of regions"},
             {"distribution", "1", "points: 1 uniform, 2 skewed towards 0"},
             kSeedOption});
  if (const int status = parse(o, argc, argv); status >= 0) return status;
  const std::string out = o.text("out");
  const std::string kind = o.text("kind");
  const int dims = o.integer("dims");
  const float side = o.real("side");
  const int count = o.integer("count");
  const int distribution = o.integer("distribution");
  const std::uint32_t seed = o.seed("seed");
  o.require(kind == "points" || kind == "map", "--kind: expected points or map");
  o.require(count >= 0, "--count: must not be negative");
  o.require(dims >= 1, "--dims: must be at least 1");
  o.require(side > 0.0f, "--side: must be positive");
  if (!o.ok()) return usage_error(o);
  seed_random(seed);
  if (kind == "map") {
    generate_synthetic_dataset(out, count, side);
  } else {
    generate_uniform_dataset(out, dims, side, count, distribution);
  }
  return 0;
}

const Command kCommands[] = {
    {"generate", "write a synthetic region file (points, or map-like rectangles)", run_generate},
};

}  // namespace

const Command* commands_begin() { return std::begin(kCommands); }
const Command* commands_end() { return std::end(kCommands); }
