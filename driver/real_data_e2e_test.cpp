// End-to-end runs on real-world inputs: regions from a GIS file, positions
// from a CSV of observations, by the commands one at a time and through
// `experiment`. Built when GDAL is.

#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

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
      // The lower left corner in whole degrees: column 5, row 4 gives 10E 49N, so the map spans 5
      // to 11 in longitude and 45 to 50 in latitude.
      const int x = 5 + column, y = 45 + row;
      char feature[512];
      // The ring repeats its first corner to close itself. The comma goes before a feature, not
      // after it, and row + column is 0 for the first one alone, which keeps the JSON list valid.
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
  // The fixed seed makes a second call return the same text, which the first test relies on when
  // it rebuilds these rows as GeoJSON.
  std::mt19937 random(7);
  // The start positions reach half a degree beyond the 5 to 11 by 45 to 50 map on each side, so
  // ships can begin outside it.
  std::uniform_real_distribution<double> lon(4.5, 11.5), lat(44.5, 50.5), step(-0.05, 0.05);
  std::string text = "mmsi,when,lon,lat\n";
  double x[40], y[40];
  for (int s = 0; s < 40; ++s) x[s] = lon(random), y[s] = lat(random);
  // Each k is one observation of the whole fleet, so rows are ordered by time and then by ship.
  // The ship names therefore first appear as ship-0, ship-1 and so on, the order the object
  // numbers are checked against.
  for (int k = 0; k < 40; ++k) {
    for (int s = 0; s < 40; ++s) {
      x[s] += step(random);
      y[s] += step(random);
      char line[128];
      // Two observations fall in each minute: k = 5 gives 10:02:30, and the last, k = 39, gives
      // 10:19:30.
      std::snprintf(line, sizeof line, "ship-%d,2024-03-01T10:%02d:%02dZ,%.5f,%.5f\n", s, k / 2,
                    (k % 2) * 30, x[s], y[s]);
      text += line;
    }
  }
  return text;
}

