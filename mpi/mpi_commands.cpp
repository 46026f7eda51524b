#include "mpi/mpi_commands.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/random_source.h"
#include "cli/options.h"
#include "cli/run_files.h"
#include "cli/stage_commands.h"
#include "cli/stsketch_commands.h"
#include "mpi/distributed_stages.h"
#include "mpi/mpi_experiment.h"
#include "report/run_record.h"
#include "stream/moving_stream.h"

namespace stsketch {

namespace {

// `stsketch`'s help with this program's name in the usage line.
std::string help(const Options& options) {
  std::string text = options.help();
  const std::string usage = "usage: stsketch ";
  // The replacement happens only when the text starts with the expected usage line; other wording
  // is returned unchanged.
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
      "commands: locate stream sort signatures queries evaluate, and experiment (the whole\n"
      "chain with its report, on synthetic regions or on real ones and positions)\n",
      out);
}

// Parses the options on every rank alike. Returns -1 when the command is to
// go on, else the exit status (0 after --help, 2 after a usage error); only
// rank 0 prints.
int parse(const RankGroup& group, Options& o, int argc, char** argv) {
  // The options begin at argument 2, after the program and the command name.
  if (o.parse(argc, argv, 2)) return -1;
  if (o.help_requested()) {
    if (group.root()) std::fputs(help(o).c_str(), stdout);
    return 0;
  }
  // -2 leaves the message to the caller, which prints it through usage_error and exits with 2.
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
  // Collective, so it has to be reached on every rank, even when the seed was given as an option.
  MPI_Bcast(&seed, 1, MPI_UINT32_T, 0, group.comm());
  return seed;
}

// A stage's own run, after its arguments are read and checked.

int run_locate(RankGroup& group, const LocateArgs& a) {
  distributed_locate(group, a.stage);
  return 0;
}

int run_stream(RankGroup& group, Options& o) {
  const StreamArgs a = kStreamCommand.read(o);
  // stsketch asks before it writes a stream; under mpirun no one can answer
  // (the ranks have no terminal), so the answer is to be given beforehand.
  o.require(!o.ok() || a.yes,
            "--yes: needed: stsketch-mpi cannot ask \"reall generate moving ds? (y/n)\" under "
            "mpirun; give --yes 1 to generate the stream");
  if (!o.ok()) return usage_error(group, o);
  seed_random(shared_seed(group, a.seed));
  distributed_stream(group, a.stage);
  return 0;
}

int run_sort(RankGroup& group, const SortArgs& a) {
  SortStreamParams p = a.stage;
  p.run_size = sort_run_size(a, 1);
  distributed_sort(group, p);
  return 0;
}

int run_signatures(RankGroup& group, const SignaturesArgs& a) {
  distributed_signatures(group, a.stage);
  return 0;
}

int run_queries(RankGroup& group, const QueriesArgs& a) {
  seed_random(shared_seed(group, a.seed));
  distributed_queries(group, a.stage);
  return 0;
}

// The common part of a stage's run: its arguments read and checked, the
// usage error told; then the stage's own run.
template <const auto& entry, auto run>
int run_stage(RankGroup& group, Options& o) {
  const auto a = entry.read(o);
  if (!o.ok()) return usage_error(group, o);
  // Every rank sees the same files (mpi/option_agreement.h) and decides
  // alike; rank 0 tells.
  if (const std::string problem = file_use_problem(entry.files(a)); !problem.empty()) {
    if (group.root()) std::fprintf(stderr, "stsketch-mpi %s: %s\n", entry.name, problem.c_str());
    return 1;
  }
  return run(group, a);
}

int run_evaluate(RankGroup& group, Options& o) {
  // Rank 0 reads the signature file's sidecar, which fills in the sketch
  // options not given and tells a disagreement (read_sketch_options), and
  // hands the outcome to every rank. The ranks scan their records, or their
  // shares of an index file (distributed_evaluate); the answers are the same.
  EvaluateArgs a = read_evaluate_args(o, group.root());
  o.require(a.queries_real.empty(),
            "--queries-real: not in stsketch-mpi (stsketch evaluate maps them)");
  int status = !o.ok() ? 2 : a.sketch_known ? -1 : 1;
  if (status < 0 && group.root()) {
    if (const std::string problem = file_use_problem(kEvaluateCommand.files(a)); !problem.empty()) {
      std::fprintf(stderr, "stsketch-mpi evaluate: %s\n", problem.c_str());
      status = 1;
    }
  }
  MPI_Bcast(&status, 1, MPI_INT, 0, group.comm());
  MPI_Bcast(&a.stage.sketch, sizeof a.stage.sketch, MPI_BYTE, 0, group.comm());
  if (status == 2) return usage_error(group, o);
  if (status >= 0) return status;
  distributed_evaluate(group, a.stage);
  return 0;
}

int run_experiment(RankGroup& group, Options& o) {
  ExperimentConfig c = kExperimentCommand.read(o);
  if (!o.ok()) return usage_error(group, o);
  c.seed = shared_seed(group, c.seed);
  return run_mpi_experiment(group, c);
}

// One stage of the table: its options (the description's, cli/) and its run.
struct Stage {
  const char* name;
  Options (*options)();
  int (*run)(RankGroup& group, Options& o);
};

// Made on first use, after the descriptions (in another file) are initialised.
const std::vector<Stage>& stage_table() {
  static const std::vector<Stage> table = {
      {kLocateCommand.name, kLocateCommand.options, run_stage<kLocateCommand, run_locate>},
      {kStreamCommand.name, kStreamCommand.options, run_stream},
      {kSortCommand.name, kSortCommand.options, run_stage<kSortCommand, run_sort>},
      {kSignaturesCommand.name, kSignaturesCommand.options,
       run_stage<kSignaturesCommand, run_signatures>},
      {kQueriesCommand.name, kQueriesCommand.options, run_stage<kQueriesCommand, run_queries>},
      {kEvaluateCommand.name, kEvaluateCommand.options, run_evaluate},
      {kExperimentCommand.name, kExperimentCommand.options, run_experiment},
  };
  return table;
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
  const Stage* stage = nullptr;
  for (const Stage& entry : stage_table()) {
    if (command == entry.name) stage = &entry;
  }
  if (stage == nullptr) {
    if (group.root()) {
      std::fprintf(stderr, "stsketch-mpi: unknown command '%s'\n", command.c_str());
      print_usage(stderr);
    }
    return 2;
  }
  Options o = stage->options();
  const int parsed = parse(group, o, argc, argv);
  if (parsed == -2) return usage_error(group, o);
  if (parsed >= 0) return parsed;
  // The run record is written by stsketch only.
  o.require(!o.given("json"), "--json: stsketch-mpi writes no run record");
  if (!o.ok()) return usage_error(group, o);
  return stage->run(group, o);
}

}  // namespace stsketch
