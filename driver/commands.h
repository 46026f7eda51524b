#pragma once

#include <string>

#include "cli/options.h"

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

}  // namespace stsketch
