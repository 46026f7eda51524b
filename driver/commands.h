#pragma once

#include <string>

#include "driver/options.h"
#include "stream/locate_positions.h"

namespace stsketch {

// The subcommands of `stsketch`, one per stage plus `evaluate` and
// `experiment`. Each takes the whole argv (argv[1] is its name) and returns
// the exit status: 0 done, 2 a usage error; a stage that gives up ends the
// process with status 1.
struct Command {
  const char* name;
  const char* summary;
  int (*run)(int argc, char** argv);
};

// The subcommands in the order `stsketch --help` lists them.
const Command* commands_begin();
const Command* commands_end();

// The options of the stage command `name` (locate, stream, sort, signatures,
// queries or evaluate) as `stsketch name` takes them, unparsed: for a program that
// runs the same stage another way with the same command line.
Options stage_options(const std::string& name);

// Records a usage error in `o` (parsed options of `stream`) for a value out
// of the range that `stsketch stream` takes.
void require_stream_values(Options& o);

// Records a usage error in `o` for PCSA parameters that no signature file can
// hold (signature_parameter_problem), as the commands reading --n and --bitlen do.
void require_signature_parameters(Options& o, int n, int bitlen);

// Reads the parsed options of `locate` into *options; a bad value is a usage
// error in `o`.
void read_locate_command(Options& o, LocateOptions* options);

}  // namespace stsketch
