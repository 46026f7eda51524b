#include "driver/job_table.h"

#include "datagen/uniform_dataset.h"

namespace {

void generate_uniform_job() { generate_uniform_dataset("../ds/u1k.txt", 2, 10000.0f, 1000, 1); }

}  // namespace

const std::vector<Job>& job_table() {
  static const std::vector<Job> jobs = {
      {-1.0f, "generate_uniform_dataset", generate_uniform_job},
  };
  return jobs;
}

bool run_job(float selector) {
  bool matched = false;
  for (const Job& job : job_table()) {
    if (job.number == selector) {
      job.run();
      matched = true;
    }
  }
  return matched;
}
