#include "mpi/rank_group.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/temporaries.h"

namespace stsketch {

namespace {

// What the exit handler needs: whether the process ends inside MPI (a stage
// gave up on its own), and where a rank other than 0 keeps its output.
struct ExitState {
  bool running = false;  // between MPI_Init and MPI_Finalize
  int rank = 0;
  int log = -1;  // ranks other than 0: a descriptor of the unlinked output file
};
ExitState state;

// The last non-empty line of the file open as `fd`, read from its start.
std::string last_line(int fd) {
  std::string text;
  char buffer[4096];
  off_t at = 0;
  for (ssize_t got; (got = pread(fd, buffer, sizeof buffer, at)) > 0; at += got) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  std::string last;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    if (end > begin) last = text.substr(begin, end - begin);
    begin = end + 1;
  }
  return last;
}

void on_exit() {
  std::fflush(stdout);
  if (state.running) {
    // A stage ended this process (through bail_out or error) without telling
    // the other ranks: show its last words and take the run down with it.
    state.running = false;
    if (state.log >= 0) {
      const std::string line = last_line(state.log);
      if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stderr);
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
}

// Sends stdout of this rank to a private file. The file is unlinked at once,
// so that no name is left behind however the rank ends (MPI_Abort on another
// rank ends this one with a signal).
void redirect_stdout(int rank) {
  const int fd = unlinked_private_file(rank, "stdout");
  if (fd < 0) return;
  std::fflush(stdout);
  dup2(fd, STDOUT_FILENO);
  state.log = fd;
}

}  // namespace

int unlinked_private_file(int rank, const std::string& name) {
  std::string pattern =
      scratch_directory() + "/stsketch-mpi-rank" + std::to_string(rank) + "-" + name + "-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd >= 0) unlink(pattern.c_str());
  return fd;
}

RankGroup::RankGroup(int* argc, char*** argv) {
  MPI_Init(argc, argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
  MPI_Comm_size(MPI_COMM_WORLD, &size_);
  state.rank = rank_;
  if (rank_ != 0) redirect_stdout(rank_);
  // Rank 0 holds the run's temporary output: a SIGTERM (MPI_Abort on another
  // rank, or mpirun ending the run) removes it.
  if (rank_ == 0) install_signal_cleanup();
  // A write past the file-size limit fails with EFBIG, for the stage to
  // tell, instead of ending the rank with a signal.
  signal(SIGXFSZ, SIG_IGN);
  state.running = true;
  std::atexit(on_exit);
}

RankGroup::~RankGroup() {
  std::fflush(stdout);
  state.running = false;
  MPI_Finalize();
}

void RankGroup::check(bool ok, const std::string& message) {
  int mine = ok ? size_ : rank_;
  int first = size_;
  MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (first == size_) return;
  std::string text = rank_ == first ? message : std::string();
  int length = static_cast<int>(text.size());
  MPI_Bcast(&length, 1, MPI_INT, first, MPI_COMM_WORLD);
  text.resize(static_cast<std::size_t>(length));
  MPI_Bcast(text.data(), length, MPI_CHAR, first, MPI_COMM_WORLD);
  if (rank_ == 0) {
    if (text.empty() || text.back() != '\n') text += '\n';
    std::fflush(stdout);
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  }
  std::fflush(stdout);
  state.running = false;
  // The temporary output goes before any rank leaves: mpirun ends the ranks
  // still running (SIGTERM, then SIGKILL) as soon as one exits with status 1,
  // which could otherwise catch rank 0 before its exit handlers ran.
  remove_temporaries();
  // With nothing left to remove, mpirun's SIGTERM (once another rank has
  // left) ends rank 0 without a word after the fault's line.
  if (rank_ == 0) signal(SIGTERM, SIG_DFL);
  MPI_Barrier(MPI_COMM_WORLD);
  MPI_Finalize();
  std::exit(1);
}

int RankGroup::shared_cores() const {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  if (sched_getaffinity(0, sizeof mine, &mine) != 0) CPU_SET(sched_getcpu(), &mine);
  MPI_Comm node;
  MPI_Comm_split_type(comm(), MPI_COMM_TYPE_SHARED, rank_, MPI_INFO_NULL, &node);
  int ranks = 1;
  MPI_Comm_size(node, &ranks);
  std::vector<cpu_set_t> sets(static_cast<std::size_t>(ranks));
  MPI_Allgather(&mine, sizeof mine, MPI_BYTE, sets.data(), sizeof mine, MPI_BYTE, node);
  MPI_Comm_free(&node);
  double share = 0.0;
  for (int core = 0; core < CPU_SETSIZE; ++core) {
    if (!CPU_ISSET(core, &mine)) continue;
    int holders = 0;
    for (const cpu_set_t& set : sets) holders += CPU_ISSET(core, &set) ? 1 : 0;
    share += 1.0 / std::max(1, holders);
  }
  return std::max(1, static_cast<int>(share + 1e-9));
}

std::int64_t RankGroup::sum(std::int64_t value) const {
  std::int64_t total = 0;
  MPI_Allreduce(&value, &total, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  return total;
}

std::int64_t RankGroup::sum_below(std::int64_t value) const {
  std::int64_t below = 0;
  MPI_Exscan(&value, &below, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  return rank_ == 0 ? 0 : below;
}

}  // namespace stsketch
