// The estimates of a query workload inside the C++ library, the figure that
// the Python package's vectorised SignatureSet.estimate is measured against
// (tools/bench_hll.sh): the signature file opened through its sidecar as
// `evaluate` opens it (its index file FILE.idx mapped when it is there, else
// the records loaded and indexed), then every query estimated through
// SignatureSet::estimate, `repeat` times.
//
// usage: estimate_bench REGIONS SIGNATURES QUERIES REPEAT OUT
//
// Prints "seconds_per_pass <median>" and "open_seconds <s>" and writes the
// estimates (one "%.9g" a line, enough for a float to read back exactly, as
// `evaluate` keeps them in single precision) to OUT, to be compared with
// Python's to the bit.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/region_file.h"
#include "signature/index_file.h"
#include "signature/region_table.h"
#include "signature/signature_meta.h"
#include "signature/signature_set.h"
#include "workload/query_file.h"

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "estimate_bench: %s\n", message.c_str());
  std::exit(1);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace stsketch;
  if (argc != 6) {
    std::fprintf(stderr, "usage: estimate_bench REGIONS SIGNATURES QUERIES REPEAT OUT\n");
    return 2;
  }
  const std::string region_path = argv[1], signature_path = argv[2], query_path = argv[3];
  const int repeat = std::max(1, std::atoi(argv[4]));

  std::vector<Query> queries;
  QueryFileReader query_reader(query_path);
  if (!query_reader.is_open()) fail("cannot open " + query_path);
  for (Query q;;) {
    const QueryFileReader::Status status = query_reader.next(&q);
    if (status == QueryFileReader::Status::kEnd) break;
    if (status != QueryFileReader::Status::kQuery) fail(query_reader.message());
    queries.push_back(q);
  }

  const auto opened = std::chrono::steady_clock::now();
  SignatureMeta meta;
  std::string message;
  if (read_signature_meta(signature_path, &meta, &message) != SignatureMetaStatus::kRead) {
    fail("no sidecar for " + signature_path + " " + message);
  }
  const SketchParams params = sketch_of(meta);
  RegionFileReader region_reader(region_path, 2, true);
  if (!region_reader.is_open()) fail("cannot open " + region_path);
  std::vector<float> bounds;
  for (;;) {
    int id = 0;
    float rect[4];
    const RegionFileReader::Status status = region_reader.next(&id, rect);
    if (status == RegionFileReader::Status::kEnd) break;
    if (status != RegionFileReader::Status::kRecord) fail(region_reader.message());
    bounds.insert(bounds.end(), rect, rect + 4);
  }
  const RegionTable regions(std::move(bounds));
  SignatureSet set(params);
  const std::string index_path = index_file_path(signature_path);
  if (std::filesystem::exists(index_path)) {
    std::unique_ptr<IndexFile> file =
        IndexFile::open(index_path, signature_path, region_path, regions, params, &message);
    if (file == nullptr) fail(message);
    set.use_index_file(std::move(file));
  } else {
    if (!set.load(signature_path, regions.size())) fail(set.message());
    set.build_index(regions, false);
  }
  const double open_seconds = seconds_since(opened);

  std::vector<float> estimates(queries.size());
  std::vector<double> passes;
  for (int r = 0; r < repeat; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t q = 0; q < queries.size(); ++q) {
      estimates[q] = static_cast<float>(
          set.estimate(regions, queries[q].rect, queries[q].first, queries[q].last));
    }
    passes.push_back(seconds_since(start));
  }
  std::sort(passes.begin(), passes.end());
  std::printf("seconds_per_pass %.9f\nopen_seconds %.6f\n", passes[passes.size() / 2],
              open_seconds);
  std::FILE* out = std::fopen(argv[5], "w");
  if (out == nullptr) fail(std::string("cannot write ") + argv[5]);
  for (const float e : estimates) std::fprintf(out, "%.9g\n", static_cast<double>(e));
  return std::fclose(out) == 0 ? 0 : 1;
}
