// rtree-console: the interactive R*-tree console on standard input and output.

#include <cstdlib>

#include "base/report.h"
#include "base/text_sink.h"
#include "console/rtree_console.h"

using namespace stsketch;

int main() {
  // The library's fixed texts go to standard output with the console's own.
  set_text_sink(&standard_output_sink());
  // The tree's stages speak in the console with the words they use in stsketch.
  set_program_name("stsketch");
  RTreeConsole console;
  try {
    console.run();
    console.close();
  } catch (const Error& stop) {
    // A stop ends the console at once: the tree in memory is not written.
    std::exit(report_stop(stop));
  }
  return 0;
}
