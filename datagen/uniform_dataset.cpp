/*
 * Draws random points and writes each as a region without extent, both bounds of a dimension
 * holding the same value. The distribution is checked before the output is opened. Records go to
 * the path that AtomicOutput supplies, and the target is committed only after the writer has
 * closed without error, so a failed write ends in bail_out before the commit.
 */
#include "datagen/uniform_dataset.h"

#include <string>
#include <vector>

#include "base/atomic_output.h"
#include "base/random_utils.h"
#include "base/report.h"
#include "formats/region_file.h"

namespace stsketch {

void generate_uniform_dataset(const UniformDatasetParams& p) {
  const int dimensions = p.dims;
  const float side = p.side;
  const int distribution = p.distribution;
  if (distribution != 1 && distribution != 2) {
    const std::string message =
        "unknown distribution " + std::to_string(distribution) + " (1 is uniform, 2 is skewed)\n";
    bail_out(message.c_str());
  }
  AtomicOutput target(p.out);
  require_open(target, "could not open or create files\n");
  RegionFileWriter writer(target.path(), RegionSpacing::kTrailingBlank);
  if (!writer.is_open()) bail_out("could not open or create files\n");
  // A zero or negative dims gives an empty buffer; casting a negative int straight to size_t would
  // ask for a huge one.
  std::vector<float> bounds(2 * static_cast<std::size_t>(dimensions > 0 ? dimensions : 0));
  for (int i = 0; i < p.count; ++i) {
    for (int k = 0; k < dimensions; ++k) {
      float v;
      if (distribution == 1) {
        v = digit_uniform_random(0.0f, side);
      } else {
        do {
          v = zipf_random(0.0f, side, 0.8);
        } while (v < 0.0f || v > side);
      }
      bounds[2 * k] = v;
      bounds[2 * k + 1] = v;
    }
    writer.write(i, bounds.data(), dimensions);
  }
  if (!writer.close()) bail_out("could not open or create files\n");
  commit_or_bail_out(target, "could not open or create files\n");
}

}  // namespace stsketch
