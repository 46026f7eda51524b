#include "datagen/sample_dataset.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/atomic_output.h"
#include "base/output_transaction.h"
#include "base/random_utils.h"
#include "base/report.h"
#include "base/text_sink.h"
#include "formats/id_map.h"
#include "formats/region_file.h"
#include "formats/universe_mapping.h"

namespace stsketch {

namespace {

// The sampled files are two-dimensional: x-low, x-high, y-low, y-high.
constexpr int kDims = 2;

using Bounds = std::array<float, 2 * kDims>;

// The sidecars of the source that the sample carries through: its id map and
// its universe mapping, each when present. Ends the run on a damaged one.
struct SourceSidecars {
  bool has_ids = false;
  IdMap ids;
  bool has_mapping = false;
  UniverseMapping mapping;
};

SourceSidecars read_sidecars(const std::string& source) {
  SourceSidecars sidecars;
  std::string message;
  std::error_code ec;
  if (std::filesystem::exists(region_ids_path(source), ec)) {
    sidecars.has_ids = read_id_map(region_ids_path(source), &sidecars.ids, &message);
    if (!sidecars.has_ids) error((message + "\n").c_str(), true);
  }
  if (std::filesystem::exists(universe_mapping_path(source), ec)) {
    sidecars.has_mapping =
        read_universe_mapping(universe_mapping_path(source), &sidecars.mapping, &message);
    if (!sidecars.has_mapping) error((message + "\n").c_str(), true);
  }
  return sidecars;
}

// Writes "<target>.ids.tsv" (each drawn region's id in the source, or the
// source's own entry for it) and, when the source has one, "<target>.norm".
void write_sidecars(const std::string& target, const SourceSidecars& sidecars,
                    const std::vector<int>& drawn) {
  IdMap ids;
  for (const int id : drawn) {
    ids.entries.push_back(sidecars.has_ids ? sidecars.ids.entries[id]
                                           : IdMapEntry{std::to_string(id), ""});
  }
  if (!write_id_map(region_ids_path(target), ids)) {
    bail_out(("could not write " + region_ids_path(target) + "\n").c_str());
  }
  if (!sidecars.has_mapping) {
    // A mapping left from an earlier run would not describe these regions.
    remove_output(universe_mapping_path(target));
  } else if (!write_universe_mapping(universe_mapping_path(target), sidecars.mapping)) {
    bail_out(("could not write " + universe_mapping_path(target) + "\n").c_str());
  }
}

}  // namespace

void sample_dataset(const SampleDatasetParams& p) {
  const std::string& source = p.in;
  const std::string& target = p.out;
  const int expected_regions = p.expected;
  const int sample_size = p.size;
  RegionFileReader reader(source, kDims, true);
  if (!reader.is_open()) bail_out("could not open the spatial data file\n");
  const SourceSidecars sidecars = read_sidecars(source);
  AtomicOutput output(target, {source});
  require_open(output, "could not create the target file name\n");
  RegionFileWriter writer(output.path(), RegionSpacing::kLeadingBlank);
  if (!writer.is_open()) bail_out("could not create the target file name\n");

  sayf("reading the spatial file...\n");
  std::vector<Bounds> population;
  // The expected count is the user's word: the reservation is capped, and the
  // vector grows past it if the file holds more.
  population.reserve(static_cast<std::size_t>(std::clamp(expected_regions, 0, 1 << 20)));
  for (;;) {
    int id;
    Bounds bounds;
    const RegionFileReader::Status status = reader.next(&id, bounds.data());
    if (status == RegionFileReader::Status::kEnd) break;
    // A line beyond the expected count stops the job whatever it holds, as
    // in the other jobs that read the regions.
    if (static_cast<int>(population.size()) == expected_regions) {
      writer.close();
      error("\tthe spatial dataset's cardinality is larger than you thought...\n", true);
    }
    if (status == RegionFileReader::Status::kMalformed) {
      writer.close();
      error((reader.message() + "\n").c_str(), true);
    }
    if (status == RegionFileReader::Status::kOutOfSequence) {
      writer.close();
      error("the spatial file is not sorted according to id\n", true);
    }
    population.push_back(bounds);
  }

  int live = static_cast<int>(population.size());
  sayf("\tread %d regions\n", live);
  if (sidecars.has_ids && static_cast<int>(sidecars.ids.entries.size()) != live) {
    writer.close();
    const std::string message = region_ids_path(source) + ": describes " +
                                std::to_string(sidecars.ids.entries.size()) + " regions, " +
                                source + " holds " + std::to_string(live) + "\n";
    error(message.c_str(), true);
  }
  if (live != expected_regions) {
    sayf("\twarning: the spatial dataset's cardinality is smaller than you thought...\n");
  }
  if (live == 0) {
    writer.close();
    bail_out("the spatial file holds no regions: nothing to sample\n");
  }
  if (sample_size > live) {
    writer.close();
    const std::string message = "cannot draw a sample of " + std::to_string(sample_size) +
                                " from " + std::to_string(live) + " regions\n";
    bail_out(message.c_str());
  }

  sayf("now sampling...\n");
  std::vector<int> source_ids(population.size());
  for (int id = 0; id < live; ++id) source_ids[id] = id;
  std::vector<int> drawn;
  for (int k = 0; k < sample_size; ++k) {
    int i = static_cast<int>(digit_uniform_random(0.0f, static_cast<float>(live)));
    if (i == live) i = live - 1;
    writer.write(k, population[i].data(), kDims);
    drawn.push_back(source_ids[i]);
    // The shifting removal keeps the remaining regions in id order, which the
    // sequence of later draws depends on.
    population.erase(population.begin() + i);
    source_ids.erase(source_ids.begin() + i);
    --live;
  }
  if (!writer.close()) bail_out("could not write the target file\n");
  commit_or_bail_out(output, "could not write the target file\n");
  write_sidecars(target, sidecars, drawn);
}

}  // namespace stsketch
