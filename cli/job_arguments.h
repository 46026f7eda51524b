#pragma once

// Each job's fixed arguments, written once: the job table calls its stage
// with them, the subcommands show them as their defaults, and the experiment
// starts from them. One struct per stage, the stage's own parameter struct,
// which its library function takes whole. The commands read their
// values into the same structs (cli/stage_commands.h, cli/stsketch_commands.h).
//
// File names are relative to the working directory of the job table, which
// lies two levels below a tree holding "../ds/", "../qs/", "./trees/" and
// "../../real ds/".

#include <string>

#include "datagen/normalise_dataset.h"
#include "datagen/sample_dataset.h"
#include "datagen/uniform_dataset.h"
#include "rtree/build_tree.h"
#include "signature/estimation.h"
#include "signature/signature_computation.h"
#include "sketch/sketch_params.h"
#include "sort/external_sort.h"
#include "stream/moving_stream.h"
#include "workload/query_workload.h"

namespace stsketch {

namespace job_arguments {

// Job -1: generate_uniform_dataset. Its side is the universe [0, side] of
// every generated or normalised data set.
inline const UniformDatasetParams kUniformDataset = {"../ds/u1k.txt", 2, 10000.0f, 1000, 1};

// Job 0: normalise_dataset.
inline const NormaliseDatasetParams kNormaliseDataset = {"../../real ds/lb.txt",
                                                         "../../real ds/lb-1.txt", 2, 10000.0, 1};

// Job 0.5: sample_dataset.
inline const SampleDatasetParams kSampleDataset = {"../../real ds/lb.txt", "../ds/lb10k.txt", 53145,
                                                   10000};

// Job 1: the tree build.
inline const BuildTreeParams kBuildTree = {"../ds/lb.txt", "./trees/lb", 1024, 2};

// Job 2: generate_moving_stream.
inline const MovingStreamParams kMovingStream = {
    "../ds/lb.txt", "./trees/lb", "../ds/lb100k.st", 10000, 100000, 100, 1000.0f, 2000.0f};

// Job 2.5: sort_stream.
inline const SortStreamParams kSortStream = {"../ds/lb100k.st", "../ds/lb100k.sts", 100000};

// Job 3: compute_signatures, PCSA signatures of 16 bit vectors of 24 bits.
inline const SignaturesParams kComputeSignatures = {
    .stream = "../ds/lb100k.sts",
    .out = "../ds/lb10k.sig16-24",
    .sketch = {.kind = SketchKind::kPcsa, .n = 16, .bitlen = 24, .stochastic_averaging = true},
    .bulk = false,
};

// Job 4: estimate_from_sketches, of PCSA signatures.
inline const EstimateParams kEstimateFromSignatures = {
    "../ds/lb.txt",
    "../ds/lb10k.sig16-24",
    "../ds/lb10k.sts",
    {6048.6533203125f, 7048.6533203125f, 6251.9609375f, 7251.9609375f},
    {10.0f, 19.0f},
    10000,
    10000,
    pcsa_sketch(16, 24, true)};

// Job 5: generate_queries.
inline const QueryWorkloadParams kGenerateQueries = {
    "../qs/lb100k.1.5k-10", 1500.0f, 10, 10000.0f, 100.0f, 50, 100000, "../ds/lb.txt",
    "../ds/lb100k.sts",     10000};

}  // namespace job_arguments

}  // namespace stsketch
