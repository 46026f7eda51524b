#pragma once

// A scratch tree laid out as the driver's job table expects, and a way to run
// the real `stsketch` executable in it. Used by the end-to-end tests.
//
//   <root>/real ds/        "../../real ds/" seen from the working directory
//   <root>/lab/ds/         "../ds/"
//   <root>/lab/qs/         "../qs/"
//   <root>/lab/work/       the working directory
//   <root>/lab/work/trees/ "./trees/"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/scratch_dir.h"

namespace stsketch {

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

class JobLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"real ds", "lab/ds", "lab/qs", "lab/work/trees"}) {
      std::filesystem::create_directories(root_ / dir);
    }
  }

  std::filesystem::path work() const { return root_ / "lab" / "work"; }
  std::filesystem::path ds() const { return root_ / "lab" / "ds"; }
  std::filesystem::path qs() const { return root_ / "lab" / "qs"; }
  std::filesystem::path real_ds() const { return root_ / "real ds"; }

  // Runs `stsketch <args>` in the working directory with `input` on its
  // standard input.
  RunResult run(const std::string& args, const std::string& input = "") const {
    const std::filesystem::path in = root_ / "stdin.txt";
    const std::filesystem::path out = root_ / "stdout.txt";
    const std::filesystem::path err = root_ / "stderr.txt";
    write_file(in, input);
    const std::string command = "cd '" + work().string() + "' && '" STSKETCH_EXE "' " + args +
                                " < '" + in.string() + "' > '" + out.string() + "' 2> '" +
                                err.string() + "'";
    const int raw = std::system(command.c_str());
    RunResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = read_file(out);
    result.err = read_file(err);
    // Into the test's log, which CTest shows when the test fails: a check of
    // the status alone then still tells why the run failed.
    if (result.status != 0) {
      std::printf("[ stsketch ] %s: status %d\n%s", args.c_str(), result.status,
                  result.err.c_str());
    }
    return result;
  }

 private:
  ScratchDir scratch_{"e2e"};

 protected:
  const std::filesystem::path root_{scratch_.root()};
};

}  // namespace stsketch