// Builds the region and stream files by single commands first, keeps them as the reference, then
// lets `experiment` make its own from the same inputs and compares the bytes. The later estimate
// and evaluate runs work on the files the experiment left in "real", so the order of the steps
// matters.
TEST_F(RealData, CommandsOneByOneAndTheExperimentGiveTheSameStream) {
  write_file((work() / "counties.geojson").string(), counties_geojson());
  write_file((work() / "ships.csv").string(), positions_csv());

  const RunResult imported = run("import-regions --in counties.geojson --out counties.txt");
  ASSERT_EQ(imported.status, 0) << imported.out << imported.err;
  // Regions are numbered in feature order with the column running fastest, so C5_4 is 4 * 6 + 5 =
  // 29. Searching backwards from position 0 and expecting 0 is a test for a prefix.
  const std::string ids = read_file((work() / "counties.txt.ids.tsv").string());
  EXPECT_EQ(ids.rfind("region\tsource\tname\n0\t0\tC0_0\n1\t1\tC1_0\n", 0), 0u) << ids;
  EXPECT_NE(ids.find("\n29\t29\tC5_4\n"), std::string::npos) << ids;
  // Both dimensions have extent 6 although latitude spans only 5 degrees: the larger span scales
  // both, so a degree is 10000 / 6 universe units either way.
  EXPECT_EQ(read_file((work() / "counties.txt.norm").string()),
            "dim\tminimum\textent\tside\n0\t5\t6\t10000\n1\t45\t6\t10000\ncrs\tEPSG:4326\n");
  ASSERT_EQ(run("build-tree --regions counties.txt --tree counties.tree").status, 0);
  // Buckets of 60 seconds put two observations of a ship in each timestamp and make 20 timestamps
  // out of 20 minutes. The run uses three threads and the GeoJSON run below names no thread count,
  // so their equal output also covers the order in which threaded results are written.
  const RunResult located =
      run("locate --regions counties.txt --tree counties.tree --positions ships.csv "
          "--columns mmsi,when,lon,lat --bucket 60 --out ships.st --threads 3");
  ASSERT_EQ(located.status, 0) << located.out << located.err;
  // 1600 is 40 ships times 40 observations: positions beyond the map are counted as well.
  EXPECT_NE(located.out.find("located 1600 positions"), std::string::npos) << located.out;
  const std::string objects = read_file((work() / "ships.st.objects.tsv").string());
  EXPECT_EQ(objects.rfind("object\tsource\tname\n0\tship-0\t\n1\tship-1\t\n", 0), 0u);

  // The same positions as a GIS file of points (GeoJSON, its times ISO-8601
  // date-times): the same stream.
  {
    std::istringstream csv(positions_csv());
    std::string line;
    // Drops the CSV header, which would otherwise become a feature.
    std::getline(csv, line);
    std::string geojson = "{\"type\": \"FeatureCollection\", \"features\": [\n";
    for (bool first = true; std::getline(csv, line); first = false) {
      std::vector<std::string> f;
      std::stringstream fields(line);
      // Splitting at bare commas is enough because positions_csv writes no quoted fields; f holds
      // mmsi, when, lon and lat in that order.
      for (std::string field; std::getline(fields, field, ',');) f.push_back(field);
      geojson += std::string(first ? "" : ",") +
                 "{\"type\": \"Feature\", \"properties\": {\"mmsi\": \"" + f[0] +
                 "\", \"when\": \"" + f[1] +
                 "\"}, \"geometry\": {\"type\": \"Point\", "
                 "\"coordinates\": [" +
                 f[2] + ", " + f[3] + "]}}\n";
    }
    write_file((work() / "ships.geojson").string(), geojson + "]}\n");
    // The column names are the same as for the CSV, yet these features carry only mmsi and when as
    // properties; the coordinates have to come from the point geometry.
    const RunResult points =
        run("locate --regions counties.txt --tree counties.tree --positions ships.geojson "
            "--columns mmsi,when,lon,lat --bucket 60 --out points.st");
    ASSERT_EQ(points.status, 0) << points.err;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole streams.
    EXPECT_TRUE(read_file((work() / "points.st").string()) ==
                read_file((work() / "ships.st").string()));
    // Named as a CSV, the GIS file is told for what it is.
    fs::copy_file(work() / "ships.geojson", work() / "ships-geojson.csv");
    // Bad content in a readable file is a failure of the run, status 1, and the message points at
    // the file and its line. Status 2 is what the tests expect for wrong usage.
    const RunResult misnamed =
        run("locate --regions counties.txt --tree counties.tree --positions ships-geojson.csv "
            "--columns mmsi,when,lon,lat --bucket 60 --out points.st");
    EXPECT_EQ(misnamed.status, 1);
    EXPECT_NE(misnamed.err.find("ships-geojson.csv:1: expected a CSV file with a header line"),
              std::string::npos)
        << misnamed.err;
  }

  // One command now goes from the GIS file and the CSV to the evaluation. Its columns and bucket
  // must stay equal to those of the single locate run above, or the stream comparison below fails.
  const RunResult r =
      run("experiment --dir real --regions-from counties.geojson --positions ships.csv "
          "--columns mmsi,when,lon,lat --bucket 60 --queries 12 --side 3000 --interval 4 --seed 3");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const fs::path dir = work() / "real";
  // The counts follow from the inputs: 6 * 5 regions, 40 ships and 20 one-minute buckets.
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
  // One header line and one line for each of the 12 queries.
  EXPECT_EQ(rows, 13);

  // A query in degrees and instants, from the sketches alone: the universe
  // query it prints gives the same estimate; with the stream, the exact count.
  EXPECT_EQ(read_file((dir / "stream.sorted.txt.time.tsv").string()),
            "bucket\t60\norigin\t1709287200\nlast\t20\n");
  // These arguments name no stream, so a run that adds none must answer without an exact count.
  const std::string files =
      "--regions real/regions.txt --signatures real/signatures.sig "
      "--expected 30 --airplanes 40";
  const RunResult real_units = run("estimate " + files +
                                   " --bbox 6,46,9.5,48.5 --from 2024-03-01T10:02:00Z "
                                   "--to 2024-03-01T10:08:59Z");
  ASSERT_EQ(real_units.status, 0) << real_units.err;
  EXPECT_EQ(real_units.out.find("act="), std::string::npos) << real_units.out;
  const std::size_t at = real_units.out.find("universe query: ");
  ASSERT_NE(at, std::string::npos) << real_units.out;
  // 16 is the length of "universe query: "; what remains up to the line's end is a ready argument
  // list, and it is pasted unchanged into the next command.
  const std::string universe =
      real_units.out.substr(at + 16, real_units.out.find('\n', at) - at - 16);
  // 10:02:00 is 120 seconds after the origin, bucket 1 + 2 = 3; 10:08:59 is 539 seconds after it,
  // bucket 1 + 8 = 9. The end is one second before bucket 10 would start.
  EXPECT_NE(universe.find("--from 3 --to 9"), std::string::npos) << universe;
  // Cuts from the tab before "est=" to the end of that line, so that outputs which differ
  // elsewhere can be compared by their estimate alone.
  const auto estimate_line = [](const std::string& out) {
    const std::size_t e = out.find("\test=");
    return e == std::string::npos ? std::string("(none)") : out.substr(e, out.find('\n', e) - e);
  };
  const RunResult universe_units = run("estimate " + files + " --stream - " + universe);
  ASSERT_EQ(universe_units.status, 0) << universe_units.err;
  EXPECT_EQ(estimate_line(universe_units.out), estimate_line(real_units.out));
  // Two outputs that both lack an estimate would compare equal as "(none)"; this check rules that
  // out.
  EXPECT_NE(estimate_line(real_units.out), "(none)");
  const RunResult counted = run("estimate " + files +
                                " --stream real/stream.sorted.txt --bbox 6,46,9.5,48.5 "
                                "--from 2024-03-01T10:02:00Z --to 2024-03-01T10:08:59Z");
  ASSERT_EQ(counted.status, 0) << counted.err;
  EXPECT_NE(counted.out.find("\tact="), std::string::npos) << counted.out;
  EXPECT_EQ(estimate_line(counted.out), estimate_line(real_units.out));
  // The same query in a user's list: evaluate answers it exactly from the
  // stream, with the same estimate.
  write_file((work() / "real.csv").string(),
             "x1,y1,x2,y2,from,to\n6,46,9.5,48.5,2024-03-01T10:02:00Z,2024-03-01T10:08:59Z\n"
             "5,45,11,50,2024-03-01T10:00:00Z,2024-03-01T10:19:59Z\n");
  const RunResult listed =
      run("evaluate --regions real/regions.txt --signatures real/signatures.sig --expected 30 "
          "--queries-real real.csv --stream real/stream.sorted.txt --csv real-eval.csv");
  ASSERT_EQ(listed.status, 0) << listed.err;
  const std::string table = read_file((work() / "real-eval.csv").string());
  const std::size_t second_line = table.find('\n') + 1;
  // The first line of the table is its header, so the second one answers the first query of
  // real.csv, the same rectangle and time span as the estimate runs.
  const std::string first_row =
      table.substr(second_line, table.find('\n', second_line) - second_line);
  const std::size_t act = counted.out.find("\tact=");
  // 5 is the length of "\tact=", tab included; the rest of the line is the exact count.
  const std::string actual = counted.out.substr(act + 5, counted.out.find('\n', act) - act - 5);
  // id, 4 bounds, first, last, actual, estimate, ...
  std::vector<std::string> fields;
  std::stringstream split(first_row);
  for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
  // Stops the test before fields[8] could be read past the end of a short row.
  ASSERT_GE(fields.size(), 9u) << table;
  EXPECT_EQ(fields[5], "3");
  EXPECT_EQ(fields[6], "9");
  EXPECT_EQ(fields[7], actual) << table;
  // Compared as numbers, since the table and the printed line need not format the estimate alike.
  // Dropping 5 characters removes "\test=", and stod stops at the first character that is not part
  // of the number.
  EXPECT_EQ(std::stod(fields[8]), std::stod(estimate_line(real_units.out).substr(5))) << table;
  // The same query list without a stream is refused as wrong usage, hence status 2.
  const RunResult unlisted =
      run("evaluate --regions real/regions.txt --signatures real/signatures.sig --queries-real "
          "real.csv --csv real-eval.csv");
  EXPECT_EQ(unlisted.status, 2);
  EXPECT_NE(unlisted.err.find("--queries-real: needs --stream"), std::string::npos);

  // The arguments are well formed, but both dates lie before the stream's origin on 1 March and
  // map to no bucket, so this is status 1 and not a usage error.
  const RunResult early =
      run("estimate " + files + " --bbox 6,46,9.5,48.5 --from 2024-02-01 --to 2024-02-02");
  EXPECT_EQ(early.status, 1);
  EXPECT_NE(early.err.find("ends before the first bucket of the stream"), std::string::npos)
      << early.err;
}

