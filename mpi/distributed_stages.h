#pragma once

// The heavy stages spread over the ranks of a distributed run, each writing
// the bytes its one-process stage writes (docs/scaling.md tells the parts).
// Every function is collective; a fault ends the run through RankGroup.

#include <string>
#include <vector>

#include "mpi/rank_group.h"
#include "signature/estimation.h"
#include "signature/signature_computation.h"
#include "sketch/sketch_params.h"
#include "sort/external_sort.h"
#include "stream/locate_positions.h"
#include "stream/moving_stream.h"
#include "workload/query_workload.h"

namespace stsketch {

// generate_moving_stream: every rank replays all the random draws and looks
// up airplanes [N*k/K, N*(k+1)/K) with `p.threads` threads.
void distributed_stream(RankGroup& group, const MovingStreamParams& p);

// sort_stream: ranks read line-aligned parts, exchange records by timestamp
// ranges cut at sampled splitters and write their ranges in rank order
// (`p.run_size` and `p.options` are not read: each rank sorts in memory).
void distributed_sort(RankGroup& group, const SortStreamParams& p);

// compute_sketches: ranks take parts of the sorted stream cut where the
// timestamp changes; rank 0 writes the sidecar as the one-process stage does.
// REQUIRES: what compute_sketches requires of `p.sketch` and `p.bulk`.
void distributed_signatures(RankGroup& group, const SignaturesParams& p);

// generate_queries: every rank draws the queries and scans its part of the
// stream on `p.threads` threads (0: one per core); the airplane bitmaps of the
// parts are OR-ed at rank 0, which writes the file.
void distributed_queries(RankGroup& group, const QueryWorkloadParams& p);

// The evaluate command for a signature file of the sketch `p.sketch` (its
// sidecar already read): each rank keeps its range of the signature records
// (the whole file is checked on every rank) and gathers every query's union
// over them; the unions are united at rank 0 (OR for PCSA, the register union
// for HLL and ULL), which writes the CSV `p.csv` and prints the summary.
void distributed_evaluate(RankGroup& group, const EvaluateParams& p);

// locate_positions: every rank checks and locates the lines of a part of the
// positions file (cut at line starts after the header); the earliest time and
// the object ids' order of first appearance are those of the whole file (rank
// 0 numbers the ranks' lists in rank order). Each rank spools its lines and
// writes them at its offset; rank 0 writes "<stream>.objects.tsv".
void distributed_locate(RankGroup& group, const std::string& region_path,
                        const std::string& tree_path, const std::string& positions_path,
                        const std::string& stream_path, const LocateOptions& options);

}  // namespace stsketch
