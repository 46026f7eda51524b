#pragma once

// What the benchmark programs that read a workload of their own share: their
// options taken out of argv before Google Benchmark reads the rest, and the
// query file read whole.

#include <functional>
#include <string>
#include <vector>

#include "workload/query_file.h"

namespace stsketch {

// Calls take(name, value) for every argument "--name=value" (value "" without
// '=') and removes those it returns true for from argv, moving the others
// down; *argc and argv[*argc] = nullptr follow.
void take_options(
    int* argc, char** argv,
    const std::function<bool(const std::string& name, const std::string& value)>& take);

// Every query of the query file `path`; `fail` (which does not return) gets
// `cannot_open` when the file cannot be opened, or the reader's message on a
// malformed line.
std::vector<Query> read_query_list(const std::string& path, const std::string& cannot_open,
                                   void (*fail)(const std::string& problem));

}  // namespace stsketch
