#pragma once

namespace stsketch {

// The subcommands of `stsketch`, one per stage plus `evaluate` and
// `experiment`: the table that the program defines (driver/commands.cpp) and
// that every front end running the commands in-process walks (the command
// line, the Python module). Each takes the whole argv (argv[1] is its name)
// and returns the exit status: 0 done, 1 a failure, 2 a usage error; a stage
// that gives up throws stsketch::Error, which the caller shows.
struct Command {
  const char* name;
  const char* summary;
  int (*run)(int argc, char** argv);
};

// The subcommands in the order `stsketch --help` lists them.
const Command* commands_begin();
const Command* commands_end();

}  // namespace stsketch
