// The program entry of `stsketch`; see command_line.h for what it accepts.

#include "driver/command_line.h"

using namespace stsketch;

int main(int argc, char** argv) { return run_command_line(argc, argv); }
