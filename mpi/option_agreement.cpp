/*
 * Turns a command line into a list of named facts, sends rank 0's list to every rank as one text,
 * and ends the run when a rank's own list differs. command_line_facts builds the list, encode and
 * decode carry it through the broadcast, and first_disagreement compares the two position by
 * position, so the order in which facts are added matters as much as their values.
 */
#include "mpi/option_agreement.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>

#include "cli/options.h"
#include "cli/stage_commands.h"

namespace stsketch {

namespace {

namespace fs = std::filesystem;

// The options of the stage `command`, unparsed, or null for another word.
Options (*stage_options_of(const std::string& command))() {
  if (command == kLocateCommand.name) return kLocateCommand.options;
  if (command == kStreamCommand.name) return kStreamCommand.options;
  if (command == kSortCommand.name) return kSortCommand.options;
  if (command == kSignaturesCommand.name) return kSignaturesCommand.options;
  if (command == kQueriesCommand.name) return kQueriesCommand.options;
  if (command == kEvaluateCommand.name) return kEvaluateCommand.options;
  return nullptr;
}

// The options of the stage commands that name files.
const char* const kFileOptions[] = {"regions", "tree",       "positions", "out", "in",
                                    "stream",  "signatures", "queries",   "csv", "json"};

bool names_a_file(const std::string& option) {
  for (const char* name : kFileOptions) {
    if (option == name) return true;
  }
  return false;
}

// Facts joined into one text: each name and value ended by a unit separator
// and a record separator, which no option of a shell command line holds.
std::string encode(const CommandLineFacts& facts) {
  std::string text;
  for (const auto& [name, value] : facts) text += name + '\x1f' + value + '\x1e';
  return text;
}

// Stops at the first incomplete record and keeps the facts before it.
CommandLineFacts decode(const std::string& text) {
  CommandLineFacts facts;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t unit = text.find('\x1f', at);
    const std::size_t record = text.find('\x1e', at);
    if (unit == std::string::npos || record == std::string::npos || unit > record) break;
    facts.emplace_back(text.substr(at, unit - at), text.substr(unit + 1, record - unit - 1));
    at = record + 1;
  }
  return facts;
}

}  // namespace

CommandLineFacts command_line_facts(int argc, char** argv) {
  CommandLineFacts facts;
  const std::string command = argc > 1 ? argv[1] : "";
  facts.emplace_back("command", command);
  Options (*const options)() = stage_options_of(command);
  // Without an option table the words are compared as typed: `--a 1 --b 2` and `--b 2 --a 1`
  // disagree here.
  if (options == nullptr) {
    std::string words;
    for (int i = 2; i < argc; ++i) words += std::string(i > 2 ? " " : "") + argv[i];
    facts.emplace_back("arguments", words);
    return facts;
  }
  Options o = options();
  // Ranks whose parse stops with the same message hold equal facts, so they agree and the caller
  // goes on.
  if (!o.parse(argc, argv, 2)) {
    facts.emplace_back("arguments", o.help_requested() ? "--help" : o.error());
    return facts;
  }
  for (const auto& [name, value] : o.values()) {
    facts.emplace_back("--" + name, value);
    if (!names_a_file(name) || value.empty() || value == "-") continue;
    // A relative name depends on the working directory: `a.bin` given in /x and in /y has equal
    // values but the paths /x/a.bin and /y/a.bin, which disagree.
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(fs::absolute(value, ec), ec);
    facts.emplace_back("--" + name + " (path)", ec ? value : resolved.string());
    struct stat status;
    // A file missing on one rank adds no size there, which makes the lists differ.
    if (stat(value.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      facts.emplace_back("--" + name + " (bytes)", std::to_string(status.st_size));
    }
  }
  return facts;
}

std::string first_disagreement(const CommandLineFacts& root, const CommandLineFacts& own) {
  const std::size_t common = std::min(root.size(), own.size());
  for (std::size_t i = 0; i < common; ++i) {
    // Names go before values: once one list lacks a fact, the later ones shift by a place and the
    // values at the same index belong to different facts.
    if (root[i].first != own[i].first) {
      return root[i].first + ": given on rank 0, not here (" + own[i].first + " instead)";
    }
    if (root[i].second != own[i].second) {
      return root[i].first + ": '" + own[i].second + "' here, '" + root[i].second + "' on rank 0";
    }
  }
  if (root.size() > common) return root[common].first + ": given on rank 0, not here";
  if (own.size() > common) return own[common].first + ": given here, not on rank 0";
  return "";
}

void require_same_command_line(RankGroup& group, int argc, char** argv) {
  const CommandLineFacts own = command_line_facts(argc, argv);
  std::string text = encode(own);
  std::int64_t length = static_cast<std::int64_t>(text.size());
  // The length goes first, as the other ranks need it to size their receiving buffer.
  MPI_Bcast(&length, 1, MPI_INT64_T, 0, group.comm());
  std::string root_text(static_cast<std::size_t>(length), '\0');
  if (group.root()) root_text = text;
  MPI_Bcast(root_text.data(), static_cast<int>(length), MPI_CHAR, 0, group.comm());
  const std::string disagreement = first_disagreement(decode(root_text), own);
  // Every rank must reach this collective check, whether it agrees or not. Each builds its own
  // message, and the one from the lowest disagreeing rank is printed.
  group.check(disagreement.empty(),
              "stsketch-mpi: rank " + std::to_string(group.rank()) +
                  " was given another command line than rank 0: " + disagreement +
                  "; every rank must run the same command with the same options and files");
}

}  // namespace stsketch
