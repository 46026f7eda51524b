#include "mpi/rank_group.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace stsketch {

namespace {

// What the exit handler needs: whether the process ends inside MPI (a stage
// gave up on its own), and where a rank other than 0 keeps its output.
struct ExitState {
  bool running = false;  // between MPI_Init and MPI_Finalize
  int rank = 0;
  std::string log_path;  // ranks other than 0
};
ExitState state;

std::string last_line(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::string last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  return last;
}

void on_exit() {
  std::fflush(stdout);
  if (state.running) {
    // A stage ended this process (through bail_out or error) without telling
    // the other ranks: show its last words and take the run down with it.
    state.running = false;
    if (!state.log_path.empty()) {
      const std::string line = last_line(state.log_path);
      if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stderr);
    if (!state.log_path.empty()) unlink(state.log_path.c_str());
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  if (!state.log_path.empty()) unlink(state.log_path.c_str());
}

// Sends stdout of this rank to a private file.
void redirect_stdout(int rank) {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
                        "/stsketch-mpi-rank" + std::to_string(rank) + "-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return;
  std::fflush(stdout);
  dup2(fd, STDOUT_FILENO);
  close(fd);
  state.log_path = pattern;
}

}  // namespace

RankGroup::RankGroup(int* argc, char*** argv) {
  MPI_Init(argc, argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
  MPI_Comm_size(MPI_COMM_WORLD, &size_);
  state.rank = rank_;
  if (rank_ != 0) redirect_stdout(rank_);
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
  MPI_Finalize();
  std::exit(1);  // the exit handlers remove the temporary output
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
