#pragma once

// The processes of one distributed run (MPI_COMM_WORLD) and how they end
// together.
//
// Rank 0 speaks for the run: its standard output is the user's. The other
// ranks write theirs (the stages' progress lines) to a private file in $TMPDIR
// (else /tmp), unlinked as soon as it is open, so none is left behind.
//
// Faults: a rank that finds a fault in its part (a damaged line, a file it
// cannot open) says so at the next check(); then rank 0 writes the message
// of the lowest failing rank (the fault a one-process run meets first) to
// standard error, and every rank ends with status 1. A rank that ends the
// process on its own (a stage giving up through bail_out or error) takes the
// whole run down: its last output line goes to standard error and MPI_Abort
// ends the other ranks with status 1. Either way the temporary output of the
// run is removed (see OutputFile), so no partial file is left.

#include <mpi.h>

#include <cstdint>
#include <string>

namespace stsketch {

class RankGroup {
 public:
  // Starts MPI (MPI_Init) and sets up the outputs and exit handling above.
  // One group per process.
  RankGroup(int* argc, char*** argv);
  // Ends MPI (MPI_Finalize). A process that returns from main with the group
  // destroyed has ended cleanly.
  ~RankGroup();
  RankGroup(const RankGroup&) = delete;
  RankGroup& operator=(const RankGroup&) = delete;

  MPI_Comm comm() const { return MPI_COMM_WORLD; }
  int rank() const { return rank_; }
  int size() const { return size_; }
  bool root() const { return rank_ == 0; }

  // Collective. Returns when every rank's `ok` holds; otherwise rank 0 writes
  // the lowest failing rank's `message` (a line break is added when missing)
  // to standard error and every rank ends with status 1.
  void check(bool ok, const std::string& message);

  // Collective: this rank's share of the cores it may run on, the thread
  // count of a stage whose --threads is 0. Ranks of one node that may run
  // on the same cores share them: each core counts 1/n for each of the n
  // ranks of the node whose CPU affinity holds it, and a rank takes the sum
  // over its cores (at least 1). So ranks bound to a core take one thread
  // each, and ranks that mpirun bound to the same socket (its default beyond
  // two ranks) split the socket's cores instead of each starting a thread
  // per core.
  int shared_cores() const;

  // Collective: the sum over all ranks, and the sum over the ranks below this
  // one (0 on rank 0).
  std::int64_t sum(std::int64_t value) const;
  std::int64_t sum_below(std::int64_t value) const;

 private:
  int rank_ = 0;
  int size_ = 1;
};

// A file of this process for scratch data, "stsketch-mpi-rank<rank>-<name>-*"
// in $TMPDIR (else /tmp), unlinked as soon as it is open, so that none is
// left however the process ends. Its descriptor, or -1 when it cannot be
// created.
int unlinked_private_file(int rank, const std::string& name);

}  // namespace stsketch
