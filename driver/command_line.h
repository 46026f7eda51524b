#pragma once

namespace stsketch {

// The command line of `stsketch`. Returns the process exit status; stages that
// give up end the process themselves (status 1).
//
//   stsketch                      the built-in job, seeded with the clock
//   stsketch job N [--seed S]     job N of the table
//   stsketch COMMAND [options]    one stage with its arguments as options (commands.h)
//
// A usage error prints a message on standard error and returns 2.
int run_command_line(int argc, char** argv);

}  // namespace stsketch
