#pragma once

// The heavy stages spread over the ranks of a distributed run, each writing
// the bytes its one-process stage writes (docs/scaling.md tells the parts).
// Every function is collective; a fault ends the run through RankGroup.

#include <string>
#include <vector>

#include "mpi/rank_group.h"
#include "report/accuracy_report.h"
#include "signature/estimation.h"
#include "signature/signature_computation.h"
#include "sketch/sketch_params.h"
#include "sort/external_sort.h"
#include "stream/locate_positions.h"
#include "stream/moving_stream.h"
#include "workload/query_workload.h"

namespace stsketch {

// generate_moving_stream: rank k simulates and looks up airplanes
// [N*k/K, N*(k+1)/K) with `p.threads` threads (0: the rank's share of the
// cores, RankGroup::shared_cores). Every rank replays the
// creation draws of the other airplanes (their count depends on the weights'
// walks); after each timestamp the ranks tell each other how many of their
// airplanes begin a new segment, and each skips the draws of the others
// (MovingStreamSimulation).
void distributed_stream(RankGroup& group, const MovingStreamParams& p);

// sort_stream in bounded memory per rank: ranks read line-aligned parts of
// `p.in` in blocks, exchange the records by timestamp ranges cut at sampled
// splitters, form sorted runs of at most `p.run_size` records from what they
// receive, merge them on one thread (`p.options` is not read) and write their
// ranges of `p.out` in rank order (distributed_sort.cpp).
void distributed_sort(RankGroup& group, const SortStreamParams& p);

// compute_sketches: ranks take parts of the sorted stream cut where the
// timestamp changes, each spooling its records (in $TMPDIR) before they are
// written at its offset; rank 0 writes the sidecar as the one-process stage does.
// REQUIRES: what compute_sketches requires of `p.sketch` and `p.bulk`.
void distributed_signatures(RankGroup& group, const SignaturesParams& p);

// generate_queries: every rank draws the queries and scans its part of the
// stream on `p.threads` threads (0: the rank's share of the cores); the airplane bitmaps of the
// parts are OR-ed at rank 0, which writes the file. With `p.from_positions`
// rank 0 draws the queries from the stream (draw_position_queries) and hands
// them and the random state on. Returns how far the workload reaches (at
// rank 0; the other ranks return none).
WorkloadReach distributed_queries(RankGroup& group, const QueryWorkloadParams& p);

// The evaluate command for a signature file of the sketch `p.sketch` (its
// sidecar already read): each rank reads, checks and keeps only its range of
// the signature records (the file's size gives the ranges' bytes; the lowest
// rank with damage tells it, as one process would) and gathers every query's
// union over them; the unions are united at rank 0 (OR for PCSA, the register
// union for HLL and ULL), which writes the CSV `p.csv` (none when empty), prints the summary
// when `print_summary` and returns the outcomes (the other ranks return none).
// With `p.index` and the index file beside the signature file, each rank
// unites over its share of the index's timestamps instead (mapping only that
// share of it and none of the signature file); rank 0 alone checks that the
// index is sound and up to date, hashing both files, and a refusal ends every
// rank with its message.
std::vector<QueryOutcome> distributed_evaluate(RankGroup& group, const EvaluateParams& p,
                                               bool print_summary = true);

// locate_positions: every rank checks and locates the lines of a part of the
// positions file (cut at line starts after the header), on `p.options.threads`
// threads (0: the rank's share of the cores); the earliest time and
// the object ids' order of first appearance are those of the whole file (rank
// 0 numbers the ranks' lists in rank order). Each rank spools its lines and
// writes them at its offset; rank 0 writes "<stream>.objects.tsv". Returns
// what locate_positions returns, on every rank.
LocateSummary distributed_locate(RankGroup& group, const LocateParams& p);

}  // namespace stsketch
