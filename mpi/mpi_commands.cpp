#include "mpi/mpi_commands.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/random_source.h"
#include "cli/options.h"
#include "cli/stage_commands.h"
#include "mpi/distributed_stages.h"
#include "mpi/mpi_experiment.h"
#include "report/run_record.h"
#include "stream/moving_stream.h"

namespace stsketch {

namespace {

const char* const kStages[] = {"locate", "stream", "sort", "signatures", "queries", "evaluate"};

// `stsketch`'s help with this program's name in the usage line.
std::string help(const Options& options) {
  std::string text = options.help();
  const std::string usage = "usage: stsketch ";
  if (text.rfind(usage, 0) == 0) text.replace(0, usage.size(), "usage: mpirun -np K stsketch-mpi ");
  return text;
}

void print_usage(std::FILE* out) {
  std::fputs(
      "usage: mpirun -np K stsketch-mpi COMMAND [options]\n"
      "       stsketch-mpi --version\n"
      "\n"
      "Runs one stage of stsketch on K MPI ranks; the files are byte-identical to\n"
      "those of `stsketch COMMAND` with the same options. COMMAND --help tells them.\n"
      "\n"
      "commands: locate stream sort signatures queries evaluate, and experiment (the chain\n"
      "on synthetic regions with its report)\n",
      out);
}

// Parses the options on every rank alike. Returns -1 when the command is to
// go on, else the exit status (0 after --help, 2 after a usage error); only
// rank 0 prints.
int parse(const RankGroup& group, Options& o, int argc, char** argv) {
  if (o.parse(argc, argv, 2)) return -1;
  if (o.help_requested()) {
    if (group.root()) std::fputs(help(o).c_str(), stdout);
    return 0;
  }
  return -2;
}

int usage_error(const RankGroup& group, const Options& o) {
  if (group.root()) {
    std::fprintf(stderr, "stsketch-mpi %s\n\n%s", o.error().c_str(), help(o).c_str());
  }
  return 2;
}

// The seed of rank 0 (a clock seed differs between ranks otherwise).
std::uint32_t shared_seed(const RankGroup& group, std::uint32_t seed) {
  MPI_Bcast(&seed, 1, MPI_UINT32_T, 0, group.comm());
  return seed;
}

int run_locate(RankGroup& group, Options& o) {
  LocateOptions options;
  read_locate_command(o, &options);
  if (!o.ok()) return usage_error(group, o);
  distributed_locate(group, o.text("regions"), o.text("tree"), o.text("positions"), o.text("out"),
                     options);
  return 0;
}

int run_stream(RankGroup& group, Options& o) {
  const StreamArgs a = read_stream_args(o);
  // stsketch asks before it writes a stream; under mpirun no one can answer
  // (the ranks have no terminal), so the answer is to be given beforehand.
  o.require(!o.ok() || a.yes,
            "--yes: needed: stsketch-mpi cannot ask \"reall generate moving ds? (y/n)\" under "
            "mpirun; give --yes 1 to generate the stream");
  if (!o.ok()) return usage_error(group, o);
  seed_random(shared_seed(group, a.seed));
  const job_arguments::MovingStream& s = a.stage;
  distributed_stream(group, s.regions, s.tree, s.out, s.expected, s.airplanes, s.timestamps,
                     s.min_speed, s.max_speed, a.threads);
  return 0;
}

int run_sort(RankGroup& group, Options& o) {
  const SortArgs a = read_sort_args(o);
  if (!o.ok()) return usage_error(group, o);
  distributed_sort(group, a.stage.in, a.stage.out, sort_run_size(a, 1));
  return 0;
}

int run_signatures(RankGroup& group, Options& o) {
  const SignaturesArgs a = read_signatures_args(o);
  if (!o.ok()) return usage_error(group, o);
  distributed_signatures(group, a.stream, a.out, a.params, a.bulk);
  return 0;
}

int run_queries(RankGroup& group, Options& o) {
  const QueriesArgs a = read_queries_args(o);
  if (!o.ok()) return usage_error(group, o);
  seed_random(shared_seed(group, a.seed));
  const job_arguments::GenerateQueries& s = a.stage;
  distributed_queries(group, s.out, s.side, s.length, s.timestamps, s.count, s.airplanes,
                      s.regions, s.stream, s.expected, a.threads);
  return 0;
}

int run_evaluate(RankGroup& group, Options& o) {
  // Rank 0 reads the signature file's sidecar, which fills in the sketch
  // options not given and tells a disagreement (read_sketch_options), and
  // hands the outcome to every rank. The ranks scan their records; the index
  // gives the same answers.
  EvaluateArgs a = read_evaluate_args(o, group.root());
  int status = !o.ok() ? 2 : a.sketch_known ? -1 : 1;
  MPI_Bcast(&status, 1, MPI_INT, 0, group.comm());
  MPI_Bcast(&a.params, sizeof a.params, MPI_BYTE, 0, group.comm());
  if (status == 2) return usage_error(group, o);
  if (status >= 0) return status;
  distributed_evaluate(group, a.regions, a.signatures, a.queries, a.expected, a.params,
                       a.airplanes, a.csv);
  return 0;
}

}  // namespace

int run_mpi_command_line(RankGroup& group, int argc, char** argv) {
  if (argc <= 1) {
    if (group.root()) print_usage(stderr);
    return 2;
  }
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    if (group.root()) print_usage(stdout);
    return 0;
  }
  if (command == "--version" || command == "version") {
    int major = 0;
    int minor = 0;
    MPI_Get_version(&major, &minor);
    if (group.root()) std::printf("stsketch-mpi %s (MPI %d.%d)\n", program_version(), major, minor);
    return 0;
  }
  if (command == "experiment") return run_mpi_experiment(group, argc, argv);
  bool known = false;
  for (const char* stage : kStages) known = known || command == stage;
  if (!known) {
    if (group.root()) {
      std::fprintf(stderr, "stsketch-mpi: unknown command '%s'\n", command.c_str());
      print_usage(stderr);
    }
    return 2;
  }
  Options o = stage_options(command);
  const int parsed = parse(group, o, argc, argv);
  if (parsed == -2) return usage_error(group, o);
  if (parsed >= 0) return parsed;
  // The run record is written by stsketch only.
  o.require(!o.given("json"), "--json: stsketch-mpi writes no run record");
  if (!o.ok()) return usage_error(group, o);
  if (command == "locate") return run_locate(group, o);
  if (command == "stream") return run_stream(group, o);
  if (command == "sort") return run_sort(group, o);
  if (command == "signatures") return run_signatures(group, o);
  if (command == "queries") return run_queries(group, o);
  return run_evaluate(group, o);
}

}  // namespace stsketch
