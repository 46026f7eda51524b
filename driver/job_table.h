#pragma once

#include <string>
#include <vector>

namespace stsketch {

// The driver's jobs: each runs one stage with the fixed arguments of the job
// table. File names are relative to the working directory, which is expected
// to lie two levels below a tree holding "../ds/", "../qs/", "./trees/" and
// "../../real ds/".
struct Job {
  float number;       // the selector value that runs it
  const char* stage;  // the stage's name, for usage texts
  void (*run)();
};

// The jobs in the order the selector is tested against them.
const std::vector<Job>& job_table();

// Runs every job whose number equals `selector` (at most one). Returns false
// when none matches.
bool run_job(float selector);

// The files that job `number` reads (its fixed input names), for telling a user
// what a job expects; empty for a job that reads none or an unknown number.
std::vector<std::string> job_inputs(float number);

}  // namespace stsketch
