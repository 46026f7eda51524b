// End-to-end runs on real-world inputs: regions from a GIS file, positions
// from a CSV of observations, by the commands one at a time and through
// `experiment`. Built when GDAL is.

#include <cstdio>
#include <random>
#include <string>

#include "driver/e2e_test_harness.h"

namespace stsketch {

namespace {

using RealData = JobLayout;
namespace fs = std::filesystem;

// A GeoJSON of 6 x 5 one-degree "counties" from 5E 45N, named C<column>_<row>.
std::string counties_geojson() {
  std::string text = "{\"type\": \"FeatureCollection\", \"features\": [\n";
  for (int row = 0; row < 5; ++row) {
    for (int column = 0; column < 6; ++column) {
      const int x = 5 + column, y = 45 + row;
      char feature[512];
      std::snprintf(feature, sizeof feature,
                    "%s{\"type\": \"Feature\", \"properties\": {\"NAME\": \"C%d_%d\"}, "
                    "\"geometry\": {\"type\": \"Polygon\", \"coordinates\": "
                    "[[[%d, %d], [%d, %d], [%d, %d], [%d, %d], [%d, %d]]]}}\n",
                    row + column == 0 ? "" : ",", column, row, x, y, x + 1, y, x + 1, y + 1, x,
                    y + 1, x, y);
      text += feature;
    }
  }
  return text + "]}\n";
}

// 40 ships observed every 30 seconds for 20 minutes, some beyond the map.
std::string positions_csv() {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> lon(4.5, 11.5), lat(44.5, 50.5), step(-0.05, 0.05);
  std::string text = "mmsi,when,lon,lat\n";
  double x[40], y[40];
  for (int s = 0; s < 40; ++s) x[s] = lon(random), y[s] = lat(random);
  for (int k = 0; k < 40; ++k) {
    for (int s = 0; s < 40; ++s) {
      x[s] += step(random);
      y[s] += step(random);
      char line[128];
      std::snprintf(line, sizeof line, "ship-%d,2024-03-01T10:%02d:%02dZ,%.5f,%.5f\n", s, k / 2,
                    (k % 2) * 30, x[s], y[s]);
      text += line;
    }
  }
  return text;
}

TEST_F(RealData, CommandsOneByOneAndTheExperimentGiveTheSameStream) {
  write_file((work() / "counties.geojson").string(), counties_geojson());
  write_file((work() / "ships.csv").string(), positions_csv());

  const RunResult imported = run("import-regions --in counties.geojson --out counties.txt");
  ASSERT_EQ(imported.status, 0) << imported.out << imported.err;
  const std::string ids = read_file((work() / "counties.txt.ids.tsv").string());
  EXPECT_EQ(ids.rfind("region\tsource\tname\n0\t0\tC0_0\n1\t1\tC1_0\n", 0), 0u) << ids;
  EXPECT_NE(ids.find("\n29\t29\tC5_4\n"), std::string::npos) << ids;
  EXPECT_EQ(read_file((work() / "counties.txt.norm").string()),
            "dim\tminimum\textent\tside\n0\t5\t6\t10000\n1\t45\t6\t10000\ncrs\tEPSG:4326\n");
  ASSERT_EQ(run("build-tree --regions counties.txt --tree counties.tree").status, 0);
  const RunResult located =
      run("locate --regions counties.txt --tree counties.tree --positions ships.csv "
          "--columns mmsi,when,lon,lat --bucket 60 --out ships.st --threads 3");
  ASSERT_EQ(located.status, 0) << located.out << located.err;
  EXPECT_NE(located.out.find("located 1600 positions"), std::string::npos) << located.out;
  const std::string objects = read_file((work() / "ships.st.objects.tsv").string());
  EXPECT_EQ(objects.rfind("object\tsource\tname\n0\tship-0\t\n1\tship-1\t\n", 0), 0u);

  const RunResult r =
      run("experiment --dir real --regions-from counties.geojson --positions ships.csv "
          "--columns mmsi,when,lon,lat --bucket 60 --queries 12 --side 3000 --interval 4 --seed 3");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const fs::path dir = work() / "real";
  const std::string summary = read_file((dir / "summary.txt").string());
  EXPECT_NE(summary.find(" experiment, seed 3: 30 regions, 40 objects, 20 timestamps, 12 "
                         "queries"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("\nregions: 30 imported from counties.geojson\n"
                         "positions: 1600 of 40 objects over 20 timestamps from ships.csv ("),
            std::string::npos)
      << summary;
  const std::string record = read_file((dir / "summary.json").string());
  EXPECT_NE(record.find("located: observed positions"), std::string::npos) << record;
  EXPECT_NE(record.find("imported: feature rectangles of a GIS file"), std::string::npos);
  EXPECT_NE(summary.find("queries: 12"), std::string::npos) << summary;
  EXPECT_TRUE(read_file((dir / "regions.txt").string()) ==
              read_file((work() / "counties.txt").string()));
  EXPECT_TRUE(read_file((dir / "stream.txt").string()) ==
              read_file((work() / "ships.st").string()));
  EXPECT_TRUE(read_file((dir / "stream.txt.objects.tsv").string()) == objects);
  EXPECT_TRUE(fs::exists(dir / "regions.txt.ids.tsv"));
  int rows = 0;
  for (char c : read_file((dir / "evaluation.csv").string())) rows += c == '\n';
  EXPECT_EQ(rows, 13);
}

TEST_F(RealData, UsageErrors) {
  const struct {
    const char* args;
    const char* text;
  } cases[] = {
      {"experiment --positions p.csv", "--positions: needs --regions-from"},
      {"experiment --regions r.txt --regions-from c.shp", "exclude each other"},
      {"experiment --regions-from c.shp --positions p.csv --airplanes 5",
       "the positions replace --airplanes"},
      {"locate --regions r --tree t --positions p --out s --columns a,b,c", "--columns: expected"},
      {"locate --regions r --tree t --positions p --out s --bucket -1", "--bucket: must not be"},
      {"import-regions --in c.shp --out r.txt --side 0", "--side: must be positive"},
  };
  for (const auto& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << c.args << "\n" << r.err;
  }
}

}  // namespace

}  // namespace stsketch
