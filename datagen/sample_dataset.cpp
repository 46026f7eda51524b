#include "datagen/sample_dataset.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "base/random_utils.h"
#include "base/report.h"
#include "formats/region_file.h"

namespace stsketch {

namespace {

// The sampled files are two-dimensional: x-low, x-high, y-low, y-high.
constexpr int kDims = 2;

using Bounds = std::array<float, 2 * kDims>;

}  // namespace

void sample_dataset(const std::string& source, const std::string& target, int expected_regions,
                    int sample_size) {
  RegionFileReader reader(source, kDims, true);
  if (!reader.is_open()) bail_out("could not open the spatial data file\n");
  RegionFileWriter writer(target, RegionSpacing::kLeadingBlank);
  if (!writer.is_open()) bail_out("could not create the target file name\n");

  std::printf("reading the spatial file...\n");
  std::vector<Bounds> population;
  population.reserve(expected_regions > 0 ? expected_regions : 0);
  for (;;) {
    int id;
    Bounds bounds;
    const RegionFileReader::Status status = reader.next(&id, bounds.data());
    if (status == RegionFileReader::Status::kEnd) break;
    if (status == RegionFileReader::Status::kMalformed) {
      writer.close();
      error((reader.message() + "\n").c_str(), true);
    }
    if (status == RegionFileReader::Status::kOutOfSequence) {
      writer.close();
      error("the spatial file is not sorted according to id\n", true);
    }
    if (static_cast<int>(population.size()) == expected_regions) {
      writer.close();
      error("\tthe spatial dataset's cardinality is larger than you thought...\n", true);
    }
    population.push_back(bounds);
  }

  int live = static_cast<int>(population.size());
  std::printf("\tread %d regions\n", live);
  if (live != expected_regions) {
    std::printf("\twarning: the spatial dataset's cardinality is smaller than you thought...\n");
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

  std::printf("now sampling...\n");
  for (int k = 0; k < sample_size; ++k) {
    int i = static_cast<int>(digit_uniform_random(0.0f, static_cast<float>(live)));
    if (i == live) i = live - 1;
    writer.write(k, population[i].data(), kDims);
    // The shifting removal keeps the remaining regions in id order, which the
    // sequence of later draws depends on.
    population.erase(population.begin() + i);
    --live;
  }
  if (!writer.close()) bail_out("could not write the target file\n");
}

}  // namespace stsketch