// Counties as 20 km squares of UTM zone 17N (a GeoJSON that names its CRS),
// positions in longitude and latitude: locate transforms every position
// into the counties' CRS, and each lands in the county whose polygon holds
// it, as GDAL's own point-in-polygon test counts them.
TEST_F(RealData, UtmCountiesAndLongitudeLatitudePositions) {
  std::string geojson =
      "{\"type\": \"FeatureCollection\", \"crs\": {\"type\": \"name\", \"properties\": "
      "{\"name\": \"urn:ogc:def:crs:EPSG::32617\"}}, \"features\": [\n";
  // The same squares as WKT, in feature order: index row * 5 + column is also the region number
  // that import-regions gives, which lets GDAL's answer be compared with the stream directly.
  std::vector<std::string> polygons;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 5; ++column) {
      const double x = 500000 + 20000.0 * column, y = 4000000 + 20000.0 * row;
      char ring[256];
      std::snprintf(ring, sizeof ring,
                    "[[%.0f, %.0f], [%.0f, %.0f], [%.0f, %.0f], [%.0f, %.0f], "
                    "[%.0f, %.0f]]",
                    x, y, x + 20000, y, x + 20000, y + 20000, x, y + 20000, x, y);
      char feature[512];
      std::snprintf(feature, sizeof feature,
                    "%s{\"type\": \"Feature\", \"properties\": {\"GEOID\": \"G%d%d\"}, "
                    "\"geometry\": {\"type\": \"Polygon\", \"coordinates\": [%s]}}\n",
                    polygons.empty() ? "" : ",", row, column, ring);
      // The polygon is pushed only after its feature is written, so an empty list marks the first
      // feature, the one without a leading comma.
      geojson += feature;
      char wkt[256];
      std::snprintf(wkt, sizeof wkt,
                    "POLYGON ((%.0f %.0f,%.0f %.0f,%.0f %.0f,%.0f %.0f,%.0f %.0f))", x, y,
                    x + 20000, y, x + 20000, y + 20000, x, y + 20000, x, y);
      polygons.push_back(wkt);
    }
  }
  write_file((work() / "utm.geojson").string(), geojson + "]}\n");

  // Positions over the counties and around them, in degrees.
  std::mt19937 random(11);
  // The ranges reach past the 100 by 80 km block of counties, so that some positions belong to no
  // county.
  std::uniform_real_distribution<double> lon(-81.1, -79.8), lat(36.0, 36.9);
  std::string csv = "id,t,lon,lat\n";
  std::vector<std::pair<double, double>> points;
  for (int k = 0; k < 600; ++k) {
    // The braces fix the order of evaluation, longitude before latitude; as plain function
    // arguments the two draws could come in either order.
    points.push_back({lon(random), lat(random)});
    char line[96];
    // 50 objects and timestamps 1 to 6: row 599 is object 49 at time 6. The estimates below use
    // these figures as --airplanes 50 and --from 1 --to 6. Seven decimals keep the text within
    // about a centimetre of the unrounded points GDAL tests.
    std::snprintf(line, sizeof line, "%d,%d,%.7f,%.7f\n", k % 50, 1 + k / 100, points.back().first,
                  points.back().second);
    csv += line;
  }
  write_file((work() / "cars.csv").string(), csv);

  // GDAL's count: each position moved into UTM 17N, tested against each polygon.
  OGRSpatialReferenceH wgs84 = OSRNewSpatialReference(nullptr);
  OGRSpatialReferenceH utm = OSRNewSpatialReference(nullptr);
  ASSERT_EQ(OSRImportFromEPSG(wgs84, 4326), OGRERR_NONE);
  ASSERT_EQ(OSRImportFromEPSG(utm, 32617), OGRERR_NONE);
  // GDAL 3 otherwise follows the authority's axis order, which for EPSG:4326 is latitude first,
  // and would take the longitudes as latitudes. This has to be set before the transformation is
  // built from the two systems.
  OSRSetAxisMappingStrategy(wgs84, OAMS_TRADITIONAL_GIS_ORDER);
  OSRSetAxisMappingStrategy(utm, OAMS_TRADITIONAL_GIS_ORDER);
  OGRCoordinateTransformationH transform = OCTNewCoordinateTransformation(wgs84, utm);
  ASSERT_NE(transform, nullptr);
  // The county index of each position in input order, or -1 for a position in no county.
  std::vector<int> containing;
  std::map<int, int> expected;  // county -> positions
  for (const auto& [x, y] : points) {
    // OCTTransform overwrites its arguments, so it works on copies and the degrees in points stay
    // as they are.
    double px = x, py = y;
    ASSERT_TRUE(OCTTransform(transform, 1, &px, &py, nullptr));
    OGRGeometryH point = OGR_G_CreateGeometry(wkbPoint);
    OGR_G_SetPoint_2D(point, 0, px, py);
    int county = -1;
    for (std::size_t c = 0; c < polygons.size(); ++c) {
      // OGR_G_CreateFromWkt moves the pointer it is given past the text it has read, so it gets a
      // local one. The geometry it creates belongs to the caller and is destroyed in each round.
      char* wkt = polygons[c].data();
      OGRGeometryH polygon = nullptr;
      ASSERT_EQ(OGR_G_CreateFromWkt(&wkt, nullptr, &polygon), OGRERR_NONE);
      // The squares share edges but no interior, and a point on an edge is not contained, so at
      // most one polygon matches.
      if (OGR_G_Contains(polygon, point)) county = static_cast<int>(c);
      OGR_G_DestroyGeometry(polygon);
    }
    OGR_G_DestroyGeometry(point);
    containing.push_back(county);
    ++expected[county];
  }
  OCTDestroyCoordinateTransformation(transform);
  OSRDestroySpatialReference(wgs84);
  OSRDestroySpatialReference(utm);
  // Guards against a hollow comparison: more than 20 positions must lie outside. The map then
  // holds the key -1 too, so more than 15 keys mean at least 15 different counties were hit.
  ASSERT_GT(expected[-1], 20);
  ASSERT_GT(static_cast<int>(expected.size()), 15);

  const RunResult imported =
      run("import-regions --in utm.geojson --id-field GEOID --out counties.txt");
  ASSERT_EQ(imported.status, 0) << imported.err;
  // The file names its system by a URN, and the norm file must give it in the short EPSG form.
  EXPECT_NE(read_file((work() / "counties.txt.norm").string()).find("\ncrs\tEPSG:32617\n"),
            std::string::npos);
  ASSERT_EQ(run("build-tree --regions counties.txt --tree counties.tree").status, 0);
  // With --inside, a position in no polygon still gets its row, with region -1, as the comparison
  // with containing and the final row count below require.
  const RunResult located =
      run("locate --regions counties.txt --tree counties.tree --positions cars.csv "
          "--columns id,t,lon,lat --inside --out cars.st");
  ASSERT_EQ(located.status, 0) << located.err;
  std::istringstream lines(read_file((work() / "cars.st").string()));
  int timestamp, region, object, weight;
  std::size_t k = 0;
  // Row k of the stream must belong to input position k, so this checks the order as well as the
  // regions. k outlives the loop to show that no row is missing at the end.
  for (; lines >> timestamp >> region >> object >> weight; ++k) {
    ASSERT_LT(k, containing.size());
    EXPECT_EQ(region, containing[k]) << "position " << k;
  }
  EXPECT_EQ(k, points.size());

  // A rectangle in degrees over UTM counties: the box of its edges in UTM,
  // as the universe query says; its west edge at -81 lies on the zone's
  // central meridian, x = 500000 m, the regions' western edge (universe 0).
  ASSERT_EQ(run("sort --in cars.st --out cars.sts").status, 0);
  // The sketches are made from the sorted stream, so sort has to come first.
  ASSERT_EQ(run("signatures --stream cars.sts --out cars.sig --sketch hll").status, 0);
  const RunResult degrees =
      run("estimate --regions counties.txt --signatures cars.sig --expected 20 --airplanes 50 "
          "--bbox -81,36.2,-80.5,36.5 --bbox-crs EPSG:4326 --from 1 --to 6");
  ASSERT_EQ(degrees.status, 0) << degrees.err;
  const std::size_t universe = degrees.out.find("universe query: --x-low ");
  ASSERT_NE(universe, std::string::npos) << degrees.out;
  // 24 is the length of "universe query: --x-low ". The counties span 100 km over a side of 10000,
  // which makes a unit 10 m and the tolerance of 0.5 about 5 m.
  EXPECT_LT(std::fabs(std::stod(degrees.out.substr(universe + 24))), 0.5) << degrees.out;
  EXPECT_NE(degrees.out.find("--from 1 --to 6"), std::string::npos) << degrees.out;
  const RunResult unknown_crs =
      run("estimate --regions counties.txt --signatures cars.sig --expected 20 --airplanes 50 "
          "--bbox -81,36.2,-80.5,36.5 --bbox-crs EPSG:1 --from 1 --to 6");
  // An unknown system is found out while the command runs, not while its options are read, hence
  // status 1.
  EXPECT_EQ(unknown_crs.status, 1);
  EXPECT_NE(unknown_crs.err.find("unknown coordinate reference system 'EPSG:1'"), std::string::npos)
      << unknown_crs.err;

  // The same positions taken as UTM metres lie far outside: refused, no stream.
  const RunResult same =
      run("locate --regions counties.txt --tree counties.tree --positions cars.csv "
          "--columns id,t,lon,lat --assume-same-crs --out other.st");
  EXPECT_EQ(same.status, 1);
  EXPECT_NE(same.err.find("100.0 % of the positions lie outside every region's rectangle, more "
                          "than --max-outside 50 %"),
            std::string::npos)
      << same.err;
  // The refusal must come without leaving a stream that a later step could pick up.
  EXPECT_FALSE(fs::exists(work() / "other.st"));
  const RunResult unknown =
      run("locate --regions counties.txt --tree counties.tree --positions cars.csv "
          "--columns id,t,lon,lat --positions-crs EPSG:1 --out other.st");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("--positions-crs: unknown coordinate reference system 'EPSG:1'"),
            std::string::npos)
      << unknown.err;
}

