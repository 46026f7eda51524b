// The program entry of `stsketch`; see command_line.h for what it accepts.

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/report.h"
#include "base/text_sink.h"
#include "driver/command_line.h"

using namespace stsketch;

namespace {

// The command as typed, for the line that reports an exhausted resource.
std::string command_text(int argc, char** argv) {
  std::string text = "stsketch";
  for (int i = 1; i < argc; ++i) text += std::string(" ") + argv[i];
  return text;
}

}  // namespace

// A stage's stop (stsketch::Error) is shown as the stage gave it, with its
// status; what the operating system refuses (memory, threads) ends the run
// with one line and status 1, never with an abort.
int main(int argc, char** argv) {
  // The library's fixed texts go to standard output, as they always did.
  set_text_sink(&standard_output_sink());
  try {
    return run_command_line(argc, argv);
  } catch (const Error& stop) {
    return report_stop(stop);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "stsketch: out of memory: %s asks for more memory than there is\n",
                 command_text(argc, argv).c_str());
  } catch (const std::length_error& e) {
    std::fprintf(stderr, "stsketch: a size out of range (%s) in: %s\n", e.what(),
                 command_text(argc, argv).c_str());
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "stsketch: the system refused a resource (%s) in: %s\n", e.what(),
                 command_text(argc, argv).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stsketch: %s in: %s\n", e.what(), command_text(argc, argv).c_str());
  }
  return 1;
}
