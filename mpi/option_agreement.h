#pragma once

// Every rank of a distributed run must run the same command on the same
// files with the same options: a rank given another --n, another sketch or
// another signature file would compute other bytes beside the rest and the
// run would end with status 0; a rank given another command would wait in
// another collective forever.
//
// Before any other collective, rank 0 sends its facts of the command line
// (the command, every option's value as parsed, and each file option's path
// resolved in its working directory with the file's size) to every rank;
// each rank compares them with its own, and a disagreement ends every rank
// with status 1 after one line from rank 0 naming the lowest disagreeing
// rank and the first fact it disagrees on.

#include <string>
#include <utility>
#include <vector>

#include "mpi/rank_group.h"

namespace stsketch {

// One fact: its name ("command", "--n", "--signatures (path)", "--signatures
// (bytes)") and its value.
using CommandLineFacts = std::vector<std::pair<std::string, std::string>>;

// The facts of `stsketch-mpi COMMAND OPTIONS...` as this process sees them.
// A command line that does not parse is one fact: what the parser said.
CommandLineFacts command_line_facts(int argc, char** argv);

// "" when `own` is `root`'s, else the first disagreement:
// "--n: 8 here, 16 on rank 0".
std::string first_disagreement(const CommandLineFacts& root, const CommandLineFacts& own);

// Collective: returns when every rank was given rank 0's command line; else
// ends every rank as described above.
void require_same_command_line(RankGroup& group, int argc, char** argv);

}  // namespace stsketch
