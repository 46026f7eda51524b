/*
 * Binds each selector number to a parameterless function that calls one stage with its constants
 * from job_arguments. run_job walks that table and calls what matches, while job_inputs answers
 * from a list of its own, keyed by the same numbers. The two lists are kept in step by hand: a job
 * that reads files needs an entry in both, or its inputs are reported as empty.
 */
#include "driver/job_table.h"

#include <cstdio>
#include <cstdlib>

#include "cli/job_arguments.h"
#include "cli/stage_commands.h"
#include "datagen/normalise_dataset.h"
#include "datagen/sample_dataset.h"
#include "datagen/uniform_dataset.h"
#include "rtree/build_tree.h"
#include "signature/estimation.h"
#include "signature/signature_computation.h"
#include "sort/external_sort.h"
#include "stream/moving_stream.h"
#include "workload/query_workload.h"

namespace stsketch {

using namespace job_arguments;

namespace {

void generate_uniform_job() { generate_uniform_dataset(kUniformDataset); }

void normalise_job() { normalise_dataset(kNormaliseDataset); }

void sample_job() { sample_dataset(kSampleDataset); }

void build_tree_job_1() { build_tree_job(kBuildTree); }

// A refused confirmation ends the whole process with status 1, so run_job does not return to its
// caller then.
void moving_stream_job() {
  if (!confirm_moving_stream()) std::exit(1);
  generate_moving_stream(kMovingStream);
}

void sort_stream_job() { sort_stream(kSortStream); }

void compute_signatures_job() { compute_sketches(kComputeSignatures); }

void estimate_job() { estimate_from_sketches(kEstimateFromSignatures); }

void generate_queries_job() { warn_of_reach(kGenerateQueries, generate_queries(kGenerateQueries)); }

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

std::vector<std::string> job_inputs(float number) {
  struct Inputs {
    float number;
    std::vector<std::string> paths;
  };
  static const std::vector<Inputs> inputs = {
      {0.0f, {kNormaliseDataset.in}},
      {0.5f, {kSampleDataset.in}},
      {1.0f, {kBuildTree.regions}},
      {2.0f, {kMovingStream.regions, kMovingStream.tree}},
      {2.5f, {kSortStream.in}},
      {3.0f, {kComputeSignatures.stream}},
      {4.0f,
       {kEstimateFromSignatures.regions, kEstimateFromSignatures.signatures,
        kEstimateFromSignatures.stream}},
      {5.0f, {kGenerateQueries.regions, kGenerateQueries.stream}},
  };
  for (const Inputs& entry : inputs) {
    // Exact float comparison works here because the numbers, such as 0.5 and 2.5, are exact in
    // binary.
    if (entry.number == number) return entry.paths;
  }
  // Job -1 ends here too, since it has no entry above.
  return {};
}

bool run_job(float selector) {
  bool matched = false;
  // The scan goes on after a match; the distinct numbers in the table are what limit a selector to
  // one job.
  for (const Job& job : job_table()) {
    if (job.number == selector) {
      job.run();
      matched = true;
    }
  }
  return matched;
}

}  // namespace stsketch
