#include "driver/job_table.h"

#include "datagen/normalise_dataset.h"
#include "datagen/sample_dataset.h"
#include "datagen/uniform_dataset.h"

namespace {

void generate_uniform_job() { generate_uniform_dataset("../ds/u1k.txt", 2, 10000.0f, 1000, 1); }

void normalise_job() {
  normalise_dataset("../../real ds/lb.txt", "../../real ds/lb-1.txt", 2, 10000.0, 1);
}

void sample_job() { sample_dataset("../../real ds/lb.txt", "../ds/lb10k.txt", 53145, 10000); }

}  // namespace

const std::vector<Job>& job_table() {
  static const std::vector<Job> jobs = {
      {-1.0f, "generate_uniform_dataset", generate_uniform_job},
      {0.0f, "normalise_dataset", normalise_job},
      {0.5f, "sample_dataset", sample_job},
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
