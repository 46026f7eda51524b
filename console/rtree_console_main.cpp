// rtree-console: the interactive R*-tree console on standard input and output.

#include "console/rtree_console.h"

using namespace stsketch;

int main() {
  RTreeConsole console;
  console.run();
  return 0;
}
