#include "driver/job_table.h"

#include <cstdio>
#include <cstdlib>

#include "datagen/external_sort.h"
#include "datagen/normalise_dataset.h"
#include "datagen/sample_dataset.h"
#include "datagen/uniform_dataset.h"
#include "rtree/build_tree.h"
#include "signature/estimation.h"
#include "signature/query_workload.h"
#include "signature/signature_computation.h"
#include "stream/moving_stream.h"

namespace stsketch {

namespace {

void generate_uniform_job() { generate_uniform_dataset("../ds/u1k.txt", 2, 10000.0f, 1000, 1); }

void normalise_job() {
  normalise_dataset("../../real ds/lb.txt", "../../real ds/lb-1.txt", 2, 10000.0, 1);
}

void sample_job() { sample_dataset("../../real ds/lb.txt", "../ds/lb10k.txt", 53145, 10000); }

void build_tree_job_1() { build_tree_job("../ds/lb.txt", "./trees/lb", 1024, 2); }

void moving_stream_job() {
  if (!confirm_moving_stream()) std::exit(1);
  generate_moving_stream("../ds/lb.txt", "./trees/lb", "../ds/lb100k.st", 10000, 100000, 100,
                         1000.0f, 2000.0f);
}

void sort_stream_job() { sort_stream("../ds/lb100k.st", "../ds/lb100k.sts", 100000); }

void compute_signatures_job() {
  compute_signatures("../ds/lb100k.sts", "../ds/lb10k.sig16-24", 16, 24, true, false);
}

void estimate_job() {
  const float query[4] = {6048.6533203125f, 7048.6533203125f, 6251.9609375f, 7251.9609375f};
  const float interval[2] = {10.0f, 19.0f};
  estimate_from_signatures("../ds/lb.txt", "../ds/lb10k.sig16-24", "../ds/lb10k.sts", query,
                           interval, 10000, 10000, 16, 24, true);
}

void generate_queries_job() {
  generate_queries("../qs/lb100k.1.5k-10", 1500.0f, 10, 10000.0f, 100.0f, 50, 100000,
                   "../ds/lb.txt", "../ds/lb100k.sts", 10000);
}

}  // namespace

const std::vector<Job>& job_table() {
  static const std::vector<Job> jobs = {
      {-1.0f, "generate_uniform_dataset", generate_uniform_job},
      {0.0f, "normalise_dataset", normalise_job},
      {0.5f, "sample_dataset", sample_job},
      {1.0f, "RTree (build from a region file)", build_tree_job_1},
      {2.0f, "generate_moving_stream", moving_stream_job},
      {2.5f, "sort_stream", sort_stream_job},
      {3.0f, "compute_signatures", compute_signatures_job},
      {4.0f, "estimate_from_signatures", estimate_job},
      {5.0f, "generate_queries", generate_queries_job},
  };
  return jobs;
}

std::vector<const char*> job_inputs(float number) {
  struct Inputs {
    float number;
    std::vector<const char*> paths;
  };
  static const std::vector<Inputs> inputs = {
      {0.0f, {"../../real ds/lb.txt"}},
      {0.5f, {"../../real ds/lb.txt"}},
      {1.0f, {"../ds/lb.txt"}},
      {2.0f, {"../ds/lb.txt", "./trees/lb"}},
      {2.5f, {"../ds/lb100k.st"}},
      {3.0f, {"../ds/lb100k.sts"}},
      {4.0f, {"../ds/lb.txt", "../ds/lb10k.sig16-24", "../ds/lb10k.sts"}},
      {5.0f, {"../ds/lb.txt", "../ds/lb100k.sts"}},
  };
  for (const Inputs& entry : inputs) {
    if (entry.number == number) return entry.paths;
  }
  return {};
}

bool confirm_moving_stream() {
  std::fputs("reall generate moving ds? (y/n)", stdout);
  std::fflush(stdout);
  const int answer = std::getchar();
  std::getchar();
  return answer == 'y';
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

}  // namespace stsketch
