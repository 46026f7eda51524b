// A user's program of the installed libraries: builds an R*-tree over three
// regions from arrays and over the same regions from a region file, prints
// the id of the region nearest to a point, and uses a piece of every other
// installed library (the options, the signatures' bands, the id maps, the
// command table ...), so that linking it needs each of them.

#include <stsketch/base/sha256.h>
#include <stsketch/cli/command_table.h>
#include <stsketch/cli/options.h>
#include <stsketch/console/rtree_console.h>
#include <stsketch/containers/lin_list.h>
#include <stsketch/datagen/uniform_dataset.h>
#include <stsketch/formats/id_map.h>
#include <stsketch/geometry/rect_geometry.h>
#include <stsketch/report/json_writer.h>
#include <stsketch/rtree/batch_queries.h>
#include <stsketch/rtree/rtree.h>
#include <stsketch/sketch/sketch_params.h>
#include <stsketch/sort/external_sort.h>
#include <stsketch/storage/block_cache.h>
#include <stsketch/stream/moving_stream.h>
#include <stsketch/workload/query_file.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  const std::string regions = dir + "/regions.txt";
  const std::string tree_file = dir + "/regions.tree";
  std::ofstream(regions) << "0 0 10 0 10\n1 100 110 100 110\n2 500 510 0 10\n";
  const std::vector<int> ids = {0, 1, 2};
  const std::vector<float> bounds = {0, 10, 0, 10, 100, 110, 100, 110, 500, 510, 0, 10};
  const float point[2] = {480.0f, 20.0f};
  const float point_box[4] = {480.0f, 480.0f, 20.0f, 20.0f};  // the point as a rectangle
  stsketch::BlockCache cache(0, 1024);
  int id = -1;
  int id_from_arrays = -1;
  {
    stsketch::RTree tree(regions.c_str(), tree_file.c_str(), 1024, &cache, 2);
    tree.nearest_object(point, &id);
    stsketch::RTree in_memory(ids, bounds, "", 1024, nullptr, 2);
    in_memory.nearest_object(point, &id_from_arrays);
  }
  std::printf("nearest: %d\n", id);

  // One use of each other library.
  const stsketch::ErrorBand band =
      stsketch::error_band(100.0, stsketch::pcsa_sketch(16, 24).relative_standard_error(), 1);
  stsketch::IdMap map;
  map.entries.push_back({"a", "West"});
  const bool uses_all =
      band.lower < 100.0 && band.upper > 100.0 && !stsketch::format_id_map(map).empty() &&
      stsketch::min_dist(point, point_box, 2) == 0.0f &&
      stsketch::sha256_file(regions).size() == 64 && stsketch::default_text(3) == "3" &&
      std::string(stsketch::commands_begin()->name).size() > 0 &&
      stsketch::json_quote("a") == "\"a\"" &&
      !stsketch::QueryFileReader(regions + ".none").is_open();
  stsketch::LinList list;
  volatile auto uniform = &stsketch::generate_uniform_dataset;
  volatile auto batch = &stsketch::nearest_batch;
  volatile auto console = &stsketch::RTreeConsole::file_exists;
  volatile auto sort = &stsketch::sort_stream;
  volatile auto stream = &stsketch::confirm_moving_stream;
  std::printf("every library: %s\n", uses_all && list.item_count() == 0 && uniform != nullptr &&
                                             batch != nullptr && console != nullptr &&
                                             sort != nullptr && stream != nullptr
                                         ? "yes"
                                         : "no");
  return id == 2 && id_from_arrays == 2 && uses_all ? 0 : 1;
}