// Checks that contradictory, incomplete or out-of-range options end with status 2 and a message
// that names the problem. The test creates none of the files its commands mention, so the options
// have to be judged before a missing input is reported.
TEST_F(RealData, UsageErrors) {
  // Several rows sit just past a limit: 2147483648 is one more than the largest 32-bit int, 1025
  // threads and 101 % are one too many, and 1e40 fits a double but not a float. The text needs to
  // be only a part of the message.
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
      {"import-regions --in c.shp --out r.txt --side 1e40",
       "--side: must be positive (and a float)"},
      {"locate --regions r --tree t --positions p --out s --bucket 2147483648",
       "--bucket: out of range (at most 2147483647 in size): '2147483648'"},
      {"locate --regions r --tree t --positions p --out s --threads 1025",
       "--threads: must lie between 0 and 1024"},
      {"locate --regions r --tree t --positions p --out s --columns id,t,x,x",
       "the column 'x' is named twice"},
      {"locate --regions r --tree t --positions p --out s --max-outside 101",
       "--max-outside: a percentage from 0 to 100"},
      {"locate --regions r --tree t --positions p --out s --positions-crs EPSG:4326 "
       "--assume-same-crs",
       "exclude each other"},
      {"queries --airplanes 366517644", "numbered 0, 1, ... by locate --renumber"},
      {"experiment --regions r.txt --to-crs EPSG:5070", "--to-crs, --stretch: need --regions-from"},
      {"estimate --bbox 1,2,3", "--bbox: expected X1,Y1,X2,Y2"},
      {"estimate --bbox 0,0,1,1 --from 1", "--bbox: needs --from and --to"},
      {"estimate --bbox 0,0,1,1 --from 1 --to 2 --x-low 5", "the rectangle is given once"},
  };
  // The expectations do not stop the loop, so one run shows every failing row, identified by its
  // arguments.
  for (const auto& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << c.args << "\n" << r.err;
  }
}

}  // namespace

}  // namespace stsketch
