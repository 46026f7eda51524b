#include "driver/command_line.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/random_source.h"
#include "base/report.h"
#include "base/temporaries.h"
#include "cli/command_table.h"
#include "cli/options.h"
#include "driver/job_table.h"
#include "report/run_record.h"

namespace stsketch {

#ifndef STSKETCH_JOB
#define STSKETCH_JOB 5
#endif

namespace {

// The built-in selector: a float compared for equality with each job number.
constexpr float kBuiltInJob = STSKETCH_JOB;

void print_usage(std::FILE* out) {
  std::fputs(
      "usage: stsketch                     run the built-in job\n"
      "       stsketch --version           print the version\n"
      "       stsketch job N [--seed S]    run job N with its fixed arguments\n"
      "       stsketch COMMAND [options]   run one stage; COMMAND --help tells its options\n"
      "\n"
      "commands:\n",
      out);
  // The summaries start in one column, after the longest name.
  int width = 12;
  for (const Command* c = commands_begin(); c != commands_end(); ++c) {
    width = std::max(width, static_cast<int>(std::strlen(c->name)));
  }
  for (const Command* c = commands_begin(); c != commands_end(); ++c) {
    std::fprintf(out, "  %-*s %s\n", width, c->name, c->summary);
  }
  std::fputs("\njobs:\n", out);
  for (const Job& job : job_table()) std::fprintf(out, "  %-5g %s\n", job.number, job.stage);
  std::fputs(
      "\n"
      "--seed S seeds the random source with S (an unsigned 32-bit integer)\n"
      "instead of the calendar time, so that a run can be repeated exactly.\n",
      out);
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "stsketch: %s\ntry 'stsketch --help'\n", message.c_str());
  return 2;
}

// The built-in job's fixed inputs that are missing, as one text ("" when none).
std::string missing_inputs(float number) {
  std::string missing;
  for (const std::string& path : job_inputs(number)) {
    if (std::filesystem::exists(path)) continue;
    if (!missing.empty()) missing += ", ";
    missing += path;
  }
  return missing;
}

std::string built_in_hint;

// After the built-in job stopped: which files it expected, and what to run
// instead.
void print_built_in_hint() {
  if (built_in_hint.empty()) return;
  std::fprintf(stderr,
               "stsketch: the built-in job %g expects %s (relative to the working directory); "
               "for the whole experiment on generated data run 'stsketch experiment', and see "
               "'stsketch --help'\n",
               static_cast<double>(kBuiltInJob), built_in_hint.c_str());
}

bool parse_job_number(std::string_view text, float* number) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const auto result = std::from_chars(begin, end, *number);
  if (result.ec != std::errc() || result.ptr != end) return false;
  for (const Job& job : job_table()) {
    if (job.number == *number) return true;
  }
  return false;
}

std::uint32_t clock_seed() { return static_cast<std::uint32_t>(std::time(nullptr)); }

int run_job_command(int argc, char** argv) {
  if (argc < 3) return usage_error("job: missing job number");
  float number;
  if (!parse_job_number(argv[2], &number)) {
    return usage_error(std::string("job: unknown job number '") + argv[2] + "'");
  }
  // The same option code as every subcommand's --seed.
  Options options("job", "", {kSeedOption});
  if (!options.parse(argc, argv, 3)) {
    if (!options.help_requested()) return usage_error(options.error());
    print_usage(stdout);
    return 0;
  }
  const std::uint32_t seed = options.seed("seed");
  // Every option set takes --json; a job writes no record.
  options.require(!options.given("json"), "--json: a job writes no record");
  if (!options.ok()) return usage_error(options.error());
  seed_random(seed);
  run_job(number);
  return 0;
}

}  // namespace

int run_command_line(int argc, char** argv) {
  set_program_name("stsketch");
  // Temporary files go when a signal stops the run; SIGXFSZ becomes EFBIG.
  install_signal_cleanup();
  if (argc <= 1) {
    // A job that stops on a missing input ends the process; the hint follows
    // its own message.
    built_in_hint = missing_inputs(kBuiltInJob);
    if (!built_in_hint.empty()) std::atexit(print_built_in_hint);
    seed_random(clock_seed());
    run_job(kBuiltInJob);   // a selector that matches no job still ends with 0
    built_in_hint.clear();  // it did not stop
    return 0;
  }
  const std::string_view command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    print_usage(stdout);
    return 0;
  }
  if (command == "--version" || command == "version") {
    std::printf("stsketch %s\n", program_version());
    return 0;
  }
  if (command == "job") return run_job_command(argc, argv);
  for (const Command* c = commands_begin(); c != commands_end(); ++c) {
    if (command == c->name) return c->run(argc, argv);
  }
  return usage_error("unknown command '" + std::string(command) + "'");
}

}  // namespace stsketch
