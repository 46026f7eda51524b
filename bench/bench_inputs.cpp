/*
 * Filters a program's own options out of argv in place, and collects a query file into a vector,
 * handing the first problem to the caller's fail.
 */
#include "bench/bench_inputs.h"

namespace stsketch {

void take_options(
    int* argc, char** argv,
    const std::function<bool(const std::string& name, const std::string& value)>& take) {
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t equals = arg.find('=');
    // Without '=' equals is npos, and the whole argument becomes the name.
    const std::string name = arg.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : arg.substr(equals + 1);
    // kept never passes i, so no argument is overwritten before it is read.
    if (!take(name, value)) argv[kept++] = argv[i];
  }
  *argc = kept;
  argv[kept] = nullptr;
}

std::vector<Query> read_query_list(const std::string& path, const std::string& cannot_open,
                                   void (*fail)(const std::string& problem)) {
  QueryFileReader reader(path);
  if (!reader.is_open()) fail(cannot_open);
  std::vector<Query> queries;
  Query query;
  for (;;) {
    const QueryFileReader::Status status = reader.next(&query);
    if (status == QueryFileReader::Status::kEnd) break;
    // Relies on fail not returning, since query holds no new record here.
    if (status != QueryFileReader::Status::kQuery) fail(reader.message());
    queries.push_back(query);
  }
  return queries;
}

}  // namespace stsketch
