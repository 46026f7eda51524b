/*
 * Draws clustered random rectangles and stores them as a region file. All clusters are drawn
 * first; then each region draws a cluster, a centre, a size and a stretch, and its two sides are
 * fitted into the universe. The file is written only after every region exists, through an atomic
 * output that is committed once the writer has closed without error.
 */
#include "datagen/synthetic_dataset.h"

#include <algorithm>
#include <cmath>

#include "base/atomic_output.h"
#include "base/random_utils.h"
#include "base/report.h"
#include "formats/region_file.h"

namespace stsketch {

namespace {

struct Cluster {
  float x;
  float y;
  float spread;
};

// Places an interval of length `extent` around `centre`, inside [0, side].
void clip_interval(float centre, float extent, float side, float* lo, float* hi) {
  // Capping the extent keeps side - extent from going negative, as std::clamp needs a low limit no
  // greater than the high one. The interval is shifted, not cut: centre 1, extent 4 and side 100
  // give low = -1, moved to 0, and the result [0, 4].
  extent = std::min(extent, side);
  float low = centre - extent / 2.0f;
  low = std::clamp(low, 0.0f, side - extent);
  *lo = low;
  *hi = std::min(low + extent, side);
}

}  // namespace

std::vector<std::array<float, 4>> synthetic_regions(int count, float side) {
  std::vector<std::array<float, 4>> regions;
  if (count <= 0) return regions;
  // For example 200 regions give 6 clusters, fewer than 60 give 1, and 9000 or more give 300.
  const int cluster_count = std::clamp(count / 30, 1, 300);
  std::vector<Cluster> clusters(cluster_count);
  for (Cluster& c : clusters) {
    c.x = uniform_random(0.0f, side);
    c.y = uniform_random(0.0f, side);
    c.spread = uniform_random(side / 200.0f, side / 40.0f);
  }
  regions.resize(count);
  for (std::array<float, 4>& r : regions) {
    const Cluster& c = clusters[uniform_index(cluster_count)];
    // A normal draw has no bounds, so the centre itself may fall outside the universe.
    const float cx = std::clamp(gaussian_random(c.x, c.spread), 0.0f, side);
    const float cy = std::clamp(gaussian_random(c.y, c.spread), 0.0f, side);
    // Log-uniform size over a factor of 30, aspect ratio between 1:2 and 2:1.
    const float size = side / 1000.0f * std::pow(30.0f, uniform_random(0.0f, 1.0f));
    // The sides are size * stretch and size / stretch, so their ratio is stretch squared, the
    // number drawn, and the area stays size squared before clipping.
    const float stretch = std::sqrt(uniform_random(0.5f, 2.0f));
    clip_interval(cx, size * stretch, side, &r[0], &r[1]);
    clip_interval(cy, size / stretch, side, &r[2], &r[3]);
  }
  return regions;
}

void generate_synthetic_dataset(const SyntheticDatasetParams& p) {
  const std::string& path = p.out;
  const std::vector<std::array<float, 4>> regions = synthetic_regions(p.count, p.side);
  AtomicOutput target(path);
  require_open(target, ("could not create the region file " + path + "\n").c_str());
  RegionFileWriter writer(target.path(), RegionSpacing::kLeadingBlank);
  if (!writer.is_open()) bail_out(("could not create the region file " + path + "\n").c_str());
  for (std::size_t i = 0; i < regions.size(); ++i) {
    writer.write(static_cast<int>(i), regions[i].data(), 2);
  }
  if (!writer.close()) bail_out(("could not write the region file " + path + "\n").c_str());
  commit_or_bail_out(target, ("could not write the region file " + path + "\n").c_str());
}

}  // namespace stsketch
