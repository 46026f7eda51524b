// Builds an R*-tree over three regions and prints the id of the region nearest
// to a point: a user's program of the installed stsketch::rtree.

#include <cstdio>
#include <fstream>
#include <string>

#include "rtree/rtree.h"
#include "storage/block_cache.h"

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  const std::string regions = dir + "/regions.txt";
  const std::string tree_file = dir + "/regions.tree";
  std::ofstream(regions) << "0 0 10 0 10\n1 100 110 100 110\n2 500 510 0 10\n";
  stsketch::BlockCache cache(0, 1024);
  int id = -1;
  {
    stsketch::RTree tree(regions.c_str(), tree_file.c_str(), 1024, &cache, 2);
    const float point[2] = {480.0f, 20.0f};
    tree.nearest_object(point, &id);
  }
  std::printf("nearest: %d\n", id);
  return id == 2 ? 0 : 1;
}
