// The program entry of `stsketch`; see command_line.h for what it accepts.

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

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

// What the operating system refuses (memory, threads) ends the run with one
// line and status 1, never with an abort.
int main(int argc, char** argv) {
  try {
    return run_command_line(argc, argv);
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
